// The fixed texts of the velk tool: help, messages and the reasons of a
// refused image. Formats take printf arguments.
#pragma once

namespace velk::cli::texts {

inline constexpr char kProgram[] = "velk";

// --- help ------------------------------------------------------------------
inline constexpr char kHelp[] =
    "Usage: velk COMMAND [OPTIONS] IMAGE [FILE]\n"
    "Lists, explains, locates, extracts and inserts the FAT volume of a ROM-size\n"
    "image or the partitions of a hard-disk image (MEGA-SCSI, Sunrise IDE, Nextor\n"
    "or a PC's MBR with its extended partitions), with the code of velk.dll; and\n"
    "the volume of an image that is one FAT volume (a floppy image), which\n"
    "velk.dll leaves to its host.\n"
    "\n"
    "Commands:\n"
    "  list    [-l] [--json] IMAGE                   what the image holds, or why it is refused\n"
    "  offset  [-p N | --partition N] IMAGE          the volume's byte offset in the file\n"
    "  size    [-p N | --partition N] IMAGE          the volume's size in bytes\n"
    "  extract [-p N | --partition N] [--force] IMAGE OUTPUT\n"
    "                                                copy the volume to OUTPUT (- is stdout)\n"
    "  insert  [-p N | --partition N] IMAGE INPUT    write INPUT over the start of the volume\n"
    "\n"
    "  velk COMMAND --help   help on one command\n"
    "  velk --version        the version text of the core\n"
    "\n"
    "N is a partition's row, 0 to count - 1 as velk list shows it (not the number\n"
    "of the partition table): decimal, or hexadecimal with 0x.\n"
    "Exit codes: 0 done; 1 the image could not be opened, is not recognised, or is\n"
    "read-only for insert; 2 usage (bad arguments or -p, OUTPUT exists, INPUT too\n"
    "large); 3 a transfer failed (read, write, compare, or the output).\n";

inline constexpr char kHelpList[] =
    "Usage: velk list [-l | --long] [--json] IMAGE\n"
    "For a ROM-size image or a plain volume (an image that is one FAT volume from\n"
    "byte 0, such as a floppy image): its size, the volume's offset and size, its\n"
    "label and FAT type. For a hard disk: its capacity, layout (MEGA-SCSI with its\n"
    "format version, Sunrise IDE, Nextor or MBR) and one row per partition: the\n"
    "row (for -p), the table's own number and type byte (not on MEGA-SCSI), the\n"
    "size, the FAT volume label and the FAT type. The FAT type is the one MSX-DOS\n"
    "and Nextor read: 4,084 clusters or fewer FAT12, 4,096 or more FAT16, between\n"
    "them FAT16 only with \"FAT16\" at offset 0x36. Notes follow the table: a\n"
    "volume PC tools read as FAT16 where the MSX reads FAT12, a partition that\n"
    "runs past the end of the image, an extended partition's chain that ended\n"
    "early. Labels are shown with control characters and undecodable bytes\n"
    "escaped (\\033, \\xHH). A refused image: why, with exit code 1.\n"
    "  -l, --long   also the row in hexadecimal, whether it is logical, the start,\n"
    "               end and count of sectors, the byte offset and whether it lies\n"
    "               inside the file\n"
    "  --json       one JSON object on standard output\n";

inline constexpr char kHelpOffset[] =
    "Usage: velk offset [-p N | --partition N] IMAGE\n"
    "Prints the volume's byte offset in IMAGE, e.g. for mdir -i \"IMAGE@@OFFSET\".\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n";

inline constexpr char kHelpSize[] =
    "Usage: velk size [-p N | --partition N] IMAGE\n"
    "Prints the volume's size in bytes: a partition's sector count x 512, or from\n"
    "the offset to the end of the file for a ROM-size image.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n";

inline constexpr char kHelpExtract[] =
    "Usage: velk extract [-p N | --partition N] [--force] IMAGE OUTPUT\n"
    "Copies the volume to OUTPUT (- is standard output, never a terminal) through\n"
    "a temporary file beside it, renamed when every byte is there. A partition that\n"
    "runs past the end of the image gives the bytes the file holds, and a note of\n"
    "the rest.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --force             replace an existing OUTPUT\n";

inline constexpr char kHelpInsert[] =
    "Usage: velk insert [-p N | --partition N] IMAGE INPUT\n"
    "Writes the regular file INPUT over the start of the volume, reads each block\n"
    "back and compares it, and flushes the image to stable storage. INPUT may not be\n"
    "larger than the part of the volume inside the file; the rest of the volume\n"
    "stays as it was.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n";

// --- usage errors (one line each; the program's name and ": " go first) -----
inline constexpr char kNoCommand[] = "no command given (see velk --help)";
inline constexpr char kUnknownCommand[] = "unknown command '%s' (see velk --help)";
inline constexpr char kUnknownOption[] = "%s: unknown option '%s' (see velk %s --help)";
inline constexpr char kMissingValue[] = "%s: option '%s' needs a value (see velk %s --help)";
inline constexpr char kBadPartition[] =
    "%s: '%s' is no partition number: decimal, or hexadecimal with 0x (see velk %s --help)";
inline constexpr char kOperandCount[] = "%s: expected %s (see velk %s --help)";
inline constexpr char kOperandsImage[] = "IMAGE";
inline constexpr char kOperandsOutput[] = "IMAGE and OUTPUT";
inline constexpr char kOperandsInput[] = "IMAGE and INPUT";

// --- messages about an image (after "velk: IMAGE: ") ------------------------
inline constexpr char kRefused[] = "%s: %s";  // MESSAGE: REASON
inline constexpr char kNoPartitions[] = "the partition table lists no partitions";
inline constexpr char kChoosePartition[] =
    "the disk has %d partitions: choose one with -p (0 to %d)";
inline constexpr char kPartitionRange[] = "there is no partition %u: -p takes 0 to %d";
inline constexpr char kRomNoPartitions[] =
    "a ROM-size image has no partitions: -p applies to hard-disk images only";
inline constexpr char kVolumeNoPartitions[] =
    "a plain volume has no partitions: -p applies to hard-disk images only";
inline constexpr char kReadOnly[] =
    "the image opens read-only (%s): nothing was written";
inline constexpr char kReadFailed[] = "reading the volume at byte %llu failed: %s";
inline constexpr char kWriteFailed[] = "writing the volume at byte %llu failed: %s";
inline constexpr char kFlushFailed[] = "flushing the image to storage failed: %s";
inline constexpr char kCompareFailed[] =
    "read back, the volume differs from INPUT at INPUT's byte %llu (byte %llu of the image)";
inline constexpr char kMissingBytes[] =
    "the volume runs %llu bytes past the end of the image: copied the %llu bytes that the "
    "file holds";
inline constexpr char kNoBox[] = "(no message)";
inline constexpr char kImagePathNotAnsi[] =
    "the path holds characters outside the ANSI code page, in which velk.dll receives "
    "paths: not opened";

// --- messages about OUTPUT and INPUT (after "velk: PATH: ") -----------------
inline constexpr char kOutputExists[] = "exists: use --force to replace it";
inline constexpr char kOutputNotRegular[] =
    "exists and is not a regular file: use - and redirect standard output to it";
inline constexpr char kOutputIsImage[] = "is the image itself";
inline constexpr char kOutputCreateFailed[] = "creating a temporary file beside it failed: %s";
inline constexpr char kOutputWriteFailed[] = "writing failed: %s";
inline constexpr char kOutputRenameFailed[] = "renaming the temporary file to it failed: %s";
inline constexpr char kOutputAppeared[] = "appeared while the volume was copied: left as it is";
inline constexpr char kStdout[] = "standard output";
inline constexpr char kStdoutIsTerminal[] =
    "is a terminal: the volume's bytes are not written to it; redirect it or name an OUTPUT";
inline constexpr char kInputNotRegular[] = "is not a regular file";
inline constexpr char kInputIsImage[] = "is the image itself";
inline constexpr char kInputTooLarge[] =
    "is %llu bytes: larger than the %llu bytes of the volume inside the image";
inline constexpr char kInputReadFailed[] = "reading failed: %s";
inline constexpr char kInputChanged[] = "became shorter while it was written";

// --- progress (on a terminal) -------------------------------------------------
inline constexpr char kProgress[] = "\rvelk: %s %llu of %llu bytes (%3u%%), %.1f MB/s ";
inline constexpr char kVerbCopying[] = "copying";
inline constexpr char kVerbWriting[] = "writing";

// --- list ---------------------------------------------------------------------
inline constexpr char kKindRom[] = "rom";
inline constexpr char kKindMegaScsi[] = "mega-scsi";
inline constexpr char kFormatPseudoAspi[] = "v0.05";  // with its second boot sector
inline constexpr char kFormatPlain[] = "v0.02";
inline constexpr char kListRomHeader[] = "Image %s: %s, %llu bytes\n";
inline constexpr char kListRomKind[] = "Format: ROM-size image, %s\n";
inline constexpr char kListRomVolume[] = "Volume: offset %llu, size %llu bytes (%s)\n";
inline constexpr char kKindVolume[] = "volume";
inline constexpr char kListVolumeKind[] = "Format: plain FAT volume (no partition table), %s\n";
inline constexpr char kListVolumeFat[] = "Label: %s, type: %s\n";
inline constexpr char kListDiskHeader[] = "Disk %s: %s, %llu bytes, %llu sectors\n";
inline constexpr char kListDiskKind[] = "Format: MEGA-SCSI %s, partitions: %d, %s\n";
inline constexpr char kSecondBootSector[] = " (second boot sector at sector %u)";
// The label heading comes padded to the label column's width (PadRight).
inline constexpr char kListColumns[] =
    "\n  Row Hex      Start        End    Sectors       Offset    Size In file  %s Type\n";
// The label comes padded to the label column's width (PadRight).
inline constexpr char kListRow[] = "%5d  %02X %10u %10lld %10u %12llu %7s %-7s  %s %s\n";
// Without --long: row, size, label, type (within 80 columns).
inline constexpr char kListShortColumns[] = "\n  Row    Size  %s Type\n";
inline constexpr char kListShortRow[] = "%5d %7s  %s %s\n";
inline constexpr char kReadWrite[] = "read-write";
inline constexpr char kReadOnlyAccess[] = "read-only";
inline constexpr char kYes[] = "yes";
inline constexpr char kNo[] = "no";
inline constexpr char kNone[] = "-";
inline constexpr char kLabelHeading[] = "Label";

// Sunrise IDE, Nextor and MBR disks.
inline constexpr char kKindSunriseIde[] = "sunrise-ide";
inline constexpr char kKindNextor[] = "nextor";
inline constexpr char kKindMbr[] = "mbr";
inline constexpr char kLayoutSunriseIde[] = "Sunrise IDE";
inline constexpr char kLayoutNextor[] = "Nextor (MBR)";
inline constexpr char kLayoutMbr[] = "MBR";
inline constexpr char kListLayoutKind[] = "Format: %s, partitions: %d, %s\n";
inline constexpr char kListLayoutColumns[] =
    "\n  Row Hex   No Id Logical      Start        End    Sectors       Offset    Size In file  "
    "%s Type\n";
// Row, hex, number, type byte, logical, then as kListRow.
inline constexpr char kListLayoutRow[] =
    "%5d  %02X %4u %02X %-7s %10u %10lld %10u %12llu %7s %-7s  %s %s\n";
// Without --long: row, number, type byte, size, label, type.
inline constexpr char kListLayoutShortColumns[] = "\n  Row  No Id    Size  %s Type\n";
inline constexpr char kListLayoutShortRow[] = "%5d%4u %02X %7s  %s %s\n";
inline constexpr char kListNote[] = "Note: %s\n";  // after a blank line, one per note
// Notes of a row's volume (the row, then the text).
inline constexpr char kRowNote[] = "row %d: %s";
inline constexpr char kNotePcReadsFat16[] =
    "PC tools read this volume as FAT16; use velk dir/get/put";
inline constexpr char kNotePastEnd[] =
    "the partition runs past the end of the image: %llu of its %llu bytes are in the file";
// The chain of an extended partition that ended early: primary entry (1-4),
// sector, boot records followed before, why.
inline constexpr char kChainNote[] =
    "the chain of the extended partition in primary entry %u ended early at sector %u "
    "(boot records followed before: %u): %s";
inline constexpr char kChainEbrRepeated[] = "the link leads to a boot record already read";
inline constexpr char kChainEbrOutsideFile[] = "the boot record is not all in the file";
inline constexpr char kChainEbrNoSignature[] = "the boot record does not end in 55 AA";
inline constexpr char kChainLinkOutside[] = "the link points outside the extended partition";
inline constexpr char kChainStartTooLarge[] = "an absolute start sector does not fit 32 bits";
inline constexpr char kChainRowLimit[] = "the 256 rows were full; the rest was not read";

// --- reasons: why the open refused the image -------------------------------------
inline constexpr char kReasonNone[] = "the open stopped before any check of the image";
inline constexpr char kReasonPathTooLong[] =
    "the path is %llu bytes or longer: at most 259 fit";
inline constexpr char kReasonSystem[] = "%s failed: %s";
inline constexpr char kReasonSystemAt[] = "%s at byte %llu failed: %s";
inline constexpr char kReasonWrongFileSize[] =
    "the file is %llu bytes: below 1 MiB and not a ROM size (128, 256, 512 KiB or 1 MiB)";
inline constexpr char kReasonNoRomBootMark[] =
    "no boot mark EB FE 90 at any of the %llu ROM probes (every 16 KiB from byte 16384 to "
    "163840)";
inline constexpr char kReasonRomFileEnded[] =
    "the file ends before the ROM probe at byte %llu; the %llu probes before it have no boot "
    "mark EB FE 90";
inline constexpr char kReasonShortBootSector[] =
    "sector 0 is not all in the file: %llu of its 512 bytes there";
inline constexpr char kReasonOemName[] =
    "the OEM name at offset 3 is \"%s\", not \"MEGASCSI\", and sector 0 holds no Sunrise IDE, "
    "Nextor or MBR partition table";
inline constexpr char kReasonBytesPerSector[] =
    "the bytes per sector at offset 11 are %llu, not 512";
inline constexpr char kReasonNoFats[] = "the number of FATs at offset 16 is 0";
inline constexpr char kReasonFewRootEntries[] =
    "the root directory entries at offset 17 are %llu: fewer than 16";
inline constexpr char kReasonNoSectorsPerFat[] = "the sectors per FAT at offset 22 are 0";
inline constexpr char kReasonRootOutsideFile[] =
    "the root directory (%u bytes at byte %llu) is not all in the file: %llu bytes there";
inline constexpr char kReasonNoTableEntry[] =
    "MEGASCSI.TBL is not among the %llu root directory entries searched";
inline constexpr char kReasonTableCluster[] =
    "MEGASCSI.TBL's first cluster is %llu: below 2";
inline constexpr char kReasonTableOutsideFile[] =
    "MEGASCSI.TBL (%u bytes at byte %llu) is not all in the file: %llu bytes there";
inline constexpr char kReasonGptDisk[] = "a GPT disk: velk reads MBR partition tables";
// The type bytes of the MBR's partitions, in hexadecimal ("83, 07").
inline constexpr char kReasonNoFatPartitions[] = "an MBR whose partitions are none FAT: %s";
inline constexpr char kReasonDialogDeclined[] =
    "no partition was chosen (the dialog answered %lld)";

// What was being done when a system call failed.
inline constexpr char kStepOpenFile[] = "opening the file";
inline constexpr char kStepFileSize[] = "reading the file's size";
inline constexpr char kStepRomProbe[] = "reading the ROM probe";
inline constexpr char kStepBootSector[] = "reading sector 0";
inline constexpr char kStepRootDirectory[] = "reading the root directory";
inline constexpr char kStepPartitionTable[] = "reading MEGASCSI.TBL";
inline constexpr char kStepSecondBootSector[] = "reading the OEM name of the second boot sector";
inline constexpr char kStepExtendedBootRecord[] = "reading an extended boot record";
inline constexpr char kStepDialog[] = "showing the partition dialog";

}  // namespace velk::cli::texts
