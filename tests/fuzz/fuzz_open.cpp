// libFuzzer target: OpenDevice on a hostile image in the fake platform.
//
// The input (fuzz_case.h) picks the file's size, its read-only state, the
// partition dialog's answer and an optional platform fault, and carries the
// image's bytes. Each input runs one open, and the target traps when:
//   - the message boxes differ from the one the cause of a failure calls for
//     (a reference walk of the open over the same bytes predicts it), or any
//     box lacks the caption "Velk" or the owner window;
//   - the refusal record differs from the reason the walk predicts, in its
//     kind or any field, or a successful open leaves one other than None;
//   - a successful open leaves the device in a state the open may not leave:
//     selectedPartition, baseOffset, partitionCount and the partition
//     records, pseudoAspi and the second boot sector kept with it;
//   - the layout, the rows (start, count, type, logical flag, number) and
//     the chain notes of a Sunrise IDE, Nextor or MBR disk differ from what
//     the walk predicts, field by field;
//   - the open reads more than 4,096 bytes at once, more than ten 3-byte
//     probes of a ROM-size image or more than four reads of a MEGA-SCSI one,
//     makes another number of reads than the walk, or writes anything;
//   - a handle stays open after Release or a failed open, or a system text
//     stays unfreed.
// The sanitizers catch everything else.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/image_device.h"
#include "device/messages.h"
#include "fake/fake_platform.h"
#include "fuzz_case.h"
#include "platform/platform.h"
#include "plugin/boundary.h"
#include "plugin/module.h"

namespace {

using velk::fake::Service;
using velk::fake::TransferFault;
namespace fz = velk::fuzzing;

// The same string names the file added to the fake and the path in the request, so the open finds
// the laid image only while both use this constant.
constexpr char kPath[] = "Z:\\fuzz\\image.img";
// The five codes differ from one another, so a box or a record that carries the code of another
// failure is told apart from the right one.
constexpr std::uint32_t kReadError = 30;      // ERROR_READ_FAULT
constexpr std::uint32_t kSeekError = 25;      // ERROR_SEEK
constexpr std::uint32_t kCreateError = 32;    // ERROR_SHARING_VIOLATION
constexpr std::uint32_t kSizeError = 6;       // ERROR_INVALID_HANDLE
constexpr std::uint32_t kDialogError = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
constexpr int kPartitionDialogTemplate = 103;  // MEGA-SCSI
constexpr int kLayoutDialogTemplate = 104;     // Sunrise IDE, Nextor, MBR

// A recognisable non-null value that is only compared, never dereferenced here. The dialog and
// each message box must hand it back unchanged.
velk::Window OwnerWindow() {
  return reinterpret_cast<velk::Window>(static_cast<std::uintptr_t>(0x0BADF00D));
}

// The message is flushed before the trap, because the trap ends the process without the clean-up
// of a normal exit.
[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "fuzz_open: invariant violated: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

void Require(bool condition, const char* what) {
  if (!condition) Violated(what);
}

// --- Laying the input's segments into the fake file ------------------------------------

constexpr std::uint64_t kNowhere = ~0ull;  // a place beyond every file: the segment is dropped

// Where the walk of each chain resumes: the record that the last segment of
// that chain went to. Any other segment may change the chain before it, and
// the walk starts again from the extended entry.
struct ChainCursors {
  // Index 0 is the walk for ChainFirst, index 1 the one for ChainLast.
  bool valid[2] = {false, false};
  // A sector number, not a byte position; ChainFrontier multiplies it by 512.
  std::uint64_t record[2] = {0, 0};
};

// The table of the boot record that an extended entry's chain reaches next
// in the bytes laid so far: the first record without 55 AA, or the last one
// of a chain that has ended. A chain that loops stops at its 300th step.
std::uint64_t ChainFrontier(const velk::fake::SparseFile& file, const std::uint8_t* sector0,
                            bool last, std::uint64_t size, ChainCursors& cursors) {
  const int slot = fz::ExtendedSlot(sector0, last);
  if (slot < 0) return kNowhere;
  const fz::PcEntryFields extended = fz::EntryAt(sector0 + fz::kTableOffset + 16 * slot);
  const int which = last ? 1 : 0;
  // Resuming at the cursor spares a walk from the extended entry for each further segment of a
  // long chain. Without a valid cursor the walk begins at the extended entry's own start, where
  // its first record lies.
  std::uint64_t record = cursors.valid[which] ? cursors.record[which] : extended.start;
  std::uint64_t at = 0;
  for (int step = 0; step < 300; ++step) {
    at = record * 512;
    // The cursor is left as it was on this path, so a chain that points outside the file drops the
    // segment without moving the place to resume from.
    if (at + 512 > size) return kNowhere;
    // The table and 55 AA: the record's last 66 bytes.
    std::uint8_t table[66];
    file.Read(at + fz::kTableOffset, table, sizeof table);
    // The four 16-byte entries fill bytes 0 to 63 of this buffer, so the signature is at 64 and
    // 65. A record without it is where the next segment goes, and that segment can supply the
    // signature and so extend the chain.
    if (table[64] != 0x55 || table[65] != 0xAA) break;
    const fz::PcEntryFields link = fz::EntryAt(table + 16);
    // A link counts from the start of the extended entry, not from the record that holds it: an
    // entry at sector 2048 with a link of 4096 leads to sector 6144. The sum is made in 64 bits so
    // that the test against 0xFFFFFFFF below can see an overflow.
    const std::uint64_t next = extended.start + static_cast<std::uint64_t>(link.start);
    if (!fz::IsExtendedType(link.type) || link.start == 0 || link.start >= extended.count ||
        next > 0xFFFFFFFFu || next == record)
      break;
    record = next;
  }
  cursors.valid[which] = true;
  cursors.record[which] = record;
  return at + fz::kTableOffset;
}

// Returns the byte position for one segment. Sector 0 is read again for each segment because an
// earlier one may have rewritten it, so the order of the segments matters: a root directory is
// placed by the boot fields laid before it.
std::uint64_t PlaceOf(const velk::fake::SparseFile& file, const fz::Segment& segment,
                      std::uint64_t size, ChainCursors& cursors) {
  std::uint8_t sector0[512];
  file.Read(0, sector0, sizeof sector0);
  const fz::BootFields fields = fz::ReadBootFields(sector0);
  const fz::Place place = static_cast<fz::Place>(segment.where);
  if (place != fz::Place::ChainFirst && place != fz::Place::ChainLast) cursors = ChainCursors{};
  switch (place) {
    case fz::Place::Start: return 0;
    case fz::Place::RootDirectory: return fields.RootPosition();
    case fz::Place::Table: {
      std::uint8_t root[4096];
      // The root buffer holds 4,096 bytes, so this relies on RootBytesRead never giving more than
      // that.
      const std::uint32_t n = fields.RootBytesRead();
      file.Read(fields.RootPosition(), root, n);
      const std::uint8_t* entry = fz::FindTableEntry(root, n);
      // With no table entry in the root directory yet, the segment goes to cluster 2, the first
      // data cluster of a FAT volume. The next line raises 0 and 1 to 2 as well, since they have
      // no place in the data area.
      std::uint32_t cluster = entry != nullptr ? fz::Le16(entry + 26) : 2;
      if (cluster < 2) cluster = 2;
      return fz::TablePosition(fields, cluster);
    }
    case fz::Place::SecondBoot: return static_cast<std::uint64_t>(fields.secondBoot) * 512;
    // 180224 is 11 x 16384, or 0x2C000: the first 16 KiB boundary that the ROM probes no longer
    // reach. A boot mark laid here must not be found.
    case fz::Place::PastProbes: return 180224;
    case fz::Place::Tail:
      // The segment ends flush with the file. One as long as the file or longer starts at 0 and is
      // cut by Lay.
      return segment.bytes.size() < size ? size - segment.bytes.size() : 0;
    case fz::Place::ChainFirst:
    case fz::Place::ChainLast:
      return ChainFrontier(file, sector0, place == fz::Place::ChainLast, size, cursors);
    // FirstProbe itself gives 16384, the value after it 32768, and so on in steps of 16 KiB,
    // matching the positions that Rom probes.
    default: return 16384ull * (segment.where - static_cast<int>(fz::Place::FirstProbe) + 1);
  }
}

// Writes the segments in input order, so a later one overwrites an earlier one where they overlap,
// and each is placed by the bytes already laid. The cursors live for this one input only.
void Lay(velk::fake::SparseFile& file, const fz::FuzzCase& c) {
  const std::uint64_t size = c.Size();
  ChainCursors cursors;
  for (const fz::Segment& segment : c.segments) {
    const std::uint64_t at = PlaceOf(file, segment, size, cursors);
    // This also drops kNowhere, which is larger than any size. It keeps the subtraction below from
    // wrapping round.
    if (at >= size) continue;
    const std::uint64_t room = size - at;
    // A segment is cut at the end of the file: 512 bytes placed 100 bytes before the end lay only
    // 100.
    const std::size_t n = segment.bytes.size() < room ? segment.bytes.size()
                                                      : static_cast<std::size_t>(room);
    file.Write(at, segment.bytes.data(), n);
  }
  file.size = size;  // writes never grow the file
}

// --- The faults of the input, keyed into the fake --------------------------------------

int FaultCall(const fz::FuzzCase& c) { return c.faultArg % 5 + 1; }

// Keys the fault to the same call number that Reference computes with FaultCall. The two must stay
// in step, or the walk predicts the failure at another call than the one the fake spoils.
void InstallFaults(const fz::FuzzCase& c) {
  velk::fake::Platform& p = velk::fake::platform();
  switch (c.fault) {
    case fz::FaultKind::ReadFails:
    case fz::FaultKind::ReadFailsNoText:
      p.readFaults[FaultCall(c)] = TransferFault::Failure(kReadError);
      break;
    case fz::FaultKind::ReadShort:
      // One argument gives both the call and the count: 13 hits call 13 % 5 + 1 = 4 and leaves it
      // 13 >> 3 = 1 byte. ReadCounted derives the same two numbers.
      p.readFaults[FaultCall(c)] = TransferFault::Short(c.faultArg >> 3);
      break;
    case fz::FaultKind::SeekFails: p.setFilePointerErrors[FaultCall(c)] = kSeekError; break;
    case fz::FaultKind::CreateFails:
    case fz::FaultKind::CreateFailsNoText:
      // The two attempts fail with different codes, and the walk predicts the second one. An open
      // that reports the first attempt's code is caught.
      p.createFileErrors[1] = velk::fake::kErrorAccessDenied;
      p.createFileErrors[2] = kCreateError;
      break;
    case fz::FaultKind::SizeFails: p.fileSizeAnswer = {0xFFFFFFFFu, 0, kSizeError}; break;
    case fz::FaultKind::FirstCreateFails:
      p.createFileErrors[1] = velk::fake::kErrorAccessDenied;
      break;
    case fz::FaultKind::None: break;
  }
  // Assigned on both outcomes. Without a text the failure shows no box, but the refusal record
  // still has to carry its step, code and position.
  p.formatMessageHasNoText = c.fault == fz::FaultKind::ReadFailsNoText ||
                             c.fault == fz::FaultKind::CreateFailsNoText;
}

// --- The reference walk: what the open must end with ----------------------------------

enum class Ending { Opened, Plain, System, Silent };

struct Expected {
  // Declined relies on this default: it fills only the refusal record and leaves the ending
  // Silent, so a declined dialog must show no box.
  Ending ending = Ending::Silent;
  const char* text = nullptr;  // Plain
  std::uint32_t code = 0;      // System
  bool readOnly = false;
  bool rom = false;
  std::int64_t baseOffset = 0;
  std::int32_t selected = -1;
  std::int32_t partitionCount = 0;
  std::uint8_t pseudoAspi = 0;
  std::uint32_t secondBootSector = 0;  // S when pseudoAspi is 1
  std::vector<velk::PartitionRecord> partitions;  // with type, logical and number
  velk::DiskLayout layout = velk::DiskLayout::None;
  std::vector<velk::ChainNote> notes;
  // Counts include a call that fails, since the counters rise before the fault is tested.
  int reads = 0;  // ReadFile calls of the whole open
  int seeks = 0;  // and SetFilePointer calls
  bool reachesDialog = false;
  velk::Refusal why;  // None unless the open fails
};

// Repeats the open's decisions on the bytes of the fake file and counts the seeks and reads it
// expects, without making any platform call itself, so it uses up none of the installed faults. It
// keeps references to the case and the file, which must outlive it. The counters are not reset, so
// one object serves one Walk.
class Reference {
 public:
  Reference(const fz::FuzzCase& c, const velk::fake::SparseFile& file)
      : c_(c), file_(file), size_(c.Size()) {}

  // WalkOpen returns from many places; the counters are copied here once, so that each of its
  // endings carries them.
  Expected Walk() {
    Expected e = WalkOpen();
    e.reads = readCalls_;
    e.seeks = seekCalls_;
    return e;
  }

  Expected WalkOpen() {
    Expected e;
    const bool noText = c_.fault == fz::FaultKind::ReadFailsNoText ||
                        c_.fault == fz::FaultKind::CreateFailsNoText;
    // Tests run in the order in which the open can fail, and the first that applies decides the
    // record. Opening comes first, then the size query, then what the size selects.
    if (c_.fault == fz::FaultKind::CreateFails || c_.fault == fz::FaultKind::CreateFailsNoText)
      return System(e, velk::OpenStep::OpenFile, kCreateError, 0, noText);
    // When only the first attempt fails, the second one succeeds, and the open must then treat the
    // image as read-only even if the file itself is writable.
    e.readOnly = c_.readOnly || c_.fault == fz::FaultKind::FirstCreateFails;
    if (c_.fault == fz::FaultKind::SizeFails)
      return System(e, velk::OpenStep::FileSize, kSizeError, 0, noText);

    const std::uint64_t size = size_;
    // Only these four exact sizes take the ROM path. 1,048,576 is caught here, before the
    // comparison below, so the smallest hard-disk image has 1,048,577 bytes, and a size such as
    // 131,073 is refused as wrong.
    if (size == 131072 || size == 262144 || size == 524288 || size == 1048576) {
      e.rom = true;
      return Rom(e, noText);
    }
    if (size < 1048576)
      return Plain(e, velk::messages::kWrongFileSize, velk::RefusalKind::WrongFileSize, size);
    return MegaScsi(e, noText);
  }

  // The row the dialog picks, or -1 when it cannot pick one.
  static std::int32_t Row(const fz::FuzzCase& c, std::int32_t count) {
    // The walk and the dialog callback both choose through this function, so they agree on the
    // row. The count is tested first to avoid a modulo by zero; row 10 of 4 partitions gives 2.
    return count > 0 ? c.row % count : -1;
  }

 private:
  // A failed platform call: its text in a box (none without a text), its
  // step, code and position in the record.
  Expected& System(Expected& e, velk::OpenStep step, std::uint32_t code, std::uint64_t position,
                   bool noText) {
    // A missing text changes only the box, not the record filled below.
    e.ending = noText ? Ending::Silent : Ending::System;
    e.code = code;
    e.why = velk::Refusal{};
    e.why.kind = velk::RefusalKind::SystemError;
    e.why.step = step;
    e.why.code = code;
    e.why.position = position;
    return e;
  }
  // Unlike System, this does not clear the record first. Callers set position, asked or found
  // beforehand, and those values must survive.
  Expected& Plain(Expected& e, const char* text, velk::RefusalKind kind, std::uint64_t value) {
    e.ending = Ending::Plain;
    e.text = text;
    e.why.kind = kind;
    e.why.value = value;
    return e;
  }
  Expected& NotFound(Expected& e, velk::RefusalKind kind, std::uint64_t value = 0) {
    return Plain(e, velk::messages::kNotFoundBoot, kind, value);
  }
  // A run of the open that the file held only in part.
  Expected& Outside(Expected& e, velk::RefusalKind kind, std::uint64_t position,
                    std::uint32_t asked, std::uint32_t got) {
    e.why.position = position;
    e.why.asked = asked;
    return NotFound(e, kind, got);
  }
  // The ending is not touched, so no box is expected. The dialog's raw result, such as 0, 3 or
  // 1000, goes into the record.
  Expected& Declined(Expected& e, std::uint64_t result) {
    e.why.kind = velk::RefusalKind::DialogDeclined;
    e.why.value = result;
    return e;
  }

  // One SetFilePointer of the open; false when the input's fault hits it.
  bool SeekCounted() {
    // Raised before the comparison, so calls are numbered from 1 like the keys in InstallFaults.
    ++seekCalls_;
    return !(c_.fault == fz::FaultKind::SeekFails && seekCalls_ == FaultCall(c_));
  }
  // One ReadFile: false when it fails; *got the count the fake delivers.
  bool ReadCounted(std::uint64_t position, std::uint32_t count, std::uint8_t* out,
                   std::uint32_t* got) {
    ++readCalls_;
    std::uint32_t limit = count;
    if (readCalls_ == FaultCall(c_)) {
      if (c_.fault == fz::FaultKind::ReadFails || c_.fault == fz::FaultKind::ReadFailsNoText)
        return false;
      // A short-read fault can only lower the count. Argument 40 hits the first read with a limit
      // of 5, which leaves a 3-byte probe whole but cuts a 512-byte sector.
      if (c_.fault == fz::FaultKind::ReadShort && limit > static_cast<std::uint32_t>(c_.faultArg >> 3))
        limit = c_.faultArg >> 3;
    }
    // Reading at or past the end succeeds with 0 bytes, as ReadFile does. A 512-byte read that
    // starts 400 bytes before the end delivers 400.
    const std::uint64_t available = position < size_ ? size_ - position : 0;
    *got = limit < available ? limit : static_cast<std::uint32_t>(available);
    // Only the delivered bytes are written. The rest of the caller's buffer keeps what an earlier
    // read left there, so callers must check the count before using the content.
    file_.Read(position, out, *got);
    return true;
  }

  Expected& Rom(Expected& e, bool noText) {
    const velk::OpenStep step = velk::OpenStep::RomProbe;
    std::uint64_t probes = 0;  // those that read all three bytes
    // The last probe is at 163840, which makes ten at most. A 131,072-byte image has room for
    // seven, at 16384 to 114688; the eighth, at 131072, reads nothing and ends the walk as
    // RomFileEnded with a value of 7.
    for (std::uint32_t p = 16384; p < 0x2C000; p += 16384) {
      if (!SeekCounted()) return System(e, step, kSeekError, p, noText);
      std::uint8_t mark[3];
      std::uint32_t got = 0;
      if (!ReadCounted(p, 3, mark, &got)) return System(e, step, kReadError, p, noText);
      if (got < 3) {
        // Set before NotFound, which adds kind and value and keeps the position.
        e.why.position = p;
        return NotFound(e, velk::RefusalKind::RomFileEnded, probes);
      }
      ++probes;
      if (mark[0] == 0xEB && mark[1] == 0xFE && mark[2] == 0x90) {
        // The first mark wins, and no later boundary is read, so the read count shows whether the
        // open stopped here too.
        e.ending = Ending::Opened;
        e.baseOffset = p;
        e.selected = -1;
        return e;
      }
    }
    return NotFound(e, velk::RefusalKind::NoRomBootMark, probes);
  }

  // Handles all hard-disk images: sector 0 either names MEGASCSI or is handed to the PC-style
  // rules. The MEGA-SCSI path makes at most four seek and read pairs: sector 0, root directory,
  // partition table, second boot sector. A fault keyed to the fifth call therefore never strikes
  // there.
  Expected& MegaScsi(Expected& e, bool noText) {
    std::uint8_t buffer[4096];
    std::uint32_t got = 0;
    using velk::OpenStep;
    using velk::RefusalKind;
    if (!SeekCounted()) return System(e, OpenStep::BootSector, kSeekError, 0, noText);
    if (!ReadCounted(0, 512, buffer, &got))
      return System(e, OpenStep::BootSector, kReadError, 0, noText);
    if (got < 512) return NotFound(e, RefusalKind::ShortBootSector, got);
    // The OEM name lies at byte 3, after the jump instruction.
    if (std::memcmp(buffer + 3, "MEGASCSI", 8) != 0) {
      e.layout = PcLayout(buffer);
      if (e.layout != velk::DiskLayout::None) return PcTable(e, buffer, noText);
      // NoTable fills in kind, value and found. The kind and value are passed back through
      // NotFound, which would otherwise overwrite them, and which adds the text of the box.
      NoTable(e, buffer);
      return NotFound(e, e.why.kind, e.why.value);
    }
    // Set before the field checks, because CheckTransfers picks its limits by the layout even when
    // the open is refused further on.
    e.layout = velk::DiskLayout::MegaScsi;
    // The order of these checks is part of the prediction: with several bad fields the record must
    // name the first one tested.
    if (fz::Le16(buffer + 11) != 512)
      return NotFound(e, RefusalKind::BytesPerSector, fz::Le16(buffer + 11));
    if (buffer[16] == 0) return NotFound(e, RefusalKind::NoFats);
    // Sixteen entries of 32 bytes fill one 512-byte sector, so fewer would not make up a whole
    // root sector.
    if (fz::Le16(buffer + 17) < 16)
      return NotFound(e, RefusalKind::FewRootEntries, fz::Le16(buffer + 17));
    if (fz::Le16(buffer + 22) == 0) return NotFound(e, RefusalKind::NoSectorsPerFat);
    // Must be taken out now, since the next read reuses the same buffer.
    const fz::BootFields fields = fz::ReadBootFields(buffer);

    const std::uint32_t n = fields.RootBytesRead();
    const std::uint64_t root = fields.RootPosition();
    if (!SeekCounted()) return System(e, OpenStep::RootDirectory, kSeekError, root, noText);
    if (!ReadCounted(root, n, buffer, &got))
      return System(e, OpenStep::RootDirectory, kReadError, root, noText);
    if (got < n) return Outside(e, RefusalKind::RootOutsideFile, root, n, got);
    const std::uint8_t* entry = fz::FindTableEntry(buffer, n);
    // The value is the number of 32-byte entries searched: 128 for a read of 4,096 bytes.
    if (entry == nullptr) return NotFound(e, RefusalKind::NoTableEntry, n / 32);
    // The entry points into the buffer, so its cluster here and its size below must be read before
    // the partition table overwrites them.
    const std::uint32_t cluster = fz::Le16(entry + 26);
    if (cluster < 2) return NotFound(e, RefusalKind::TableCluster, cluster);
    const std::uint32_t declared = fz::Le32(entry + 28);
    // The cap bounds both the read and the rows: 4,096 / 16 gives at most 256 partitions.
    const std::uint32_t t = declared < 4096 ? declared : 4096;

    const std::uint64_t table = fz::TablePosition(fields, cluster);
    if (!SeekCounted()) return System(e, OpenStep::PartitionTable, kSeekError, table, noText);
    if (!ReadCounted(table, t, buffer, &got))
      return System(e, OpenStep::PartitionTable, kReadError, table, noText);
    if (got < t) return Outside(e, RefusalKind::TableOutsideFile, table, t, got);
    // An incomplete last record is ignored: 100 bytes give 6 rows. A declared size of 0 is no
    // failure here; it gives no rows and still reaches the dialog, where nothing can be chosen.
    e.partitionCount = static_cast<std::int32_t>(t / 16);
    // Each 16-byte record holds its start in three big-endian bytes at 2 and its count in three at
    // 5. Type, logical flag and number keep their defaults for this layout.
    for (std::uint32_t j = 0; j < t / 16; ++j)
      e.partitions.push_back({fz::Be24(buffer + 16 * j + 2), fz::Be24(buffer + 16 * j + 5)});

    if (fields.secondBoot != 0) {
      // Only the 8 bytes of the OEM name are read, hence the position 3 bytes into the sector.
      const std::uint64_t at = static_cast<std::uint64_t>(fields.secondBoot) * 512 + 3;
      if (!SeekCounted()) return System(e, OpenStep::SecondBootSector, kSeekError, at, noText);
      if (!ReadCounted(at, 8, buffer, &got))
        return System(e, OpenStep::SecondBootSector, kReadError, at, noText);
      // A short read is not an error here, unlike in the reads before it: it means only that there
      // is no second boot sector to note.
      e.pseudoAspi = got == 8 && std::memcmp(buffer, "MEGASCSI", 8) == 0 ? 1 : 0;
      if (e.pseudoAspi != 0) e.secondBootSector = fields.secondBoot;
    }

    return Dialog(e, noText);
  }

  // Which PC-style table sector 0 holds, by the rules in their order.
  static velk::DiskLayout PcLayout(const std::uint8_t* s) {
    // Tested first and without asking for 55 AA, so a Sunrise disk is recognised even if its
    // sector 0 has no signature.
    if (std::memcmp(s, "\xEB\xFE\x90MSX_IDE ", 11) == 0) return velk::DiskLayout::SunriseIde;
    const fz::PcEntryFields first = fz::EntryAt(s + fz::kTableOffset);
    // The name alone is not enough. A sector with it but whose first entry is empty or does not
    // start at sector 1 falls through to the MBR rules.
    if (std::memcmp(s, "\xEB\xFE\x90NEXTOR20", 11) == 0 && fz::HasSignature(s) &&
        first.type != 0 && first.start == 1)
      return velk::DiskLayout::Nextor;
    if (!fz::HasSignature(s)) return velk::DiskLayout::None;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      const fz::PcEntryFields e = fz::EntryAt(s + fz::kTableOffset + 16 * k);
      // One bad boot flag rejects the whole table, even in an empty slot. That is why the loop
      // does not stop at the first usable entry: a later slot can still rule the table out.
      if (e.boot != 0 && e.boot != 0x80) return velk::DiskLayout::None;
      if (IsFatOrExtended(e.type)) any = any || (e.start != 0 && e.count != 0);
    }
    return any ? velk::DiskLayout::Mbr : velk::DiskLayout::None;
  }

  // Decides only whether a table is accepted. Once it is, PcTable lists other types too: type 07
  // beside a 06 gets a row, while a disk with 07 alone is refused.
  static bool IsFatOrExtended(std::uint8_t type) {
    switch (type) {
      case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: case 0xEF:
      case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:
      case 0x05: case 0x0F:
        return true;
      default: return false;
    }
  }

  // The refusal of a sector 0 that holds no table: an MBR of other types
  // names them (a GPT disk by its protective entry), anything else its OEM name.
  static void NoTable(Expected& e, const std::uint8_t* s) {
    // The fallback answer, which stands when one of the early returns below is taken: no
    // signature, a bad boot flag or no entry in use.
    e.why.kind = velk::RefusalKind::OemName;
    std::memcpy(e.why.found, s + 3, 8);
    if (!fz::HasSignature(s)) return;
    std::vector<std::uint8_t> types;
    for (int k = 0; k < 4; ++k) {
      const fz::PcEntryFields p = fz::EntryAt(s + fz::kTableOffset + 16 * k);
      if (p.boot != 0 && p.boot != 0x80) return;
      if (p.type != 0 && p.start != 0 && p.count != 0) types.push_back(p.type);
    }
    if (types.empty()) return;
    // Clears the OEM name from found, which the type bytes are about to use or, for a GPT disk,
    // which must stay empty.
    e.why = velk::Refusal{};
    if (std::find(types.begin(), types.end(), 0xEE) != types.end()) {
      e.why.kind = velk::RefusalKind::GptDisk;
      return;
    }
    // Two entries of types 83 and 82 give a value of 2 and found beginning with 83 82, in slot
    // order.
    e.why.kind = velk::RefusalKind::NoFatPartitions;
    e.why.value = types.size();
    std::copy(types.begin(), types.end(), e.why.found);
  }

  void AddRow(Expected& e, std::uint32_t start, std::uint32_t count, std::uint8_t type,
              bool logical, int number) {
    velk::PartitionRecord r{start, count};
    r.type = type;
    r.logical = logical ? 1 : 0;
    r.number = static_cast<std::uint16_t>(number);
    e.partitions.push_back(r);
  }

  Expected& PcTable(Expected& e, const std::uint8_t* buffer, bool noText) {
    std::uint8_t s0[512];
    std::memcpy(s0, buffer, sizeof s0);
    if (e.layout == velk::DiskLayout::SunriseIde) {
      // Partition n's slot lies at 14 + (31 - n) x 16.
      for (int n = 1; n <= 31; ++n) {
        const fz::PcEntryFields slot = fz::EntryAt(s0 + 14 + (31 - n) * 16);
        if (slot.start != 0) AddRow(e, slot.start, slot.count, slot.type, false, n);
      }
    } else {
      // Primary partitions are listed in a pass of their own, so they precede the logical ones
      // wherever the extended entry stands. The number is the slot's, with gaps kept.
      for (int k = 0; k < 4; ++k) {
        const fz::PcEntryFields p = fz::EntryAt(s0 + fz::kTableOffset + 16 * k);
        if (p.type != 0 && p.count != 0 && !fz::IsExtendedType(p.type))
          AddRow(e, p.start, p.count, p.type, false, k + 1);
      }
      // Shared by the chains of all extended entries, as is the logical number. A second chain
      // that runs into a record of the first ends as EbrRepeated, and the limit of 256 records
      // holds for the disk as a whole.
      std::vector<std::uint64_t> recordsRead;
      int logicalNumber = 5;
      for (int k = 0; k < 4; ++k) {
        const fz::PcEntryFields x = fz::EntryAt(s0 + fz::kTableOffset + 16 * k);
        if (x.type == 0 || x.count == 0 || !fz::IsExtendedType(x.type)) continue;
        velk::ChainNote note;
        note.slot = static_cast<std::uint8_t>(k);
        std::uint64_t record = x.start;
        while (true) {
          // Noted before the tests, so a chain that stops names the record it could not use.
          note.sector = static_cast<std::uint32_t>(record);
          // The repeat, limit and size tests come before the seek, so a chain that ends by one of
          // them adds neither a seek nor a read to the counts.
          if (std::find(recordsRead.begin(), recordsRead.end(), record) != recordsRead.end()) {
            note.end = velk::ChainEnd::EbrRepeated;
            break;
          }
          // Checked before each record, and a record adds at most one row, so the list never
          // passes 256 rows, primary ones included.
          if (e.partitions.size() >= 256 || recordsRead.size() >= 256) {
            note.end = velk::ChainEnd::RowLimit;
            break;
          }
          const std::uint64_t at = record * 512;
          if (at + 512 > size_) {
            note.end = velk::ChainEnd::EbrOutsideFile;
            break;
          }
          std::uint8_t ebr[512];
          std::uint32_t got = 0;
          if (!SeekCounted())
            return System(e, velk::OpenStep::ExtendedBootRecord, kSeekError, at, noText);
          if (!ReadCounted(at, 512, ebr, &got))
            return System(e, velk::OpenStep::ExtendedBootRecord, kReadError, at, noText);
          recordsRead.push_back(record);
          // The size test above has already passed, so only a short-read fault leads here. The
          // record then counts as read for the disk but not in the note.
          if (got < 512) {
            note.end = velk::ChainEnd::EbrOutsideFile;
            break;
          }
          if (!fz::HasSignature(ebr)) {
            note.end = velk::ChainEnd::EbrNoSignature;
            break;
          }
          ++note.recordsRead;
          const fz::PcEntryFields part = fz::EntryAt(ebr + fz::kTableOffset);
          // An empty first entry does not end the chain; its link is still followed.
          if (part.type != 0 && part.count != 0) {
            // A logical partition counts from its own boot record, while the link below counts
            // from the extended entry. With the entry at 2048, a link of 4096 and a start of 63,
            // the second logical partition begins at 6144 + 63 = 6207.
            if (record + part.start > 0xFFFFFFFFu) {
              note.end = velk::ChainEnd::StartTooLarge;
              break;
            }
            AddRow(e, static_cast<std::uint32_t>(record + part.start), part.count, part.type,
                   true, logicalNumber++);
          }
          const fz::PcEntryFields link = fz::EntryAt(ebr + fz::kTableOffset + 16);
          // The ordinary end of a chain: note.end stays None and no note is kept.
          if (!fz::IsExtendedType(link.type) || link.start == 0) break;
          // An extended entry of 1,000 sectors allows links up to 999.
          if (link.start >= x.count) {
            note.end = velk::ChainEnd::LinkOutside;
            break;
          }
          if (static_cast<std::uint64_t>(x.start) + link.start > 0xFFFFFFFFu) {
            note.end = velk::ChainEnd::StartTooLarge;
            break;
          }
          record = static_cast<std::uint64_t>(x.start) + link.start;
        }
        if (note.end != velk::ChainEnd::None) e.notes.push_back(note);
      }
      // Nextor numbers follow the row order without gaps: primaries in slots 1 and 3 and one
      // logical partition, numbered 1, 3 and 5 until now, become 1, 2 and 3.
      if (e.layout == velk::DiskLayout::Nextor)
        for (std::size_t i = 0; i < e.partitions.size(); ++i)
          e.partitions[i].number = static_cast<std::uint16_t>(i + 1);
    }
    e.partitionCount = static_cast<std::int32_t>(e.partitions.size());
    return Dialog(e, noText);
  }

  // The dialog and its answer, for every hard-disk layout.
  Expected& Dialog(Expected& e, bool noText) {
    using velk::OpenStep;
    // Set before the answer is looked at: the dialog must appear once even when it then fails or
    // is cancelled.
    e.reachesDialog = true;
    const std::int32_t row = Row(c_, e.partitionCount);
    switch (c_.answer) {
      case fz::DialogAnswer::Choose:
      case fz::DialogAnswer::Choose2:
      case fz::DialogAnswer::Choose3:
        if (row < 0) return Declined(e, 2);  // nothing to pick: the person cancels
        e.ending = Ending::Opened;
        e.selected = row;
        // Widened before the multiplication, because sector 8,388,608 already lies at 4 GiB,
        // beyond 32 bits.
        e.baseOffset = static_cast<std::int64_t>(e.partitions[row].startSector) * 512;
        return e;
      case fz::DialogAnswer::Fail: return System(e, OpenStep::Dialog, kDialogError, 0, noText);
      case fz::DialogAnswer::Cancel: return Declined(e, 2);
      case fz::DialogAnswer::Zero: return Declined(e, 0);
      case fz::DialogAnswer::Three: return Declined(e, 3);
      case fz::DialogAnswer::Large: return Declined(e, 1000);
    }
    return e;
  }

  const fz::FuzzCase& c_;
  const velk::fake::SparseFile& file_;
  std::uint64_t size_;
  int seekCalls_ = 0;
  int readCalls_ = 0;
};

// --- The partition dialog, answered from the input ----------------------------------

struct DialogState {
  // Both pointers refer to locals of the running LLVMFuzzerTestOneInput and are valid only until
  // it returns. They must be set before the open, which calls AnswerDialog.
  const fz::FuzzCase* c = nullptr;
  const Expected* expected = nullptr;
};
DialogState g_dialog;

// Runs in the middle of the open, when the fake shows the dialog. It checks what the device holds
// at that moment, then gives the input's answer; the walk's Dialog must predict the outcome of the
// same answer.
std::intptr_t AnswerDialog(const velk::fake::DialogCall& call) {
  const fz::FuzzCase& c = *g_dialog.c;
  const Expected& e = *g_dialog.expected;
  Require(e.reachesDialog, "the dialog was shown although the open should have ended before it");
  Require(call.module == velk::moduleHandle, "dialog not loaded from the module's resources");
  Require(call.owner == OwnerWindow(), "dialog not owned by the host's window");
  Require(call.procedure != nullptr, "dialog has no procedure");
  auto* device = reinterpret_cast<velk::ImageDevice*>(call.param);
  Require(device != nullptr, "dialog got no device");
  Require(call.templateId == (device->layout == velk::DiskLayout::MegaScsi
                                  ? kPartitionDialogTemplate
                                  : kLayoutDialogTemplate),
          "dialog template is not 103 for MEGA-SCSI, 104 for the other layouts");
  // What the dialog shows must already be in place.
  Require(device->partitionCount == e.partitionCount, "partitionCount at the dialog");
  Require(device->partitionCount >= 0 && device->partitionCount <= velk::kMaxPartitions,
          "partitionCount outside 0..256");
  Require(device->layout == e.layout, "layout at the dialog differs from the walk's");
  for (std::int32_t j = 0; j < device->partitionCount; ++j) {
    const velk::PartitionRecord& got = device->partitions[j];
    const velk::PartitionRecord& want = e.partitions[j];
    Require(got.startSector == want.startSector && got.sectorCount == want.sectorCount,
            "partition record differs from the table's bytes");
    Require(got.type == want.type, "partition type differs from the walk's");
    Require(got.logical == want.logical, "logical flag differs from the walk's");
    Require(got.number == want.number, "partition number differs from the walk's");
  }
  Require(device->chainNoteCount == e.notes.size(), "chain notes differ in number");
  for (std::size_t i = 0; i < e.notes.size() && i < velk::kMaxChainNotes; ++i) {
    const velk::ChainNote& got = device->chainNotes[i];
    const velk::ChainNote& want = e.notes[i];
    Require(got.end == want.end, "a chain ended for another reason than the walk's");
    Require(got.slot == want.slot, "a chain note names another extended entry");
    Require(got.sector == want.sector, "a chain note names another sector");
    Require(got.recordsRead == want.recordsRead, "a chain note counts other records");
  }
  Require(device->pseudoAspi == e.pseudoAspi, "pseudoAspi at the dialog");
  Require(device->secondBootSector == e.secondBootSector, "secondBootSector at the dialog");
  Require(device->fileSize == static_cast<std::int64_t>(c.Size()), "fileSize at the dialog");
  // The offset depends on the chosen row, so a value here would mean that the open set it too
  // early.
  Require(device->baseOffset == 0, "baseOffset set before the choice");
  Require(velk::fake::platform().boxes.empty(), "a message box before the dialog");

  switch (c.answer) {
    case fz::DialogAnswer::Choose:
    case fz::DialogAnswer::Choose2:
    case fz::DialogAnswer::Choose3: {
      const std::int32_t row = Reference::Row(c, device->partitionCount);
      // With no rows the answer turns into a cancel, which the walk predicts as Declined with 2.
      if (row < 0) return 2;
      device->selectedPartition = row;  // as the real dialog does on OK
      return 1;
    }
    case fz::DialogAnswer::Cancel: return 2;
    case fz::DialogAnswer::Fail:
      // A result of -1 stands for a dialog that could not be shown. The error code is set first,
      // as the open must report it.
      velk::fake::platform().SetLastError(kDialogError);
      return -1;
    case fz::DialogAnswer::Zero: return 0;
    case fz::DialogAnswer::Three: return 3;
    case fz::DialogAnswer::Large: return 1000;
  }
  return 2;
}

// --- The checks after the open ---------------------------------------------------------

void CheckBoxes(const Expected& e) {
  const auto& boxes = velk::fake::platform().boxes;
  for (const velk::fake::Box& box : boxes) {
    Require(box.caption == velk::messages::kCaption, "box caption is not Velk");
    Require(box.owner == OwnerWindow(), "box not owned by the host's window");
  }
  switch (e.ending) {
    case Ending::Opened:
      // A read-only open succeeds but still owes one notice, so success alone does not mean that
      // no box was shown.
      if (e.readOnly) {
        Require(boxes.size() == 1 && boxes[0].text == velk::messages::kOpenReadOnly &&
                    boxes[0].type == velk::platform::kMbOk,
                "read-only open without exactly one read-only notice");
      } else {
        Require(boxes.empty(), "a box after a successful open");
      }
      break;
    case Ending::Plain:
      Require(boxes.size() == 1, "a failure with a fixed text did not show exactly one box");
      Require(boxes[0].text == e.text, "wrong fixed text for the failure");
      Require(boxes[0].type == velk::platform::kMbOk, "fixed text not in a plain OK box");
      break;
    case Ending::System:
      Require(boxes.size() == 1, "a system failure did not show exactly one box");
      // Comparing the text of the exact code also catches an error code that was replaced between
      // the failing call and the box.
      Require(boxes[0].text == velk::fake::Platform::SystemText(e.code),
              "system box shows the text of another error");
      Require(boxes[0].type == velk::platform::kMbIconError, "system text without the error icon");
      break;
    case Ending::Silent: Require(boxes.empty(), "a box where none belongs"); break;
  }
}

// The record must be the predicted one, field by field.
void CheckRefusal(const velk::Refusal& got, const velk::Refusal& want) {
  Require(got.kind == want.kind, "refusal of another kind than the walk's");
  Require(got.step == want.step, "refusal names another step");
  Require(got.code == want.code, "refusal carries another error code");
  Require(got.value == want.value, "refusal carries another value");
  Require(got.position == want.position, "refusal carries another position");
  Require(got.asked == want.asked, "refusal carries another count asked");
  Require(std::memcmp(got.found, want.found, sizeof got.found) == 0,
          "refusal carries other bytes found");
}

void CheckTransfers(const Expected& e) {
  const auto reads = velk::fake::platform().CallsOf(Service::ReadFile);
  // Holds for each layout; the branches below are stricter. An open that ended before its first
  // read has no entries and passes them.
  for (const velk::fake::Call& read : reads)
    Require(read.count <= static_cast<std::uint32_t>(velk::kWorkBufferSize),
            "a read larger than workBuffer");
  if (e.rom) {
    Require(reads.size() <= 10, "more than ten probes of a ROM-size image");
    for (const velk::fake::Call& read : reads) Require(read.count == 3, "a ROM probe not of 3 bytes");
  } else if (e.layout == velk::DiskLayout::MegaScsi) {
    Require(reads.size() <= 4, "more than four reads of a MEGA-SCSI image");
  } else {
    // Sector 0 and one read per boot record, at most 256 of them.
    Require(reads.size() <= 257, "more reads than sector 0 and 256 boot records");
    for (const velk::fake::Call& read : reads) Require(read.count == 512, "a read not of a sector");
  }
  // The limits above are fixed ceilings, while this is the exact count for these bytes. A skipped
  // or repeated read is caught even when it stays within the limit.
  Require(reads.size() == static_cast<std::size_t>(e.reads), "another number of reads than the walk");
  Require(velk::fake::platform().CountOf(Service::SetFilePointer) == e.seeks,
          "another number of positionings than the walk");
  Require(velk::fake::platform().CountOf(Service::WriteFile) == 0, "the open wrote to the file");
}

void CheckOpened(velk::ImageDevice* device, const Expected& e) {
  Require(device->file != nullptr, "an open device without a file");
  Require(device->readOnly == (e.readOnly ? 1 : 0), "readOnly differs from how the file opened");
  Require(device->partitionCount >= 0 && device->partitionCount <= velk::kMaxPartitions,
          "partitionCount outside 0..256");
  Require(device->baseOffset >= 0, "negative baseOffset");
  Require(device->baseOffset == e.baseOffset, "baseOffset is not the located volume's start");
  Require(device->layout == e.layout, "layout differs from the walk's");
  if (e.rom) {
    Require(device->selectedPartition == -1, "ROM-size image with a selected partition");
    // 163840 is 10 x 16384, the last boundary probed.
    Require(device->baseOffset % 16384 == 0 && device->baseOffset >= 16384 &&
                device->baseOffset <= 163840,
            "ROM volume off the 16 KiB boundaries");
    Require(device->fileSize == 0 && device->partitionCount == 0, "ROM image with MEGA-SCSI fields");
  } else {
    // Must hold before the selected row is used as an index below.
    Require(device->selectedPartition >= 0 && device->selectedPartition < device->partitionCount,
            "selectedPartition outside the partition list");
    Require(device->selectedPartition == e.selected, "selectedPartition is not the chosen row");
    Require(device->baseOffset ==
                static_cast<std::int64_t>(device->partitions[device->selectedPartition].startSector) *
                    512,
            "baseOffset is not startSector x 512");
  }
  // The name is built from the fields just checked; it must fit and end.
  const char* name = device->GetDeviceName();
  Require(name != nullptr && std::strlen(name) < static_cast<std::size_t>(velk::kWorkBufferSize),
          "device name does not end within workBuffer");
}

}  // namespace

// Runs one case: reset the fake, lay the image, install the fault, predict, open, compare. The
// prediction has to be ready before the open starts, because the dialog callback compares against
// it while the open is still running.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Too short to hold the header, so there is nothing to decode.
  if (size < fz::kHeaderSize) return 0;
  const fz::FuzzCase c = fz::Decode(data, size);

  velk::fake::Platform& p = velk::fake::platform();
  // The fake platform is shared between inputs; without the reset, files, faults and recorded
  // calls of the previous input would count in this one.
  p.Reset();
  velk::fake::SparseFile& file = p.AddFile(kPath, c.Size(), c.readOnly);
  Lay(file, c);
  InstallFaults(c);

  Reference reference(c, file);
  const Expected expected = reference.Walk();
  g_dialog = {&c, &expected};
  p.dialog = AnswerDialog;
  p.lastError = 0;

  velk::DeviceOpenRequest request{velk::kInterfaceVersion, OwnerWindow(), kPath};
  // Three marker values: a successful open must replace them with 1, 0, 0, and a failed one must
  // leave them as they are.
  velk::DeviceOpenReply reply{7, 8, 9};
  // A record that the open must overwrite whatever it ends with.
  velk::Refusal why;
  why.kind = velk::RefusalKind::NoFats;
  why.value = 0xDEAD;
  velk::ImageDevice* device = velk::OpenDeviceExplained(&request, &reply, &why);
  CheckRefusal(why, expected.why);

  CheckBoxes(expected);
  CheckTransfers(expected);
  Require(p.dialogs.size() == (expected.reachesDialog ? 1u : 0u),
          "the dialog was shown a wrong number of times");
  if (expected.ending == Ending::Opened) {
    Require(device != nullptr, "the open failed where it should succeed");
    Require(why.kind == velk::RefusalKind::None, "a successful open left a refusal");
    Require(reply.field1 == 1 && reply.field2 == 0 && reply.field3 == 0, "reply not 1, 0, 0");
    CheckOpened(device, expected);
    // Comes after the last look at the device and before the handle checks, which expect the file
    // to be closed by now.
    device->Release();
  } else {
    Require(device == nullptr, "the open succeeded where it should fail");
    Require(reply.field1 == 7 && reply.field2 == 8 && reply.field3 == 9,
            "reply written after a failure");
  }
  Require(p.OpenHandleCount() == 0, "a file handle left open");
  // Counts only the create calls that gave a handle, so a refused first attempt is left out. After
  // a failed create the number is 0, and no close may have happened either.
  int opened = 0;
  for (const velk::fake::Call& call : p.CallsOf(Service::CreateFileA))
    if (call.handle != nullptr) ++opened;
  Require(opened <= 1, "the image was opened more than once");
  Require(p.CountOf(Service::CloseHandle) == opened, "the file was not closed exactly once");
  Require(p.outstandingTexts == 0, "a FormatMessageA text left unfreed");
  return 0;
}
