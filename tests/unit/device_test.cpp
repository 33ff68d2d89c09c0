// The device's operations on an open ROM-size image whose volume starts at
// 16,384: positioning, reads, writes in one request or in pieces, the
// read-only flag, the texts, release, and the system error box.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace velk::unit {
namespace {

using fake::Service;
using fake::TransferFault;

constexpr char kPath[] = "C:\\images\\disk.rom";
// Device offset 0 is this file position, so every expected file position below is kBase plus the
// offset asked for. With kRomSize the volume has 131,072 - 16,384 = 114,688 bytes, enough for the
// longest write of 70,000 at offset 0.
constexpr std::uint32_t kBase = 16384;
constexpr std::uint32_t kRomSize = 131072;

// Bytes whose every 1,024-byte piece differs from the others, so that a
// piece written from the wrong place in the buffer shows.
std::vector<std::uint8_t> Pattern(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // The middle term is what tells pieces apart: 131 * 1,024 is a multiple of 256, so the first
  // term alone would repeat in every piece. With it, byte 0 is 1 and byte 1,024 is 8.
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 10) * 7 + 1);
  return bytes;
}

// The tests drive a device through its own methods and then look at the fake platform from behind:
// its recorded calls, its boxes and the file's bytes.
class DeviceTest : public FakePlatformTest {
 protected:
  // Opens the ROM image anew (on a fresh fake) and forgets the open's records.
  DeviceHandle OpenRom(bool readOnlyFile = false) {
    // Loops over rows declare the device inside their body, so the previous row's handle is
    // destroyed before the fake is reset here.
    fake().Reset();
    AddImage(kPath, fixtures::RomImage(kRomSize, {kBase}), readOnlyFile);
    DeviceHandle device = OpenPath(kPath);
    // The open makes calls of its own, and for a read-only file shows a box. Dropping those
    // records lets a test count from zero. The device may still be null, which each test asserts
    // against.
    ForgetRecords();
    return device;
  }
  // Dereferences the lookup unconditionally, so OpenRom must have added the file first.
  fake::SparseFile& File() { return *fake().FindFile(kPath); }
};

TEST_F(DeviceTest, ReadOnlyFlagOnlyEverBecomesSet) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->IsReadOnly());
  EXPECT_TRUE(device->SetReadOnly());
  EXPECT_TRUE(device->IsReadOnly());
  // The second call is the one that matters: a flag that toggled would be cleared by it.
  EXPECT_TRUE(device->SetReadOnly());
  EXPECT_TRUE(device->IsReadOnly());
  EXPECT_EQ(device->readOnly, 1);
  // Setting and asking for the flag is a matter of the device's memory, with no platform call.
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_TRUE(NoBoxes());
}

TEST_F(DeviceTest, WriteOnReadOnlyDeviceIsRefusedSilently) {
  struct Row {
    const char* name;
    bool readOnlyFile;  // read-only by the open's fallback rather than SetReadOnly
  };
  for (const Row& row : {Row{"read-only file", true}, Row{"SetReadOnly", false}}) {
    SCOPED_TRACE(row.name);
    DeviceHandle device = OpenRom(row.readOnlyFile);
    ASSERT_NE(device, nullptr);
    if (!row.readOnlyFile) {
      ASSERT_TRUE(device->SetReadOnly());
    }
    ForgetRecords();
    const std::vector<std::uint8_t> before = fake().Contents(kPath);
    // One length for each path a write can take: nothing to write, a single request, and the
    // smallest length that is split into pieces. The refusal has to come before any of them.
    for (std::uint32_t length : {0u, 512u, 65536u}) {
      SCOPED_TRACE(length);
      const std::vector<std::uint8_t> data = Pattern(length);
      fake().SetLastError(kSentinelError);
      EXPECT_FALSE(device->WriteBytes(0, 0, data.data(), length));
    }
    EXPECT_TRUE(device->IsReadOnly());
    // Not even a positioning call may be made, so the refusal is decided before the platform is
    // involved.
    EXPECT_TRUE(fake().calls.empty()) << "first call: " << ServiceName(fake().calls[0].service);
    EXPECT_TRUE(NoBoxes());
    EXPECT_EQ(fake().Contents(kPath), before);
  }
}

TEST_F(DeviceTest, ReadBytesIsOneRequestAtOffsetPlusBase) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  const std::vector<std::uint8_t> data = Pattern(5000);
  // Writes into the fake file directly and not through the device, so that the read is judged
  // against bytes the device had no hand in.
  File().Write(kBase + 1000, data.data(), data.size());
  ForgetRecords();

  std::vector<std::uint8_t> buffer(5000, 0xEE);
  EXPECT_TRUE(device->ReadBytes(1000, 0, buffer.data(), 5000));
  EXPECT_EQ(buffer, data);
  EXPECT_TRUE(NoBoxes());

  const auto seeks = fake().CallsOf(Service::SetFilePointer);
  ASSERT_EQ(seeks.size(), 1u);
  // Offset 1,000 becomes file position 17,384. The high half is passed even though it is 0, since
  // without it SetFilePointer would take the low half as a signed distance.
  EXPECT_EQ(seeks[0].distance, static_cast<std::int32_t>(kBase + 1000));
  EXPECT_TRUE(seeks[0].hasHigh);
  EXPECT_EQ(seeks[0].high, 0);
  EXPECT_EQ(seeks[0].method, platform::kFileBegin);
  const auto reads = fake().CallsOf(Service::ReadFile);
  ASSERT_EQ(reads.size(), 1u);
  // All 5,000 bytes go in one request. Reads are not cut into 1,024-byte pieces as long writes
  // are.
  EXPECT_EQ(reads[0].count, 5000u);
  EXPECT_EQ(reads[0].position, kBase + 1000u);
  EXPECT_FALSE(reads[0].overlapped);
}

TEST_F(DeviceTest, ReadBytesOfZeroLengthPositionsAndSucceeds) {
  struct Row {
    const char* name;
    std::uint32_t low, high;
  };
  // The second row lies far beyond the 131,072-byte file. It still succeeds because 0 bytes
  // delivered equal the 0 asked for, so no short read is seen.
  for (const Row& row : {Row{"inside the file", 0, 0}, Row{"beyond the end", 1u << 30, 3}}) {
    SCOPED_TRACE(row.name);
    DeviceHandle device = OpenRom();
    ASSERT_NE(device, nullptr);
    std::uint8_t buffer = 0;
    fake().SetLastError(kSentinelError);
    EXPECT_TRUE(device->ReadBytes(row.low, row.high, &buffer, 0));
    EXPECT_TRUE(NoBoxes());
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), 1);
    const auto reads = fake().CallsOf(Service::ReadFile);
    ASSERT_EQ(reads.size(), 1u);
    // A length of 0 is no shortcut: the request still reaches the platform, at the computed
    // position.
    EXPECT_EQ(reads[0].count, 0u);
    EXPECT_EQ(reads[0].position, kBase + ((std::uint64_t{row.high} << 32) | row.low));
  }
}

// Both transfers position the same way: low halves added, their carry into the high half.
TEST_F(DeviceTest, PositionCarriesIntoHighHalf) {
  struct Row {
    const char* name;
    std::uint32_t low, high;
    std::uint32_t expectLow;
    std::int32_t expectHigh;
  };
  // The first row adds 0xFFFFC000 and 0x4000, which is 0x100000000: low half 0, and the carry
  // makes the high half 1. The second leaves 1 in the low half and turns 6 into 7. The third stops
  // at 0xFFFFFFFE; a low half of all ones has tests of its own.
  const Row rows[] = {
      {"carry: 4 GiB - 16384 lands on exactly 4 GiB", 0xFFFFC000u, 0, 0, 1},
      {"carry on top of a high half", 0xFFFFC001u, 6, 1, 7},
      {"no carry just below", 0xFFFFBFFEu, 0, 0xFFFFFFFEu, 0},
      {"high half passed through", 5, 2, kBase + 5, 2},
  };
  for (const Row& row : rows) {
    for (bool write : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (write ? " (write)" : " (read)"));
      DeviceHandle device = OpenRom();
      ASSERT_NE(device, nullptr);
      std::uint8_t byte = 0;
      fake().SetLastError(kSentinelError);
      // With length 0 nothing is stored or fetched at these huge positions, and the positioning
      // alone is under test.
      EXPECT_TRUE(write ? device->WriteBytes(row.low, row.high, &byte, 0)
                        : device->ReadBytes(row.low, row.high, &byte, 0));
      EXPECT_TRUE(NoBoxes());
      const auto seeks = fake().CallsOf(Service::SetFilePointer);
      ASSERT_EQ(seeks.size(), 1u);
      EXPECT_EQ(static_cast<std::uint32_t>(seeks[0].distance), row.expectLow);
      ASSERT_TRUE(seeks[0].hasHigh);
      EXPECT_EQ(seeks[0].high, row.expectHigh);
    }
  }
}

// Position 4 GiB - 1 returns all ones from SetFilePointer with last error 0.
TEST_F(DeviceTest, AllOnesLowHalfWithZeroErrorIsAValidPosition) {
  constexpr std::uint64_t kAt = 0xFFFFFFFFull;
  // Chosen so that kOffset + kBase is 0xFFFFFFFF, the value SetFilePointer also returns on
  // failure.
  constexpr std::uint32_t kOffset = 0xFFFFFFFFu - kBase;
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  const std::uint8_t stored = 0x5A;
  File().Write(kAt, &stored, 1);

  std::uint8_t got = 0;
  // A stale nonzero error is planted before the transfer. The device must judge the all-ones
  // result by the error the positioning itself leaves, which is 0 here.
  fake().SetLastError(kSentinelError);
  EXPECT_TRUE(device->ReadBytes(kOffset, 0, &got, 1));
  EXPECT_EQ(got, stored);

  const std::uint8_t put = 0xA5;
  fake().SetLastError(kSentinelError);
  EXPECT_TRUE(device->WriteBytes(kOffset, 0, &put, 1));
  EXPECT_EQ(File().Bytes(kAt, 1)[0], put);
  EXPECT_TRUE(NoBoxes());
}

// Every way a transfer fails: the box (or none), false, and a device that still works.
TEST_F(DeviceTest, FailuresShowTheirBoxAndReturnFalse) {
  // One failing transfer: where and how long it is, how the fake is made to fail, the box expected
  // (empty for none), and how many requests go out before the device gives up.
  struct Row {
    const char* name;
    bool write;
    std::uint32_t low, high, length;
    std::function<void(fake::Platform&)> inject;
    std::optional<ExpectedBox> box;
    int transfers;  // ReadFile or WriteFile requests made
  };
  // These helpers return functions instead of setting faults at once, because NextCall must be
  // evaluated after the row's device has been opened. Evaluated while the table is built, it would
  // number the calls of another moment.
  auto failSeek = [](std::uint32_t error) {
    return [error](fake::Platform& p) { p.setFilePointerErrors[NextCall(Service::SetFilePointer)] = error; };
  };
  auto readFault = [](TransferFault fault) {
    return [fault](fake::Platform& p) { p.readFaults[NextCall(Service::ReadFile)] = fault; };
  };
  // Pieces count from 1, and the next WriteFile is piece 1, hence the - 1. Piece 3 of a long write
  // covers bytes 2,048 to 3,071.
  auto writeFault = [](int piece, TransferFault fault) {
    return [piece, fault](fake::Platform& p) {
      p.writeFaults[NextCall(Service::WriteFile) + piece - 1] = fault;
    };
  };
  // Wraps another fault and also leaves the system without a text for it. The transfer must still
  // return false, but without a box.
  auto noText = [](std::function<void(fake::Platform&)> inject) {
    return [inject](fake::Platform& p) {
      inject(p);
      p.formatMessageHasNoText = true;
    };
  };
  auto nothing = [](fake::Platform&) {};
  const ExpectedBox readError = PlainBox(messages::kFileReadError);
  const ExpectedBox writeError = PlainBox(messages::kFileWriteError);
  // A high half of 0x80000000 sets the sign bit of the 64-bit position. 0x7FFFFFFF with low half
  // 0xFFFFC000 gets there only once kBase is added, so the sum is what counts. Past the end,
  // offset 114,678 leaves 10 of the 20 bytes asked for. A short single write is an error at once,
  // whereas a piece is one only when it writes nothing or fails.
  const Row rows[] = {
      {"read: positioning fails", false, 0, 0, 16, failSeek(87), SystemBox(87), 0},
      {"read: position 2^63 refused", false, 0, 0x80000000u, 16, nothing,
       SystemBox(fake::kErrorNegativeSeek), 0},
      {"read: offset plus base reaches 2^63", false, 0xFFFFC000u, 0x7FFFFFFFu, 16, nothing,
       SystemBox(fake::kErrorNegativeSeek), 0},
      {"read: ReadFile fails", false, 0, 0, 16, readFault(TransferFault::Failure(23)),
       SystemBox(23), 1},
      {"read: runs past the end of the file", false, kRomSize - kBase - 10, 0, 20, nothing,
       readError, 1},
      {"read: starts beyond the end of the file", false, kRomSize, 0, 1, nothing, readError, 1},
      {"read: platform delivers fewer bytes", false, 0, 0, 512,
       readFault(TransferFault::Short(511)), readError, 1},
      {"read: no system text", false, 0, 0, 16, noText(readFault(TransferFault::Failure(23))),
       std::nullopt, 1},
      {"write: positioning fails", true, 0, 0, 16, failSeek(87), SystemBox(87), 0},
      {"write: position 2^63 refused", true, 0, 0xFFFFFFFFu, 16, nothing,
       SystemBox(fake::kErrorNegativeSeek), 0},
      {"write: single write fails", true, 0, 0, 512, writeFault(1, TransferFault::Failure(33)),
       SystemBox(33), 1},
      {"write: single write accepted short", true, 0, 0, 512,
       writeFault(1, TransferFault::Short(511)), writeError, 1},
      {"write: 65,535 bytes accepted as none", true, 0, 0, 65535,
       writeFault(1, TransferFault::Short(0)), writeError, 1},
      {"write: third piece fails", true, 0, 0, 65536, writeFault(3, TransferFault::Failure(112)),
       SystemBox(112), 3},
      {"write: third piece writes nothing", true, 0, 0, 65536,
       writeFault(3, TransferFault::Short(0)), writeError, 3},
      {"write: no system text", true, 0, 0, 512,
       noText(writeFault(1, TransferFault::Failure(33))), std::nullopt, 1},
      {"write: positioning fails, no system text", true, 0, 0, 512, noText(failSeek(87)),
       std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceHandle device = OpenRom();
    ASSERT_NE(device, nullptr);
    std::vector<std::uint8_t> buffer = Pattern(row.length);
    // The fault is set after the open, so that it hits this transfer and not one of the open's own
    // reads.
    row.inject(fake());
    fake().SetLastError(kSentinelError);
    EXPECT_FALSE(row.write ? device->WriteBytes(row.low, row.high, buffer.data(), row.length)
                           : device->ReadBytes(row.low, row.high, buffer.data(), row.length));
    if (row.box)
      EXPECT_TRUE(BoxesAre({*row.box}));
    else
      EXPECT_TRUE(NoBoxes());
    // Tells a failure before the transfer (0) from one in it, and shows that no piece is tried
    // after a failed one.
    EXPECT_EQ(fake().CountOf(row.write ? Service::WriteFile : Service::ReadFile), row.transfers);
    // The system's message text must have been given back in every outcome, including those
    // without a box.
    EXPECT_EQ(fake().outstandingTexts, 0);

    // The device stays usable: the next read positions anew.
    fake().formatMessageHasNoText = false;
    // Clears the failure's box, so that NoBoxes below speaks of the following read alone.
    ForgetRecords();
    std::uint8_t first[3] = {};
    EXPECT_TRUE(device->ReadBytes(0, 0, first, 3));
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + 3), File().Bytes(kBase, 3));
    EXPECT_TRUE(NoBoxes());
  }
}

TEST_F(DeviceTest, WriteBytesRequests) {
  struct Row {
    std::uint32_t length;
    std::size_t requests;
    bool pieces;
  };
  // Splitting begins at 65,536 bytes: 65,535 go out in one request, 65,536 in 64 pieces of 1,024,
  // and 65,537 need one more piece for the last byte. 70,000 is 68 full pieces (69,632 bytes) and
  // one of 368.
  const Row rows[] = {
      {0, 1, false},      {1, 1, false},      {65535, 1, false},
      {65536, 64, true},  {65537, 65, true},  {70000, 69, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("length " + std::to_string(row.length));
    DeviceHandle device = OpenRom();
    ASSERT_NE(device, nullptr);
    const std::vector<std::uint8_t> data = Pattern(row.length);
    fake().SetLastError(kSentinelError);
    EXPECT_TRUE(device->WriteBytes(0, 0, data.data(), row.length));
    EXPECT_TRUE(NoBoxes());
    // One positioning serves all pieces, each going on where the file pointer was left by the one
    // before.
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), 1);

    const auto writes = fake().CallsOf(Service::WriteFile);
    ASSERT_EQ(writes.size(), row.requests);
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const std::uint32_t left = row.length - written;
      // For 70,000 bytes, the last round has 69,632 written and 368 left, so 368 is expected. An
      // unsplit write expects its whole length even when that is above 1,024.
      const std::uint32_t expected = row.pieces && left > 1024 ? 1024 : left;
      EXPECT_EQ(writes[i].count, expected);
      EXPECT_EQ(writes[i].position, kBase + written);
      EXPECT_FALSE(writes[i].overlapped);
      written += expected;
    }
    EXPECT_EQ(File().Bytes(kBase, row.length), data);
  }
}

TEST_F(DeviceTest, PiecesGoOnFromWhereAShortPieceEnded) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  constexpr std::uint32_t kLength = 65536;
  // The first piece asks for 1,024 bytes, but the platform takes 500. Unlike in a single write
  // this is no error: the next piece starts at byte 500, both in the buffer and in the file.
  fake().writeFaults[NextCall(Service::WriteFile)] = TransferFault::Short(500);
  const std::vector<std::uint8_t> data = Pattern(kLength);
  EXPECT_TRUE(device->WriteBytes(0, 0, data.data(), kLength));
  EXPECT_TRUE(NoBoxes());

  const auto writes = fake().CallsOf(Service::WriteFile);
  ASSERT_EQ(writes.size(), 65u);  // 500, then 63 of 1,024 and 524
  std::uint32_t written = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    const std::uint32_t left = kLength - written;
    EXPECT_EQ(writes[i].count, left < 1024 ? left : 1024u);
    EXPECT_EQ(writes[i].position, kBase + written);
    // The record holds the count asked for, which for the first request is 1,024, so the 500
    // really accepted are added by hand.
    written += i == 0 ? 500 : writes[i].count;
  }
  EXPECT_EQ(written, kLength);
  EXPECT_EQ(File().Bytes(kBase, kLength), data);
}

TEST_F(DeviceTest, FailedPieceLeavesEarlierPiecesInTheFile) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  // Two calls after the next one is the third piece, so exactly two pieces, 2,048 bytes, go
  // through first.
  fake().writeFaults[NextCall(Service::WriteFile) + 2] = TransferFault::Failure(112);
  const std::vector<std::uint8_t> data = Pattern(65536);
  // Taken before the write, to show that nothing from the failed piece onward was changed.
  const std::vector<std::uint8_t> after = File().Bytes(kBase + 2048, 65536 - 2048);
  fake().SetLastError(kSentinelError);
  EXPECT_FALSE(device->WriteBytes(0, 0, data.data(), 65536));
  EXPECT_TRUE(BoxesAre({SystemBox(112)}));
  // A failed long write is not undone: the host gets false while the start of its data is already
  // in the file.
  EXPECT_EQ(File().Bytes(kBase, 2048), std::vector<std::uint8_t>(data.begin(), data.begin() + 2048));
  EXPECT_EQ(File().Bytes(kBase + 2048, 65536 - 2048), after);
}

// The device skips the positioning call when its own last transfer, gone
// through whole, left the file where the next one starts; after anything else
// it positions again. Each step gives the positioning calls it makes. After a
// failure the next transfer starts either where the failed one started or
// where it would have ended, so that neither position may be trusted.
TEST_F(DeviceTest, PositioningIsSkippedOnlyWhereTheFileIsKnownToBe) {
  // ReadOnlyWrite sets the device's read-only flag and then tries to write. The flag stays set, so
  // the steps after it in a row can only be reads.
  enum class Op { Read, Write, ReadOnlyWrite };
  enum class Fault { None, SeekFails, ReadFails, ReadShort, WriteFails, WriteShort, ThirdPieceFails };
  // The steps of a row run on one device, so what it knows of the file's position carries from
  // each step to the next.
  struct Step {
    Op op;
    std::uint32_t offset, length;
    Fault fault;
    bool ok;
    int seeks;  // SetFilePointer calls made by this step
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // 114,688. A read that starts 10 bytes before it gets 10 bytes and then meets the end.
  constexpr std::uint32_t kEnd = kRomSize - kBase;  // the device offset of the file's end
  // In the jump row, the read at 4,096 ends at 4,608, so the next needs no positioning. The last
  // one repeats offset 512 while the file stands at 1,024, so it does. In the end-of-file row, the
  // second step starts at kEnd + 10, where the cut read would have ended; its length of 0 lets it
  // succeed there. Read-only refusals touch no file, so they neither spoil a known position nor
  // make one known.
  const Row rows[] = {
      {"a run of sequential reads positions once",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::Read, 512, 512, Fault::None, true, 0},
        {Op::Read, 1024, 4096, Fault::None, true, 0},
        {Op::Read, 5120, 512, Fault::None, true, 0}}},
      {"a jump forward or back positions once",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::Read, 4096, 512, Fault::None, true, 1},
        {Op::Read, 4608, 512, Fault::None, true, 0},
        {Op::Read, 512, 512, Fault::None, true, 1},
        {Op::Read, 512, 512, Fault::None, true, 1}}},
      {"reads and writes that follow each other position once",
       {{Op::Write, 0, 512, Fault::None, true, 1},
        {Op::Read, 512, 512, Fault::None, true, 0},
        {Op::Write, 1024, 4096, Fault::None, true, 0},
        {Op::Read, 5120, 100, Fault::None, true, 0}}},
      {"a write in pieces leaves the file behind its last piece",
       {{Op::Write, 0, 65537, Fault::None, true, 1},
        {Op::Read, 65537, 512, Fault::None, true, 0}}},
      {"transfers of 0 bytes leave the file where they start",
       {{Op::Read, 100, 0, Fault::None, true, 1},
        {Op::Read, 100, 512, Fault::None, true, 0},
        {Op::Write, 612, 0, Fault::None, true, 0},
        {Op::Write, 612, 16, Fault::None, true, 0}}},
      {"after a failed SetFilePointer",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::Read, 4096, 512, Fault::SeekFails, false, 1},
        {Op::Read, 512, 512, Fault::None, true, 1}}},
      {"after a failed ReadFile, at its start again",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::Read, 512, 512, Fault::ReadFails, false, 0},
        {Op::Read, 512, 512, Fault::None, true, 1}}},
      {"after a failed ReadFile, where it would have ended",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::Read, 512, 512, Fault::ReadFails, false, 0},
        {Op::Read, 1024, 512, Fault::None, true, 1}}},
      {"after a short read",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::Read, 512, 512, Fault::ReadShort, false, 0},
        {Op::Read, 1024, 512, Fault::None, true, 1}}},
      {"after a read cut short by the end of the file",
       {{Op::Read, kEnd - 10, 20, Fault::None, false, 1},
        {Op::Read, kEnd + 10, 0, Fault::None, true, 1}}},
      {"after a failed single write",
       {{Op::Write, 0, 512, Fault::None, true, 1},
        {Op::Write, 512, 512, Fault::WriteFails, false, 0},
        {Op::Write, 512, 512, Fault::None, true, 1}}},
      {"after a single write accepted short",
       {{Op::Write, 0, 512, Fault::WriteShort, false, 1},
        {Op::Read, 512, 512, Fault::None, true, 1}}},
      {"after a failed WriteFile piece",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::Write, 512, 65536, Fault::ThirdPieceFails, false, 0},
        {Op::Read, 512 + 65536, 512, Fault::None, true, 1}}},
      {"a read-only refusal leaves the file as it was known",
       {{Op::Read, 0, 512, Fault::None, true, 1},
        {Op::ReadOnlyWrite, 512, 512, Fault::None, false, 0},
        {Op::Read, 512, 512, Fault::None, true, 0}}},
      {"a read-only refusal leaves it unknown when it was",
       {{Op::ReadOnlyWrite, 0, 512, Fault::None, false, 0},
        {Op::Read, 0, 512, Fault::None, true, 1}}},
  };
  for (const Row& row : rows) {
    DeviceHandle device = OpenRom();
    ASSERT_NE(device, nullptr) << row.name;
    const std::vector<std::uint8_t> stored = Pattern(kEnd);
    // Gives the volume recognisable bytes without using the device, which therefore still knows no
    // position when step 1 begins.
    File().Write(kBase, stored.data(), stored.size());
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      SCOPED_TRACE(std::string(row.name) + ", step " + std::to_string(i + 1));
      // Done before each step, so that its positioning count is its own, and before the faults
      // below are placed by NextCall.
      ForgetRecords();
      fake::Platform& p = fake();
      switch (step.fault) {
        case Fault::None: break;
        case Fault::SeekFails: p.setFilePointerErrors[NextCall(Service::SetFilePointer)] = 87; break;
        case Fault::ReadFails: p.readFaults[NextCall(Service::ReadFile)] = TransferFault::Failure(23); break;
        case Fault::ReadShort: p.readFaults[NextCall(Service::ReadFile)] = TransferFault::Short(100); break;
        case Fault::WriteFails: p.writeFaults[NextCall(Service::WriteFile)] = TransferFault::Failure(33); break;
        case Fault::WriteShort: p.writeFaults[NextCall(Service::WriteFile)] = TransferFault::Short(100); break;
        case Fault::ThirdPieceFails:
          p.writeFaults[NextCall(Service::WriteFile) + 2] = TransferFault::Failure(112);
          break;
      }
      // The written bytes are taken from 7 bytes into the pattern. Without this shift, a write at
      // offset 0 would store what is already there, and one that did nothing would pass.
      const std::vector<std::uint8_t> data = Pattern(step.length + 7);
      std::vector<std::uint8_t> buffer(step.length, 0xEE);
      if (step.op == Op::ReadOnlyWrite) device->SetReadOnly();
      const bool ok = step.op == Op::Read
                          ? device->ReadBytes(step.offset, 0, buffer.data(), step.length)
                          : device->WriteBytes(step.offset, 0, data.data() + 7, step.length);
      EXPECT_EQ(ok, step.ok);
      // The number that the table is about: 0 means the device relied on the position it knew, 1
      // that it set it anew.
      EXPECT_EQ(fake().CountOf(Service::SetFilePointer), step.seeks);
      if (step.op == Op::ReadOnlyWrite) {
        EXPECT_TRUE(fake().calls.empty());
      }
      // A failed transfer promises nothing about the bytes, so the comparisons below are for
      // successful steps.
      if (!ok) continue;
      // Where the bytes went or came from is where the host asked.
      if (step.op == Op::Read) {
        EXPECT_EQ(buffer, File().Bytes(kBase + step.offset, step.length));
      } else {
        EXPECT_EQ(File().Bytes(kBase + step.offset, step.length),
                  std::vector<std::uint8_t>(data.begin() + 7, data.end()));
      }
      // Looks at the first transfer and stops, since the later pieces of a long write start
      // further on. This catches a skipped positioning that left the file in the wrong place.
      for (const fake::Call& call : fake().calls)
        if (call.service == Service::ReadFile || call.service == Service::WriteFile) {
          EXPECT_EQ(call.position, kBase + step.offset) << ServiceName(call.service);
          break;
        }
    }
  }
}

// The open's own reads leave the file somewhere, which no transfer trusts.
TEST_F(DeviceTest, FirstTransferAfterTheOpenPositions) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  // Asks the fake for the handle's real position, which the device does not reveal.
  const std::uint64_t left = fake().handles.at(reinterpret_cast<std::uintptr_t>(device->file)).position;
  // Keeps the subtraction below from wrapping round.
  ASSERT_GE(left, kBase);
  std::uint8_t byte = 0;
  // Reads from exactly where the open left the file, the one place where a device that trusted the
  // open's position would make no positioning call.
  EXPECT_TRUE(device->ReadBytes(static_cast<std::uint32_t>(left - kBase), 0, &byte, 1));
  EXPECT_EQ(fake().CountOf(Service::SetFilePointer), 1);
}

// A positioning whose low half is all ones sets the last error to 0, which a
// host may read after the transfer: it is made even when the file is there.
TEST_F(DeviceTest, TransferAtLowHalfAllOnesPositionsEvenWhenAlreadyThere) {
  constexpr std::uint32_t kAllOnesOffset = 0xFFFFFFFFu - kBase;
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    DeviceHandle device = OpenRom();
    ASSERT_NE(device, nullptr);
    // Covers 0xFFFFFFEF to 0x10000000E, so that the reads on both sides of the 4 GiB border find
    // bytes.
    File().Fill(0xFFFFFFFFull - 16, 0x5A, 32);
    std::uint8_t bytes[16] = {};
    // These 16 bytes end exactly at 0xFFFFFFFF. The device now knows it is there and would
    // normally skip the next positioning.
    ASSERT_TRUE(device->ReadBytes(kAllOnesOffset - 16, 0, bytes, 16));
    ForgetRecords();
    fake().SetLastError(kSentinelError);
    EXPECT_TRUE(write ? device->WriteBytes(kAllOnesOffset, 0, bytes, 1)
                      : device->ReadBytes(kAllOnesOffset, 0, bytes, 1));
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), 1);
    // The planted error must be gone, which is the effect a skipped call would have lost.
    EXPECT_EQ(fake().lastError, 0u);
    // Past it, the run goes on without positioning.
    ForgetRecords();
    // The one-byte transfer left the file at 4 GiB. This offset is 0xFFFFC000, which with kBase
    // gives the same place, so the position matches across the carry.
    EXPECT_TRUE(device->ReadBytes(kAllOnesOffset + 1, 0, bytes, 1));
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), 0);
  }
}

TEST_F(DeviceTest, ReportSystemErrorShowsTheTextForTheLastErrorAndFreesIt) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  fake().SetLastError(1234);
  device->ReportSystemError();
  EXPECT_TRUE(BoxesAre({SystemBox(1234)}));
  EXPECT_EQ(fake().outstandingTexts, 0);

  // GetLastError, FormatMessageA, MessageBoxA, then LocalFree.
  const auto& calls = fake().calls;
  // Exactly these four calls: the error is fetched first, before another call can change it, and
  // the text is freed after the box has shown it.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].service, Service::GetLastError);
  EXPECT_EQ(calls[1].service, Service::FormatMessageA);
  EXPECT_EQ(calls[2].service, Service::MessageBoxA);
  EXPECT_EQ(calls[3].service, Service::LocalFree);
  const fake::Call& format = calls[1];
  // The allocate flag makes the system supply the buffer, which is why LocalFree has to follow and
  // why size is 0. Ignoring inserts keeps placeholders in a system text from asking for arguments,
  // of which none are passed.
  EXPECT_EQ(format.flags, platform::kFormatMessageAllocateBuffer |
                              platform::kFormatMessageFromSystem |
                              platform::kFormatMessageIgnoreInserts);
  EXPECT_FALSE(format.source);
  EXPECT_EQ(format.messageId, 1234u);
  EXPECT_EQ(format.languageId, 0u);
  EXPECT_EQ(format.size, 0u);
  EXPECT_FALSE(format.arguments);
}

TEST_F(DeviceTest, ReportSystemErrorWithoutTextShowsAndFreesNothing) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  fake().formatMessageHasNoText = true;
  fake().SetLastError(1234);
  device->ReportSystemError();
  EXPECT_TRUE(NoBoxes());
  // Without a text there is no buffer, so there must be no LocalFree either.
  EXPECT_EQ(fake().CountOf(Service::LocalFree), 0);
  EXPECT_EQ(fake().outstandingTexts, 0);
}

TEST_F(DeviceTest, DeviceNameOfRomImageIsThePathItself) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  const char* name = device->GetDeviceName();
  // Compares addresses: the name is the device's own path field and not a copy, so it is bound to
  // the device's lifetime.
  EXPECT_EQ(name, device->path);
  EXPECT_STREQ(name, kPath);
  EXPECT_EQ(device->GetDeviceName(), name);
}

TEST_F(DeviceTest, ReleaseClosesTheFile) {
  DeviceHandle device = OpenRom();
  ASSERT_NE(device, nullptr);
  // Copied out beforehand, because the device may not be read once it has been released.
  const Handle handle = device->file;
  ASSERT_EQ(fake().OpenHandleCount(), 1);
  // The handle gives up its pointer first, so that its destructor does not release the device a
  // second time.
  device.release()->Release();
  EXPECT_EQ(fake().OpenHandleCount(), 0);
  const auto closes = fake().CallsOf(Service::CloseHandle);
  // One close, and of the handle the device held: the file is neither leaked nor closed twice.
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, handle);
  EXPECT_TRUE(NoBoxes());
}

TEST_F(DeviceTest, ReleaseOfUnopenedDeviceClosesNothing) {
  // This device has been created but has not gone through an open, so it holds no file. Release
  // must notice that instead of passing an unset handle to CloseHandle.
  DeviceHandle device = NewDevice();
  ASSERT_NE(device, nullptr);
  device.release()->Release();
  EXPECT_EQ(fake().CountOf(Service::CloseHandle), 0);
}

}  // namespace
}  // namespace velk::unit
