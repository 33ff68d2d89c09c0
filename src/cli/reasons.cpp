// The reason of a refused image in words, from the open procedure's record.
#include "cli/reasons.h"

#include "cli/format.h"
#include "cli/host/system_text.h"
#include "cli/texts.h"

namespace velk::cli {

namespace {

using ull = unsigned long long;

// Turns the record of a refused open into a text for the user. The overload with two records takes
// the floppy's explanation when that one holds a fault, and the general one otherwise. The general
// one picks a text by kind and fills in the record's numbers, adding the step and the system's own
// words for a system error. The floppy one builds its text from the inside out: the boot sector's
// complaint, then the fault, then the sentence with the file's size. No state is kept between
// calls.
const char* StepText(OpenStep step) {
  switch (step) {
    case OpenStep::OpenFile: return texts::kStepOpenFile;
    case OpenStep::FileSize: return texts::kStepFileSize;
    case OpenStep::RomProbe: return texts::kStepRomProbe;
    case OpenStep::BootSector: return texts::kStepBootSector;
    case OpenStep::RootDirectory: return texts::kStepRootDirectory;
    case OpenStep::PartitionTable: return texts::kStepPartitionTable;
    case OpenStep::SecondBootSector: return texts::kStepSecondBootSector;
    case OpenStep::ExtendedBootRecord: return texts::kStepExtendedBootRecord;
    case OpenStep::Dialog: return texts::kStepDialog;
  }
  // Reached only by a value that is none of the steps above.
  return texts::kStepOpenFile;
}

// The steps that move to a position of the file before they read.
bool HasPosition(OpenStep step) {
  // A new step that moves within the file has to be listed here, or its system error is reported
  // without the position.
  switch (step) {
    case OpenStep::RomProbe:
    case OpenStep::RootDirectory:
    case OpenStep::PartitionTable:
    case OpenStep::SecondBootSector:
    case OpenStep::ExtendedBootRecord:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ShowBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    // Escaping the backslash too keeps a real one apart from the start of an escape. The bytes 41
    // 22 00 come out as A\x22\x00.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\')
      text += static_cast<char>(b);
    else
      text += Format("\\x%02X", b);
  }
  return text;
}

std::string ExplainRefusal(const Refusal& why) {
  // What value means depends on the kind: most texts print it as a number, but for NoFatPartitions
  // it counts the bytes to list from found.
  const ull value = why.value;
  const ull position = why.position;
  switch (why.kind) {
    case RefusalKind::None: return texts::kReasonNone;
    case RefusalKind::PathTooLong: return Format(texts::kReasonPathTooLong, value);
    case RefusalKind::SystemError: {
      const std::string text = SystemText(why.code);
      // The position goes into the text only for steps that moved to one; for the others the text
      // names just the step and the error.
      if (HasPosition(why.step))
        return Format(texts::kReasonSystemAt, StepText(why.step), position, text.c_str());
      return Format(texts::kReasonSystem, StepText(why.step), text.c_str());
    }
    case RefusalKind::WrongFileSize: return Format(texts::kReasonWrongFileSize, value);
    case RefusalKind::NoRomBootMark: return Format(texts::kReasonNoRomBootMark, value);
    case RefusalKind::RomFileEnded: return Format(texts::kReasonRomFileEnded, position, value);
    case RefusalKind::ShortBootSector: return Format(texts::kReasonShortBootSector, value);
    case RefusalKind::OemName:
      // The size of the array sets the length, not a terminating zero, so zero bytes in the name
      // show as \x00.
      return Format(texts::kReasonOemName, ShowBytes(why.found, sizeof why.found).c_str());
    case RefusalKind::BytesPerSector: return Format(texts::kReasonBytesPerSector, value);
    case RefusalKind::NoFats: return texts::kReasonNoFats;
    case RefusalKind::FewRootEntries: return Format(texts::kReasonFewRootEntries, value);
    case RefusalKind::NoSectorsPerFat: return texts::kReasonNoSectorsPerFat;
    case RefusalKind::RootOutsideFile:
      return Format(texts::kReasonRootOutsideFile, why.asked, position, value);
    case RefusalKind::NoTableEntry: return Format(texts::kReasonNoTableEntry, value);
    case RefusalKind::TableCluster: return Format(texts::kReasonTableCluster, value);
    case RefusalKind::TableOutsideFile:
      return Format(texts::kReasonTableOutsideFile, why.asked, position, value);
    case RefusalKind::DialogDeclined:
      // Printed as signed, unlike the other kinds, so that a negative dialog result reads as such.
      return Format(texts::kReasonDialogDeclined, static_cast<long long>(why.value));
    case RefusalKind::GptDisk: return texts::kReasonGptDisk;
    case RefusalKind::NoFatPartitions: {
      std::string types;
      // The count is capped at the size of found, so the loop can't read past the array. Two types
      // 07 and 83 give "07, 83".
      const std::size_t count = why.value < sizeof why.found ? why.value : sizeof why.found;
      for (std::size_t i = 0; i < count; ++i)
        types += Format(i == 0 ? "%02X" : ", %02X", static_cast<unsigned>(why.found[i]));
      return Format(texts::kReasonNoFatPartitions, types.c_str());
    }
  }
  return texts::kReasonNone;
}

namespace {

// Knows two sizes only: whatever isn't the 360K size is called 720K, so callers must pass the size
// of a floppy image.
const char* FloppySize(std::uint64_t bytes) {
  return bytes == k360KFloppyBytes ? texts::kFloppy360K : texts::kFloppy720K;
}

// The FAT layer's words on a BPB without their "boot sector: " start.
std::string BpbWords(const std::string& message) {
  static const char kStart[] = "boot sector: ";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. sizeof counts the closing zero, hence the minus one: 13 characters are cut.
  return message.rfind(kStart, 0) == 0 ? message.substr(sizeof kStart - 1) : message;
}

}  // namespace

std::string ExplainFloppy(const FloppyRefusal& why) {
  const std::uint8_t* head = why.fatHead;
  const std::string bpb = BpbWords(why.bpb);
  std::string what;
  switch (why.fault) {
    case FloppyFault::None: return "";
    case FloppyFault::BpbFault: what = Format(texts::kReasonFloppyBpbFault, bpb.c_str()); break;
    case FloppyFault::BpbMedia: what = Format(texts::kReasonFloppyBpbMedia, unsigned{why.media}); break;
    case FloppyFault::OtherMedia:
    case FloppyFault::OtherSize:
    // These three share one outer text with the boot sector's complaint and the first three FAT
    // bytes; only the inner fault differs.
    case FloppyFault::FatHead: {
      std::string fault;
      // OtherSize names the size that goes with the media byte, F8 for 360K and anything else for
      // 720K. FatHead works the other way round, from the file's size to the byte: F8 for a 360K
      // file, else F9.
      if (why.fault == FloppyFault::OtherMedia)
        fault = Format(texts::kReasonFloppyOtherMedia, unsigned{why.media});
      else if (why.fault == FloppyFault::OtherSize)
        fault = Format(texts::kReasonFloppyOtherSize, unsigned{why.media},
                       why.media == 0xF8 ? texts::kFloppy360K : texts::kFloppy720K);
      else
        fault = Format(texts::kReasonFloppyFatHead,
                       why.fileSize == k360KFloppyBytes ? 0xF8u : 0xF9u, FloppySize(why.fileSize));
      what = Format(texts::kReasonFloppyNoBpb, bpb.c_str(), unsigned{head[0]}, unsigned{head[1]}, unsigned{head[2]},
                    fault.c_str());
      break;
    }
  }
  // Every fault except None ends up here, wrapped in the sentence that gives the file's size by
  // name and in bytes.
  return Format(texts::kReasonFloppy, FloppySize(why.fileSize),
                static_cast<ull>(why.fileSize), what.c_str());
}

std::string ExplainRefusal(const Refusal& why, const FloppyRefusal& floppy) {
  return floppy.fault != FloppyFault::None ? ExplainFloppy(floppy) : ExplainRefusal(why);
}

}  // namespace velk::cli
