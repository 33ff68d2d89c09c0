// The device's operations on real files: where reads and writes land, reads
// past the end, the 4 GiB carry, read-only switching, and the two texts.
#include <windows.h>

#include <cstring>
#include <string>

#include "check.h"
#include "host_files.h"
#include "velk_host.h"

using velk::fixtures::Image;
using velk::fixtures::RomImage;

namespace {

constexpr std::uint64_t kBase = 49152;  // the third probe: two earlier ones must not match
// With the volume at kBase, 262,144 - 49,152 = 212,992 bytes are left for it; the tests work out
// their offsets at the end from these two constants.
constexpr std::uint64_t kSize = 262144;

// A 256 KiB image whose every byte is set, with its volume at kBase.
Image FilledImage() {
  std::vector<std::uint8_t> fill(kSize);
  // The fixed start value makes the fill the same on every run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (auto& byte : fill) {
    state = state * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very few
    // steps.
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  for (std::uint64_t probe : {16384u, 32768u}) fill[probe] = 0x00;  // no mark before kBase
  Image image;
  image.size = kSize;
  image.Put(0, fill);
  // The mark goes in after the fill, since the two overlap at kBase.
  image.Put(kBase, velk::fixtures::RomBootMark());
  return image;
}

// Makes test data in which a shifted block shows. Since 7 * 256 is a multiple of 256, i * 7 alone
// would repeat every 256 bytes; i >> 8 adds one more for each block. With seed 32, bytes 0, 1 and
// 256 are 32, 39 and 33.
std::vector<std::uint8_t> Pattern(std::uint32_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (std::uint32_t i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

}  // namespace

// Keeps a model of the whole file: each row applies its write to a copy of the current contents at
// kBase plus the offset, lets the device do the same, and compares the complete files. A stray
// byte anywhere fails the row. The rows build on each other, as the file is not reset between
// them.
TEST(WritesLandAtBaseOffsetAndNowhereElse) {
  const std::string path = WorkPath("writes.img");
  REQUIRE(WriteImageFile(path, FilledImage()));
  OpenedDevice opened(path);
  REQUIRE(opened.device != nullptr);

  // The lengths lie on both sides of 65,536, where a write starts to go out in pieces. The row of
  // 100,000 bytes covers file positions 162,144 to 262,143 and so ends exactly with the file.
  const struct {
    const char* name;
    std::uint64_t offset;
    std::uint32_t length;
  } rows[] = {
      {"3 bytes over the boot mark", 0, 3},
      {"1 byte", 1000, 1},
      {"0 bytes", 5000, 0},
      {"512 bytes at the volume's end", kSize - kBase - 512, 512},
      {"65,535 bytes in one write", 100, 65535},
      {"65,536 bytes in pieces", 3, 65536},
      {"65,537 bytes in pieces", 7, 65537},
      {"100,000 bytes in pieces, up to the end", kSize - kBase - 100000, 100000},
  };
  std::uint8_t seed = 1;
  for (const auto& r : rows) {
    check::Case row(r.name);
    std::vector<std::uint8_t> expected = ReadWholeFile(path);
    // Catches an earlier row that changed the file's size, and keeps the copy below inside the
    // vector.
    REQUIRE(expected.size() == kSize);
    // The seed moves on with each row (32, 63, 94 and so on), so data left by an earlier row
    // cannot pass for this row's.
    const std::vector<std::uint8_t> data = Pattern(r.length, seed += 31);
    std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(kBase + r.offset));
    {
      BoxCapture capture;
      CHECK(WriteAt(opened.device, r.offset, data.data(), r.length));
      CheckBoxes({}, capture.boxes());
    }
    // FirstDifference is expected to give -1 when the two contents are equal.
    CHECK_EQ(-1ll, FirstDifference(expected, ReadWholeFile(path)));
    std::vector<std::uint8_t> back(r.length);
    CHECK(ReadAt(opened.device, r.offset, back.data(), r.length));
    CHECK(back == data);
  }
  RemoveFile(path);
}

TEST(ReadsReturnTheFileBytesBehindBaseOffset) {
  const std::string path = WorkPath("reads.img");
  const Image image = FilledImage();
  REQUIRE(WriteImageFile(path, image));
  const std::vector<std::uint8_t> file = ReadWholeFile(path);
  REQUIRE(file.size() == kSize);
  OpenedDevice opened(path);
  REQUIRE(opened.device != nullptr);

  // Device offsets count from the volume's start. The last byte is offset 212,991, which is file
  // position 262,143.
  const struct {
    const char* name;
    std::uint64_t offset;
    std::uint32_t length;
  } rows[] = {
      {"boot sector", 0, 512},
      {"odd place", 12345, 77},
      {"the volume's last byte", kSize - kBase - 1, 1},
      {"the whole volume", 0, static_cast<std::uint32_t>(kSize - kBase)},
  };
  for (const auto& r : rows) {
    check::Case row(r.name);
    // Filled with 0xCC so that bytes the read left alone stand out from file data.
    std::vector<std::uint8_t> got(r.length, 0xCC);
    BoxCapture capture;
    CHECK(ReadAt(opened.device, r.offset, got.data(), r.length));
    CheckBoxes({}, capture.boxes());
    const std::vector<std::uint8_t> want(file.begin() + static_cast<long>(kBase + r.offset),
                                         file.begin() + static_cast<long>(kBase + r.offset + r.length));
    CHECK_EQ(-1ll, FirstDifference(want, got));
  }
}

// A read must be satisfied in full or it fails with a box, even when part of it lies inside the
// file: 11 bytes starting 10 before the end fail. A read of 0 bytes succeeds at any of the tested
// places, beyond the end too.
TEST(ReadsPastTheEnd) {
  const std::string path = WorkPath("past-end.img");
  REQUIRE(WriteImageFile(path, FilledImage()));
  OpenedDevice opened(path);
  REQUIRE(opened.device != nullptr);
  const std::uint64_t end = kSize - kBase;  // device offset of the file's end
  const struct {
    const char* name;
    std::uint64_t offset;
    std::uint32_t length;
    bool ok;
  } rows[] = {
      {"0 bytes at the end", end, 0, true},
      {"0 bytes far beyond the end", end + 0x10000000ull, 0, true},
      {"running over the end by one byte", end - 10, 11, false},
      {"starting at the end", end, 1, false},
      {"starting far beyond the end", 0x7FFF0000ull, 512, false},
  };
  for (const auto& r : rows) {
    check::Case row(r.name);
    // One byte more than asked for, so that the rows with length 0 also pass a pointer to real
    // storage.
    std::vector<std::uint8_t> got(r.length + 1);
    BoxCapture capture;
    CHECK_EQ(r.ok, ReadAt(opened.device, r.offset, got.data(), r.length));
    if (r.ok)
      CheckBoxes({}, capture.boxes());
    else
      CheckBoxes({{"File read error", false}}, capture.boxes());
  }
  // The device stays usable after a failure.
  std::vector<std::uint8_t> start(3);
  CHECK(ReadAt(opened.device, 0, start.data(), 3));
  CHECK(start == velk::fixtures::RomBootMark());
  RemoveFile(path);
}

// A ROM image is at most 1 MiB, so the only file position at or beyond 4 GiB
// that a device can reach is one that its own write puts there: the file then
// grows to just over 4 GiB and stays sparse.
TEST(PositionCarriesIntoTheHighHalf) {
  const std::string path = WorkPath("carry.img");
  Image image = RomImage(131072, {16384});
  // Text at file position 0 is the witness for a lost carry: if the sum of offset and base were
  // cut to 32 bits, 4 GiB would become 0 and the write below would land on it.
  image.PutText(0, "FILE START");
  REQUIRE(WriteImageFile(path, image));
  OpenedDevice opened(path);
  REQUIRE(opened.device != nullptr);

  // Low half 4 GiB - 16,384 plus the base offset 16,384: exactly 4 GiB.
  const std::uint64_t toFourGiB = 0x100000000ull - 16384;
  {
    check::Case row("read at 4 GiB, beyond the end");
    std::vector<std::uint8_t> got(4);
    BoxCapture capture;
    // Must come before the write, while the file still ends at 131,072; afterwards the same place
    // holds data.
    CHECK(!ReadAt(opened.device, toFourGiB, got.data(), 4));
    CheckBoxes({{"File read error", false}}, capture.boxes());
  }
  {
    check::Case row("write at 4 GiB");
    BoxCapture capture;
    CHECK(WriteAt(opened.device, toFourGiB, "CARRY", 5));
    CheckBoxes({}, capture.boxes());
    // The five bytes start at 4 GiB, so the file now ends at 4,294,967,301.
    CHECK_EQ(0x100000000ull + 5, FileSizeOf(path));
    CHECK(ReadFileRange(path, 0x100000000ull, 5) == Bytes("CARRY"));
    CHECK(ReadFileRange(path, 0, 10) == Bytes("FILE START"));
    std::vector<std::uint8_t> back(5);
    CHECK(ReadAt(opened.device, toFourGiB, back.data(), 5));
    CHECK(back == Bytes("CARRY"));
  }
  {
    check::Case row("write with high half 1");
    BoxCapture capture;
    // Here the high half comes from the caller and not from a carry. If it were dropped, the bytes
    // would land at 16,384, which is why the boot mark there is checked again.
    CHECK(WriteAt(opened.device, 0x100000000ull, "HIGH", 4));
    CheckBoxes({}, capture.boxes());
    CHECK(ReadFileRange(path, 0x100000000ull + 16384, 4) == Bytes("HIGH"));
    CHECK(ReadFileRange(path, 16384, 3) == velk::fixtures::RomBootMark());
  }
  {
    check::Case row("low half all ones is a position, not a failure");
    // Base 16,384 plus 4 GiB - 16,385: the file position 4 GiB - 1.
    BoxCapture capture;
    // A 32-bit seek reports the low half of the new position, and 0xFFFFFFFF there is also its
    // error value. The device has to tell the two apart, since 4,294,967,295 is a valid position.
    CHECK(WriteAt(opened.device, toFourGiB - 1, "X", 1));
    CheckBoxes({}, capture.boxes());
    // The single byte sits directly before the text written at 4 GiB, so reading six bytes checks
    // both.
    CHECK(ReadFileRange(path, 0xFFFFFFFFull, 6) == Bytes("XCARRY"));
  }
  opened.Release();
  RemoveFile(path);
}

TEST(PositionsFrom2To63AreRefusedBySystem) {
  const std::string path = WorkPath("negative.img");
  REQUIRE(WriteImageFile(path, RomImage(131072, {16384})));
  const std::vector<std::uint8_t> before = ReadWholeFile(path);
  OpenedDevice opened(path);
  REQUIRE(opened.device != nullptr);
  // 2^63 - 16,384 plus the base offset is 2^63: a negative distance.
  const std::uint64_t offsets[] = {0x8000000000000000ull - 16384, 0xFFFFFFFFFFFF0000ull};
  for (std::uint64_t offset : offsets) {
    check::Case row("offset " + std::to_string(offset));
    std::vector<std::uint8_t> buffer(16, 0x5A);
    {
      BoxCapture capture;
      CHECK(!ReadAt(opened.device, offset, buffer.data(), 16));
      // The true stands for the error icon: a refusal by the system shows the system's own text,
      // unlike the plain "File read error" box for a read past the end.
      CheckBoxes({{SystemText(ERROR_NEGATIVE_SEEK), true}}, capture.boxes());
    }
    {
      BoxCapture capture;
      CHECK(!WriteAt(opened.device, offset, buffer.data(), 16));
      CheckBoxes({{SystemText(ERROR_NEGATIVE_SEEK), true}}, capture.boxes());
    }
  }
  opened.Release();
  // Compared once after both offsets, this shows that no refused write reached the file.
  CHECK_EQ(-1ll, FirstDifference(before, ReadWholeFile(path)));
  RemoveFile(path);
}

TEST(SetReadOnlyRefusesLaterWritesSilently) {
  const std::string path = WorkPath("switch.img");
  REQUIRE(WriteImageFile(path, RomImage(131072, {16384})));
  OpenedDevice opened(path);
  REQUIRE(opened.device != nullptr);
  CHECK(!opened.device->IsReadOnly());
  // Proves that the device could write before the switch, so that the later refusals are due to
  // the flag.
  CHECK(WriteAt(opened.device, 3, "before", 6));
  CHECK(opened.device->SetReadOnly());
  CHECK(opened.device->IsReadOnly());
  // Taken after the permitted write, so the final comparison covers just the refused ones.
  const std::vector<std::uint8_t> before = ReadWholeFile(path);
  const std::vector<std::uint8_t> data(70000, 0x77);
  // The lengths include 0, which is refused like the others, and 70,000, which would otherwise go
  // out in pieces.
  for (std::uint32_t length : {0u, 6u, 65535u, 70000u}) {
    check::Case row("write of " + std::to_string(length) + " bytes");
    BoxCapture capture;
    CHECK(!WriteAt(opened.device, 3, data.data(), length));
    CheckBoxes({}, capture.boxes());
  }
  // Once set, the flag stays set.
  CHECK(opened.device->SetReadOnly());
  CHECK(opened.device->IsReadOnly());
  CHECK_EQ(-1ll, FirstDifference(before, ReadWholeFile(path)));
  CHECK(ReadFileRange(path, 16384 + 3, 6) == Bytes("before"));
  // Reads go on.
  std::vector<std::uint8_t> got(6);
  CHECK(ReadAt(opened.device, 3, got.data(), 6));
  CHECK(got == Bytes("before"));
  RemoveFile(path);
}

TEST(VersionAndNameTexts) {
  // The suite runs with the Japanese ANSI code page, in which the second
  // path below is a Japanese name.
  CHECK_EQ(932u, static_cast<unsigned>(GetACP()));
  const std::string firstPath = WorkPath("name-one.img");
  // A Shift JIS name ("イメージ"), which goes through as the host's bytes.
  const std::string secondPath = WorkPath("\x83\x43\x83\x81\x81\x5B\x83\x57.img");
  REQUIRE(WriteImageFile(firstPath, RomImage(131072, {16384})));
  REQUIRE(WriteImageFile(secondPath, RomImage(524288, {65536})));

  std::string hostPath = firstPath;  // the host's buffer, changed after the open
  OpenedDevice first(hostPath);
  OpenedDevice second(secondPath);
  REQUIRE(first.device != nullptr);
  REQUIRE(second.device != nullptr);
  // Assigning the same number of characters reuses the string's storage, so a device that had kept
  // the host's pointer would now report a name made of x's.
  hostPath.assign(hostPath.size(), 'x');

  const char* version = first.device->GetVersionText();
  REQUIRE(version != nullptr);
  // Compares pointers, not contents: both devices must hand out one shared text.
  CHECK(version == second.device->GetVersionText());
  const std::string prefix = "velk.dll, Version 1.00, ";
  // Just the prefix is compared, which leaves the rest of the text free to change.
  CHECK_EQ(prefix, std::string(version).substr(0, prefix.size()));

  const char* firstName = first.device->GetDeviceName();
  const char* secondName = second.device->GetDeviceName();
  CHECK_EQ(firstPath, std::string(firstName));
  CHECK_EQ(secondPath, std::string(secondName));
  // Repeated calls must return the same address, so a host may keep the pointer while the device
  // lives.
  CHECK(firstName == first.device->GetDeviceName());
  // The names lie inside their devices.
  const auto inside = [](const char* text, VelkDevice* device) {
    const char* start = reinterpret_cast<const char*>(device);
    // The lower bound is strict because the object begins with its table pointer. 8,192 is an
    // upper limit chosen for this check and has to grow if the device does.
    return text > start && text < start + 8192;
  };
  CHECK(inside(firstName, first.device));
  CHECK(inside(secondName, second.device));

  first.Release();
  second.Release();
  // The version text outlives the devices.
  CHECK_EQ(prefix, std::string(version).substr(0, prefix.size()));
  RemoveFile(firstPath);
  RemoveFile(secondPath);
}

// The two images have different base offsets, 16,384 and 65,536, and different text 3 bytes into
// their volumes. State shared between the devices would therefore show as the wrong text, a wrong
// flag or a write in the wrong file.
TEST(DevicesOpenAtOnceKeepTheirOwnFileOffsetAndFlag) {
  const std::string pathA = WorkPath("pair-a.img");
  const std::string pathB = WorkPath("pair-b.img");
  Image a = RomImage(131072, {16384});
  a.PutText(16384 + 3, "AAAA");
  Image b = RomImage(524288, {65536});
  b.PutText(65536 + 3, "BBBB");
  REQUIRE(WriteImageFile(pathA, a));
  REQUIRE(WriteImageFile(pathB, b));
  OpenedDevice first(pathA);
  OpenedDevice second(pathB);
  REQUIRE(first.device != nullptr);
  REQUIRE(second.device != nullptr);

  // Set on the first device alone while both are open; the refused and the accepted write below
  // depend on it.
  CHECK(first.device->SetReadOnly());
  CHECK(first.device->IsReadOnly());
  CHECK(!second.device->IsReadOnly());
  std::vector<std::uint8_t> got(4);
  CHECK(ReadAt(first.device, 3, got.data(), 4));
  CHECK(got == Bytes("AAAA"));
  CHECK(ReadAt(second.device, 3, got.data(), 4));
  CHECK(got == Bytes("BBBB"));
  CHECK(!WriteAt(first.device, 3, "aaaa", 4));
  CHECK(WriteAt(second.device, 3, "bbbb", 4));
  first.Release();
  second.Release();
  // Read from the files after both releases: the first keeps its capitals, the second has the
  // lower-case text.
  CHECK(ReadFileRange(pathA, 16384 + 3, 4) == Bytes("AAAA"));
  CHECK(ReadFileRange(pathB, 65536 + 3, 4) == Bytes("bbbb"));
  RemoveFile(pathA);
  RemoveFile(pathB);
}

// A run of reads and writes, in order and scattered, through one device: the
// device positions its file only where its own last transfer did not leave
// it, so every read must still return the bytes at its own offset. Each read
// is compared, afterwards, with what a second, read-only handle finds at the
// same place; that handle's reads meanwhile must not move the device's file.
TEST(MixedRunReadsWhatASecondHandleFindsThere) {
  const std::string path = WorkPath("mixed-run.img");
  REQUIRE(WriteImageFile(path, FilledImage()));
  OpenedDevice opened(path);
  REQUIRE(opened.device != nullptr);
  // FILE_SHARE_WRITE is needed because the device already holds the file open for writing; without
  // it the system would refuse this second handle.
  HANDLE second = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  REQUIRE(second != INVALID_HANDLE_VALUE);
  const std::uint64_t end = kSize - kBase;  // device offset of the file's end

  enum Op { Read, Write, FailingRead };
  // The order of the steps is the test: many start exactly where the one before ended, such as
  // 20,000 + 77 = 20,077 or 120,000 + 65,537 = 185,537, and others jump away or return to an old
  // end. Changing a length means adjusting the offset of the step that follows on from it.
  const struct {
    const char* name;
    Op op;
    std::uint64_t offset;
    std::uint32_t length;
  } steps[] = {
      {"first read after the open", Read, 3, 509},
      {"next sector", Read, 512, 512},
      {"next 4 KiB", Read, 1024, 4096},
      {"jump forward", Read, 20000, 77},
      {"on from there", Read, 20077, 1000},
      {"back to the start", Read, 0, 512},
      {"write elsewhere", Write, 100512, 512},
      {"read where that write ended", Read, 100000 + 1024, 512},
      {"write on from that read", Write, 101536, 4096},
      {"read on from that write", Read, 105632, 512},
      {"jump back to where an earlier read ended", Read, 21077, 512},
      {"write in pieces", Write, 120000, 65537},
      {"read on from the pieces", Read, 185537, 1024},
      {"read the pieces back", Read, 120000, 65537},
      {"read over the end", FailingRead, end - 10, 20},
      {"read just before the end", Read, end - 512, 502},
      {"read the written sector back", Read, 100512, 512},
      {"0 bytes, then on from there", Read, 40000, 0},
      {"on from 0 bytes", Read, 40000, 333},
  };
  struct Done {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
    std::string name;
  };
  // Reads are kept and compared after the last step. That works because no later write touches a
  // range already read; a new step has to keep to this, or its earlier neighbour will fail.
  std::vector<Done> reads;
  std::vector<std::uint8_t> expected = ReadWholeFile(path);
  REQUIRE(expected.size() == kSize);
  std::uint8_t seed = 3;
  for (const auto& s : steps) {
    check::Case row(s.name);
    BoxCapture capture;
    if (s.op == Write) {
      const std::vector<std::uint8_t> data = Pattern(s.length, seed += 41);
      CHECK(WriteAt(opened.device, s.offset, data.data(), s.length));
      std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(kBase + s.offset));
    } else {
      std::vector<std::uint8_t> got(s.length, 0xCC);
      CHECK_EQ(s.op == Read, ReadAt(opened.device, s.offset, got.data(), s.length));
      // A failing read is not kept, since its buffer has no defined contents to compare.
      if (s.op == Read) reads.push_back({s.offset, got, s.name});
    }
    CheckBoxes(s.op == FailingRead ? std::vector<ExpectedBox>{{"File read error", false}}
                                   : std::vector<ExpectedBox>{},
               capture.boxes());
    // The second handle reads meanwhile, from a place of its own.
    std::uint8_t scratch[64];
    DWORD got = 0;
    // Moves the second handle to a place unrelated to the step and reads there. Each handle has
    // its own file pointer, so the device's next transfer must not be affected.
    CHECK(SetFilePointer(second, 7, nullptr, FILE_BEGIN) == 7);
    CHECK(ReadFile(second, scratch, sizeof scratch, &got, nullptr) && got == sizeof scratch);
  }
  for (const Done& read : reads) {
    check::Case row(read.name);
    LARGE_INTEGER at;
    // The second handle sees the plain file, so the base offset that the device adds by itself is
    // added here by hand.
    at.QuadPart = static_cast<LONGLONG>(kBase + read.offset);
    std::vector<std::uint8_t> there(read.bytes.size());
    DWORD got = 0;
    CHECK(SetFilePointerEx(second, at, nullptr, FILE_BEGIN));
    CHECK(ReadFile(second, there.data(), static_cast<DWORD>(there.size()), &got, nullptr));
    // ReadFile also succeeds when it meets the end of the file early, so the count is checked
    // separately.
    CHECK_EQ(there.size(), static_cast<std::size_t>(got));
    CHECK_EQ(-1ll, FirstDifference(there, read.bytes));
  }
  CloseHandle(second);
  // The writes landed at their offsets and nowhere else.
  CHECK_EQ(-1ll, FirstDifference(expected, ReadWholeFile(path)));
  opened.Release();
  RemoveFile(path);
}
