// The fixed texts of the velk tool: help, messages and the reasons of a
// refused image. Formats take printf arguments.
#pragma once

namespace velk::cli::texts {

// Holds the wording the command-line tool shows, as compile-time char arrays; nothing here runs.
// Some arrays are finished text, some are printf formats, and some are fragments meant to fill a
// %s of another format, so a complete message may take two formatting steps, the inner one first.
// The conversions fix the order, count and type of the arguments: change one and each call that
// uses it must change too, with a cast where %llu meets a narrower integer. Texts for usage and
// image errors carry no newline, while report lines for list, dir, create and check bring their
// own.
inline constexpr char kProgram[] = "velk";

// --- help ------------------------------------------------------------------
inline constexpr char kHelp[] =
    "Usage: velk COMMAND [OPTIONS] IMAGE [FILE]\n"
    "Lists, explains, locates, extracts and inserts the FAT volume of a ROM-size\n"
    "image or the partitions of a hard-disk image (MEGA-SCSI, Sunrise IDE, Nextor\n"
    "or a PC's MBR with its extended partitions), with the code of velk.dll, and\n"
    "moves files in and out of it by the rules of MSX-DOS 2 and Nextor; so too the\n"
    "volume of an image that is one FAT volume (a floppy image), which velk.dll\n"
    "leaves to its host.\n"
    "\n"
    "Commands:\n"
    "  list    [-l] [--json] IMAGE                   what the image holds, or why it is refused\n"
    "  offset  [-p N | --partition N] IMAGE          the volume's byte offset in the file\n"
    "  size    [-p N | --partition N] IMAGE          the volume's size in bytes\n"
    "  extract [-p N | --partition N] [--force] IMAGE OUTPUT\n"
    "                                                copy the volume to OUTPUT (- is stdout)\n"
    "  insert  [-p N | --partition N] [--force] IMAGE INPUT\n"
    "                                                write INPUT (- is stdin) over the volume\n"
    "  dir     [-p N] [--json] IMAGE [PATH]          the entries of a folder of the volume\n"
    "  get     [-p N] [--force] IMAGE PATH... DEST   copy files and folders out (DEST - is stdout)\n"
    "  put     [-p N] [--force] IMAGE SOURCE... PATH copy host files and folders in\n"
    "  mv      [-p N] [--force] IMAGE SOURCE... PATH rename or move entries\n"
    "  mkdir   [-p N] IMAGE PATH...                  make folders in the volume\n"
    "  rm      [-p N] [-r] IMAGE PATH...             remove files (and folders with -r)\n"
    "  (dir, get, put, mv, mkdir and rm also take --fat12 or --fat16)\n"
    "  create  IMAGE --layout LAYOUT [--force] SIZE... a new disk, one formatted partition a SIZE\n"
    "  format  [-p N] [--fat12|--fat16] [--label TEXT] [--force] IMAGE\n"
    "                                                a new, empty volume in the partition\n"
    "  check   [-p N] [--json] [--repair [--free-lost]] IMAGE\n"
    "                                                judge the volume by the MSX rules\n"
    "  mount   [-p N] [--read-only] [-f] [-o OPTION,...] IMAGE MOUNTPOINT\n"
    "                                                the volume as a folder (Linux, FUSE)\n"
    "\n"
    "  velk help COMMAND     help on one command (or velk COMMAND --help)\n"
    "  velk --version        the version text of the core\n"
    "\n"
    "N is a partition's row, 0 to count - 1 as velk list shows it (not the number\n"
    "of the partition table): decimal, or hexadecimal with 0x; -pN and\n"
    "--partition=N work too. An option may be given once.\n"
    "PATH is a path in the volume, / or \\ between its parts, matched without\n"
    "regard to case; / alone is the root.\n"
    "Exit codes: 0 done; 1 the image could not be opened, is not recognised, or is\n"
    "read-only for a write, or the volume is damaged; 2 usage (bad arguments or -p,\n"
    "OUTPUT exists, INPUT too large or no FAT volume) or a refused request (an\n"
    "entry exists or is missing, no room, a bad name, not a folder, read-only);\n"
    "3 a transfer failed (read, write, flush, compare, or the output).\n";

// The cluster limits decide how the same volume is read by two kinds of system. With 4,084
// clusters both take FAT12, and with 4,096 both take FAT16. With 4,090 a PC takes FAT16 by the
// count alone, while MSX-DOS and Nextor take FAT12 unless the boot sector says "FAT16" at 0x36;
// that case is what the note about PC tools warns of. In the source, \\033 and \\xHH need the
// doubled backslash so that the user sees the escape's spelling and not the byte itself.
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

// The @@ form is the mtools way to name a byte offset inside an image file. The figure is in
// bytes, not sectors: a partition that starts at sector 1 has offset 512, and one at sector 2048
// has 1048576.
inline constexpr char kHelpOffset[] =
    "Usage: velk offset [-p N | --partition N] IMAGE\n"
    "Prints the volume's byte offset in IMAGE, e.g. for mdir -i \"IMAGE@@OFFSET\".\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n";

// Two rules give the size, by the kind of image. A partition of 65,536 sectors is 65,536 x 512 =
// 33,554,432 bytes even when the file ends sooner; a ROM-size image has no sector count to go by,
// so its volume is what remains of the file after the offset.
inline constexpr char kHelpSize[] =
    "Usage: velk size [-p N | --partition N] IMAGE\n"
    "Prints the volume's size in bytes: a partition's sector count x 512, or from\n"
    "the offset to the end of the file for a ROM-size image.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n";

// The temporary file lies beside OUTPUT because a rename replaces a name in one step only within
// one file system. Until that rename an interrupted copy leaves an existing OUTPUT as it was.
inline constexpr char kHelpExtract[] =
    "Usage: velk extract [-p N | --partition N] [--force] IMAGE OUTPUT\n"
    "Copies the volume to OUTPUT (- is standard output, never a terminal) through\n"
    "a temporary file beside it, renamed when every byte is there. A partition that\n"
    "runs past the end of the image gives the bytes the file holds, and a note of\n"
    "the rest.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --force             replace an existing OUTPUT\n";

// Two sizes matter here: the volume's own, and the part of it inside the file, which is the upper
// limit for INPUT. They differ when a partition runs past the end of the image. Reading back finds
// a block that was stored wrongly, which a successful write call alone would not show.
inline constexpr char kHelpInsert[] =
    "Usage: velk insert [-p N | --partition N] [--force] IMAGE INPUT\n"
    "Writes the regular file INPUT (- is standard input, never a terminal) over the\n"
    "start of the volume, reads each block back and compares it, and flushes the\n"
    "image to stable storage. INPUT must begin with a FAT boot sector (512 bytes per\n"
    "sector, a media byte F0 or F8 to FF, a sector count that fits the volume), and\n"
    "may not be larger than the part of the volume inside the file; the rest of the\n"
    "volume stays as it was, and a note says so when INPUT is smaller.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --force             write an INPUT that is no FAT volume\n";

// The FAT type is printed together with the rule that chose it because a volume of 4,085 to 4,095
// clusters can be read either way. The wrong choice reads 12-bit links as 16-bit ones or the
// reverse, and files then seem damaged; --fat12 and --fat16 let the user compare both readings.
inline constexpr char kHelpDir[] =
    "Usage: velk dir [-p N] [--json] [--fat12 | --fat16] IMAGE [PATH]\n"
    "Lists the folder PATH of the volume (default /), or the one file PATH: per\n"
    "entry its name, size or <DIR>, date and time and attributes (R read-only,\n"
    "H hidden, S system, A archive); then the count, the bytes the files use and\n"
    "the bytes free, and the FAT type with the rule that chose it. Names are shown\n"
    "as the MSX shows them (CP932), control characters and undecodable bytes\n"
    "escaped (\\033, \\xHH).\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --json              one JSON object on standard output\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n";

// The last operand is DEST, so everything between IMAGE and it is a PATH in the volume. Names are
// checked before the first write, which keeps a refusal from leaving half a folder tree behind on
// the host.
inline constexpr char kHelpGet[] =
    "Usage: velk get [-p N] [--force] [--fat12 | --fat16] IMAGE PATH... DEST\n"
    "Copies files and folders (with all they hold) of the volume into the host\n"
    "folder DEST, or one file to the file DEST, or to standard output with DEST -\n"
    "(never a terminal). Each file goes through a temporary file beside it and\n"
    "takes the entry's time stamp. A name that the host cannot hold or that would\n"
    "leave DEST is refused before anything is written; so is an existing host\n"
    "file, unless --force.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --force             replace existing host files\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n";

// As with get, the last operand is the target, but here it lies in the volume. The checks for
// names, existing entries and room cover the whole set of sources first, so a refusal on the last
// file still leaves the volume unchanged.
inline constexpr char kHelpPut[] =
    "Usage: velk put [-p N] [--force] [--fat12 | --fat16] IMAGE SOURCE... PATH\n"
    "Copies host files and folders (with all they hold) into the folder PATH of\n"
    "the volume, or one file under the name PATH. Names are stored as MSX-DOS\n"
    "stores them: 8.3, upper case, kana and kanji in CP932. Before anything is\n"
    "written, a name that does not fit or holds a character MSX-DOS refuses, an\n"
    "existing entry (unless --force) and a volume without room for all of it are\n"
    "refused. Time stamps come from the host files, in local time.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --force             replace existing files of the volume\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n";

// The .. entry of a folder stores its parent's first cluster, so a move to another parent has to
// rewrite it; otherwise the path upwards would still lead to the old parent. Moving a folder into
// itself would cut it off from the root and leave a loop.
inline constexpr char kHelpMv[] =
    "Usage: velk mv [-p N] [--force] [--fat12 | --fat16] IMAGE SOURCE... PATH\n"
    "Renames or moves the entries SOURCE of the volume: into the folder PATH under\n"
    "their own names, or one entry to the name PATH. A folder moves with all it\n"
    "holds, its .. entry made to name its new parent; it never moves into itself.\n"
    "Names are stored as put stores them. Before anything is written, a name that\n"
    "does not fit, a read-only SOURCE, an existing entry (unless --force, which\n"
    "replaces a file by a file, never a folder) and a full folder are refused.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --force             replace existing files of the volume\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n";

// The order of the operands counts: "A A/B" works since A exists by the time A/B is made, while
// "A/B A" is refused when A is not there yet.
inline constexpr char kHelpMkdir[] =
    "Usage: velk mkdir [-p N] [--fat12 | --fat16] IMAGE PATH...\n"
    "Makes the folders PATH in the volume, with their . and .. entries; each\n"
    "parent must exist or be made by an earlier PATH.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n";

// Checking every PATH first makes the request all or nothing as far as refusals go: one read-only
// entry at the end of the list keeps the earlier ones from being removed.
inline constexpr char kHelpRm[] =
    "Usage: velk rm [-p N] [-r] [--fat12 | --fat16] IMAGE PATH...\n"
    "Removes the files PATH from the volume, and folders with all they hold with\n"
    "-r. A read-only entry is refused; every PATH is checked before anything is\n"
    "removed.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  -r                  remove folders and what they hold\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n";

// SIZE is counted in KiB: 720 and 720K both mean 737,280 bytes, or 1,440 sectors, and 1G is
// 1,048,576 KiB. Sector 2048 of the mbr layout is byte 1,048,576, the first MiB boundary. The
// layout names must stay the same as those in kNoLayout and kBadLayout, which repeat them to the
// user.
inline constexpr char kHelpCreate[] =
    "Usage: velk create IMAGE --layout LAYOUT [--force] SIZE...\n"
    "Writes a new hard-disk image with one partition per SIZE, in the order given,\n"
    "each holding an empty FAT volume. SIZE is a whole number of KiB with K, M or G\n"
    "after it (720K, 32M, 1G); a bare number counts KiB, as openMSX counts them.\n"
    "LAYOUT is one of:\n"
    "  sunrise-ide   the Sunrise IDE table, up to 31 partitions of at most 32M, from\n"
    "                sector 1, with the volumes openMSX's diskmanipulator makes\n"
    "  nextor        Nextor's table and volumes as its FDISK makes them: up to four\n"
    "                primaries from sector 1, or one and the rest as logicals;\n"
    "                FAT12 up to 32M, FAT16 above, up to 4G a partition; 256 at most\n"
    "  mbr           a PC's master boot record, the first partition at sector 2048\n"
    "                and the rest on MiB boundaries, three primaries and logicals\n"
    "                after them when there are more than four; Nextor's volumes\n"
    "  mega-scsi     MEGA-SCSI (SFORM v0.05): the table volume with MEGASCSI.TBL at\n"
    "                sector 0 and the partitions after it; Nextor's volumes\n"
    "The image is written to a temporary file beside IMAGE and renamed when it is\n"
    "whole; the space no partition uses is left sparse where the system allows.\n"
    "  --layout LAYOUT   the partition table (required)\n"
    "  --force           replace an existing IMAGE\n";

// A quick format leaves the old file contents in the data area but drops the FAT links and root
// entries that led to them, which is why a volume with files needs --force. The label limit is in
// bytes, not characters: a kanji takes two bytes in code page 932, so five kanji and one
// half-width character fill the 11 bytes, and six kanji are too long.
inline constexpr char kHelpFormat[] =
    "Usage: velk format [-p N] [--fat12 | --fat16] [--label TEXT] [--force] IMAGE\n"
    "Quick-formats the volume: a new boot sector, FATs and root directory as Nextor's\n"
    "FDISK writes them for its size (FAT12 up to 32 MiB in the MSX-DOS 2.20 form,\n"
    "FAT16 above with the extended block); the data area is left as it is. A volume\n"
    "that holds files is formatted only with --force, and format says how many.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --fat12, --fat16    this FAT type whatever the size says\n"
    "  --label TEXT        the volume label, up to 11 bytes of code page 932\n"
    "  --force             format a volume that holds files\n";

// Exit code 1 also stands for an image that cannot be opened, so a script that needs to tell the
// two apart has to look at the output. A chain's proper length follows from the file size rounded
// up to whole clusters: 1,500 bytes in clusters of 1,024 need two, so a third cluster in the chain
// is beyond the size.
inline constexpr char kHelpCheck[] =
    "Usage: velk check [-p N] [--json] [--repair [--free-lost]] [--fat12 | --fat16] IMAGE\n"
    "Reads the volume and reports what is wrong by the rules of MSX-DOS 2 and Nextor:\n"
    "the boot sector against itself and the partition, the FAT type and the rule that\n"
    "chose it, the FAT copies (an undelete snapshot is no damage), chains (loops,\n"
    "links out of range or to free clusters, shared and lost clusters, lengths that\n"
    "do not match the size) and folders (loops, . and .., duplicate and bad names).\n"
    "One line a finding; exit code 0 when it finds nothing, 1 when it finds something.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --json              one JSON object: clean, fat, findings\n"
    "  --repair            mend what loses nothing and say what it did, entry by entry:\n"
    "                      the FAT copies and the dirty flag; a chain that loops or\n"
    "                      links to a free or no cluster ends where it last holds (the\n"
    "                      file's size cut to match); a chain longer than its file is\n"
    "                      cut at its size; lost clusters, and what such cuts leave,\n"
    "                      are saved as FOUND.000/FILE0000.CHK, one file a chain.\n"
    "                      Cross-links and folders that hold themselves are left.\n"
    "  --free-lost         with --repair: free the lost clusters instead of saving them\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n";

// Changes reach the image with a delay, so a copy of the image file taken during the mount may
// lack the last second of work; fsync or an unmount brings it up to date. Code 1 is for the image
// or its state, 2 for the request or a lock, and 3 for the mount itself.
inline constexpr char kHelpMount[] =
    "Usage: velk mount [-p N] [--read-only] [--fat12 | --fat16] [-f] [-o OPTION,...]\n"
    "                  IMAGE MOUNTPOINT\n"
    "Mounts the volume at MOUNTPOINT, a folder, through FUSE (Linux), read and written\n"
    "by the rules of MSX-DOS 2 and Nextor, and returns once the mount is ready; it is\n"
    "served in the background until fusermount3 -u MOUNTPOINT (or SIGTERM, SIGINT).\n"
    "Names show as velk dir shows them and match without regard to case; new names\n"
    "must fit 8.3 (EINVAL, ENAMETOOLONG). Changes reach the image at fsync, within a\n"
    "second of the last change, and at unmount. While it is mounted, velk's writing\n"
    "commands refuse the volume; its reading ones see what reached the image.\n"
    "  -p, --partition N   the partition's row (needed when the disk has several)\n"
    "  --read-only         mount read-only (a damaged volume mounts only so)\n"
    "  --fat12, --fat16    read the volume as this FAT type, whatever its rule says\n"
    "  -f                  serve in the foreground until unmounted\n"
    "  -o OPTION,...       uid=N, gid=N (the owner every entry shows; default: you),\n"
    "                      ro, allow_other, allow_root\n"
    "Exit codes: 0 mounted (or, with -f, unmounted); 1 the image cannot be opened or\n"
    "the volume is damaged (mount it --read-only, or mend it with velk check\n"
    "--repair); 2 usage, or the volume is locked by another velk; 3 the mount failed.\n";

// --- usage errors (one line each; the program's name and ": " go first) -----
inline constexpr char kNoCommand[] = "no command given (see velk --help)";
// The hint leads to the general help, since a word that is no command has no help page of its own.
inline constexpr char kUnknownCommand[] = "unknown command '%s' (see velk --help)";
// Takes three strings, the command first and last: "list: unknown option '-x' (see velk list
// --help)". The messages below that end in "velk %s --help" repeat the command in the same way, so
// a missing last argument would be undefined behaviour in printf.
inline constexpr char kUnknownOption[] = "%s: unknown option '%s' (see velk %s --help)";
// For an option at the end of the line with nothing after it, such as "velk size IMAGE -p":
// command, option as typed, command.
inline constexpr char kMissingValue[] = "%s: option '%s' needs a value (see velk %s --help)";
// The quoted text is the value and not the option. Both number forms are named because the long
// list prints each row in decimal and in hexadecimal, and either can be given to -p with 0x before
// the second.
inline constexpr char kBadPartition[] =
    "%s: '%s' is no partition number: decimal, or hexadecimal with 0x (see velk %s --help)";
// The middle %s is a noun phrase, which the kOperands texts below are worded to fill: "get:
// expected IMAGE, at least one PATH and DEST (see velk get --help)". They therefore have neither a
// verb nor a full stop.
inline constexpr char kOperandCount[] = "%s: expected %s (see velk %s --help)";
// A second -p would leave it open which partition is meant, so repetition is an error and not a
// case of the last one winning.
inline constexpr char kRepeatedOption[] = "%s: option '%s' given twice (see velk %s --help)";
inline constexpr char kHelpOperands[] = "help: expected at most one COMMAND (see velk --help)";
// From here to kOperandsMount the phrases name the operands in the order of the usage lines, with
// the same capital words; a change to a usage line needs the same change here.
inline constexpr char kOperandsImage[] = "IMAGE";
inline constexpr char kOperandsOutput[] = "IMAGE and OUTPUT";
inline constexpr char kOperandsInput[] = "IMAGE and INPUT";
inline constexpr char kOperandsDir[] = "IMAGE and at most one PATH";
inline constexpr char kOperandsGet[] = "IMAGE, at least one PATH and DEST";
inline constexpr char kOperandsPut[] = "IMAGE, at least one SOURCE and PATH";
inline constexpr char kOperandsPaths[] = "IMAGE and at least one PATH";
inline constexpr char kOperandsMv[] = "IMAGE, at least one SOURCE and PATH";
inline constexpr char kOperandsCreate[] = "IMAGE and at least one SIZE";
inline constexpr char kOperandsMount[] = "IMAGE and MOUNTPOINT";
// Guards against a run that looks like a repair but changes nothing, since --free-lost only alters
// what --repair does with lost clusters. Takes the command twice.
inline constexpr char kFreeLostWithoutRepair[] =
    "%s: --free-lost goes with --repair (see velk %s --help)";
// Each of the two options overrides the volume's own rule, so together they would give no answer.
// Takes the command twice.
inline constexpr char kBothFatTypes[] =
    "%s: --fat12 and --fat16 exclude each other (see velk %s --help)";

// --- messages about an image (after "velk: IMAGE: ") ------------------------
inline constexpr char kRefused[] = "%s: %s";  // MESSAGE: REASON
// Separate from a refusal: the table was recognised, but there is no row that -p could name.
inline constexpr char kNoPartitions[] = "the partition table lists no partitions";
// The second number is the highest row, one below the first: a disk with 4 partitions gives "4
// partitions: choose one with -p (0 to 3)". Passing the count twice would offer a row that does
// not exist.
inline constexpr char kChoosePartition[] =
    "the disk has %d partitions: choose one with -p (0 to %d)";
// Takes the row asked for as unsigned, then the highest valid row as int. With 4 partitions, -p 4
// gives "there is no partition 4: -p takes 0 to 3".
inline constexpr char kPartitionRange[] = "there is no partition %u: -p takes 0 to %d";
inline constexpr char kRomNoPartitions[] =
    "a ROM-size image has no partitions: -p applies to hard-disk images only";
inline constexpr char kVolumeNoPartitions[] =
    "a plain volume has no partitions: -p applies to hard-disk images only";
// The text in brackets is the cause, so that a write-protected file can be told from other
// reasons. The message promises that nothing was written and so fits only before the first write.
inline constexpr char kReadOnly[] =
    "the image opens read-only (%s): nothing was written";
// velk mount.
inline constexpr char kMountCommand[] = "mount";
inline constexpr char kMountPointNotFolder[] = "not a folder: a mount point is an existing folder";
// The option names in brackets repeat those of kHelpMount; both lists must change together when an
// option is added.
inline constexpr char kMountBadOption[] =
    "unknown option '%s' in -o (it takes uid=N, gid=N, ro, allow_other, allow_root)";
// The quoted part is meant to show which -o item failed, since several may stand in one
// comma-separated list.
inline constexpr char kMountBadId[] = "'%s' in -o needs a number";
inline constexpr char kMountReadOnlyImage[] = "the image opens read-only (%s): mounted read-only";
// Adjacent string literals join with nothing between them, so each piece has to end in the space
// that separates it from the next.
inline constexpr char kMountDamaged[] =
    "the volume is damaged (%s): it mounts only with --read-only; velk check lists what is "
    "wrong, velk check --repair mends what is safe to mend";
// The milder partner of kMountDamaged, for a mount that goes ahead. EIO is the error a program
// sees when it reads a file whose links cannot be followed.
inline constexpr char kMountDamagedReadOnly[] =
    "the volume is damaged (%s): mounted read-only; a file whose chain is broken answers EIO";
inline constexpr char kMountLost[] =
    "%u clusters are lost (no entry reaches them): mounted all the same; velk check --repair "
    "frees them";
// No change is made by mounting alone. The copies stay different until the first write, so a
// read-only mount keeps them as they were.
inline constexpr char kMountCopies[] =
    "the FAT copies differ: the first holds, and the first change copies it over the others";
// A bare pair for one finding, what it concerns and then its text. Keeping it as a format leaves
// the separator in one place.
inline constexpr char kMountFinding[] = "%s: %s";

// The lock of one writer per volume; the first %s is kLockedPartition or kLockedVolume.
inline constexpr char kLockedPartition[] = "partition %u";
// For images with no partition row to name. It has no conversion and can go straight into the %s
// of kMountedBy, kInUse or kLockFailed, whereas kLockedPartition must be formatted with its row
// first: printf does not expand a %u inside an argument.
inline constexpr char kLockedVolume[] = "the volume";
// With row 2 and process 4711 this reads "partition 2 is mounted by velk, process 4711; unmount it
// first". The process number needs a signed 64-bit argument (long long), so a pid_t has to be
// cast.
inline constexpr char kMountedBy[] = "%s is mounted by velk, process %lld; unmount it first";
// Used where no process number can be given; it names both possible holders and advises waiting,
// while kMountedBy asks for an unmount.
inline constexpr char kInUse[] =
    "%s is being changed by another velk command (or mounted); try again once it is done";
inline constexpr char kLockFailed[] = "%s could not be locked for writing: %s";
// The position goes first as unsigned long long, then the system's error text. kWriteFailed takes
// the same two, in the same order.
inline constexpr char kReadFailed[] = "reading the volume at byte %llu failed: %s";
inline constexpr char kWriteFailed[] = "writing the volume at byte %llu failed: %s";
// On such a floppy the layout comes from the media byte at the start of the FAT, so sector 0 is
// free to hold code. A new boot sector there would destroy the program.
inline constexpr char kBootSectorKept[] =
    "writing the boot sector refused: MSX-DOS 1 reads this floppy by its media byte, and the "
    "boot sector may be its boot program";
// Earlier writes may have succeeded and still sit in the system's cache, so this failure means
// that it is unknown what reached the disk.
inline constexpr char kFlushFailed[] = "flushing the image to storage failed: %s";
// Two positions for one difference: the second is the first plus the volume's offset. With the
// volume at byte 512, a difference at INPUT's byte 100 lies at byte 612 of the image.
inline constexpr char kCompareFailed[] =
    "read back, the volume differs from INPUT at INPUT's byte %llu (byte %llu of the image)";
// The missing part comes first, the copied part second, and together they make the volume's size:
// a volume of 33,554,432 bytes with 30,000,000 in the file gives 3,554,432 and 30,000,000.
inline constexpr char kMissingBytes[] =
    "the volume runs %llu bytes past the end of the image: copied the %llu bytes that the "
    "file holds";
inline constexpr char kNoBox[] = "(no message)";
inline constexpr char kImageIsFolder[] = "is a folder, not an image file";
inline constexpr char kImageNotFileOrDisk[] =
    "is not a regular file or a disk (a block device), which an image is";
// A path that is converted to the ANSI code page with characters replaced could name another file,
// so the open is refused and not tried with the changed name.
inline constexpr char kImagePathNotAnsi[] =
    "the path holds characters outside the ANSI code page, in which velk.dll receives "
    "paths: not opened";

// --- messages about OUTPUT and INPUT (after "velk: PATH: ") -----------------
inline constexpr char kOutputExists[] = "exists: use --force to replace it";
// Replacing by rename would put a plain file in the place of a device or pipe, so such a target is
// refused even with --force; redirection writes into it instead.
inline constexpr char kOutputNotRegular[] =
    "exists and is not a regular file: use - and redirect standard output to it";
// create writes a file, never standard output.
inline constexpr char kCreateNotRegular[] =
    "exists and is not a regular file: create makes a new image file; name one";
inline constexpr char kOutputIsFolder[] = "is a folder: name the file to write in it";
// Taking the image as the output would replace the source of the copy by a part of itself.
inline constexpr char kOutputIsImage[] = "is the image itself";
// A failure here comes before the copy, so an existing OUTPUT is untouched; the usual cause lies
// with the folder and not with OUTPUT's own permissions.
inline constexpr char kOutputCreateFailed[] = "creating a temporary file beside it failed: %s";
inline constexpr char kOutputWriteFailed[] = "writing failed: %s";
inline constexpr char kOutputRenameFailed[] = "renaming the temporary file to it failed: %s";
// Covers the gap between the first check for an existing file and the final rename: a file that
// another program made in that time is kept.
inline constexpr char kOutputAppeared[] = "appeared while the volume was copied: left as it is";
inline constexpr char kStdout[] = "standard output";
// Raw volume bytes would include control codes that a terminal obeys. The text follows kStdout:
// "standard output: is a terminal: ...".
inline constexpr char kStdoutIsTerminal[] =
    "is a terminal: the volume's bytes are not written to it; redirect it or name an OUTPUT";
inline constexpr char kInputNotRegular[] = "is not a regular file";
inline constexpr char kStdin[] = "standard input";
inline constexpr char kStdinIsTerminal[] =
    "is a terminal: a volume is not typed in; redirect it from a file or a pipe";
inline constexpr char kInputOpenFailed[] = "opening failed: %s";
// INPUT's first sector, looked at before the volume is overwritten; each
// ends in kInputForce.
inline constexpr char kInputShort[] = "is %llu bytes: too short for a FAT boot sector of 512";
// The field is a 16-bit little-endian number: the bytes 00 02 at offsets 11 and 12 give 0x0200 =
// 512.
inline constexpr char kInputBytesPerSector[] =
    "holds no FAT volume: the bytes per sector at offset 11 are %llu, not 512";
// Although it prints a single byte, %02llX takes an unsigned long long. A value of 229 shows as
// E5; F1 to F7 are refused as well, as the accepted range has a gap after F0.
inline constexpr char kInputMedia[] =
    "holds no FAT volume: the media byte at offset 21 is %02llX, not F0 or F8 to FF";
// FAT keeps a 16-bit count at offset 19 and, when that is 0, a 32-bit count at offset 32. A volume
// of 65,536 sectors or more has to use the second, so 0 at offset 19 alone is no fault.
inline constexpr char kInputNoSectors[] =
    "holds no FAT volume: the sector count at offset 19 (and at 32) is 0";
// Compares what the boot sector claims with the room there is, not with INPUT's length: a short
// file whose header claims too many sectors would otherwise give a volume that runs into the next
// partition.
inline constexpr char kInputTooManySectors[] =
    "holds a FAT volume of %llu sectors: more than the %llu sectors of the volume";
// Wraps a reason that has already been formatted: first kInputShort with its number, then this
// with the result, giving "is 100 bytes: too short for a FAT boot sector of 512; --force writes it
// anyway".
inline constexpr char kInputForce[] = "%s; --force writes it anyway";
// A volume smaller than the partition's, refused without --force.
inline constexpr char kInputSmallerFile[] =
    "is %llu bytes, smaller than the %llu bytes of the volume it replaces";
// Differs from kInputSmallerFile in what is measured: here the size the boot sector states, there
// the length of the file. A full-length file can still hold a smaller volume.
inline constexpr char kInputSmallerVolume[] =
    "holds a FAT volume of %llu bytes, smaller than the %llu bytes of the volume it replaces";
// The %s takes either of the two texts above, already formatted. The number is the part of the
// partition left over: a volume of 737,280 bytes in a partition of 1,048,576 leaves 311,296 bytes
// that no FAT covers.
inline constexpr char kInputSmallerLoss[] =
    "%s: every file there would be lost, and the partition's last %llu bytes would lie in no "
    "volume; --force writes it anyway";
// The first number is what was written and the second the whole volume, so the untouched part is
// their difference. It is worded as a note because the insert succeeded.
inline constexpr char kInputSmaller[] =
    "note: %llu bytes written over the start of the volume of %llu; the rest of it is as it was";
// A pipe does not tell its length, so the excess shows only when bytes remain after the volume is
// full. This text fits when that was found before the first write, and kStreamTooLarge when the
// volume was already overwritten; mixing them up would mislead the user about the state of the
// image.
inline constexpr char kStreamTooLargeUnwritten[] =
    "holds more than the %llu bytes of the volume inside the image: nothing was written";
inline constexpr char kStreamTooLarge[] =
    "holds more than the %llu bytes of the volume inside the image: those were written, the "
    "rest was not";
inline constexpr char kInputIsImage[] = "is the image itself";
// For an INPUT whose length is known, so it can be refused up front. The limit counts only the
// bytes of the volume that the image file really holds.
inline constexpr char kInputTooLarge[] =
    "is %llu bytes: larger than the %llu bytes of the volume inside the image";
inline constexpr char kInputReadFailed[] = "reading failed: %s";
// The length was taken when INPUT was opened; an early end of file means that another program cut
// it and that the volume holds only part of it.
inline constexpr char kInputChanged[] = "became shorter while it was written";

// --- the file commands ---------------------------------------------------------
inline constexpr char kDamaged[] = "the volume is damaged: %s";
// Kept apart from kDamaged, since FAT32 is a sound format with another layout (28-bit links, a
// root directory in a cluster chain) and a repair by FAT16 rules would destroy it.
inline constexpr char kFat32Volume[] =
    "a FAT32 volume: MSX-DOS and Nextor read FAT12 and FAT16 only; copy its files off with a PC "
    "tool, then `velk format --force`";
// Reports a side effect of a write: only the first FAT is in use, so the others are made equal to
// it. kCopiesRepairedDirty adds the flag, because the copy also ends the chance to undelete from
// the last FAT.
inline constexpr char kCopiesRepaired[] =
    "the FAT copies differed: the first FAT, the one in use, was copied over the others";
inline constexpr char kCopiesRepairedDirty[] =
    "the FAT copies differed and the undelete flag was set: the first FAT, the one in use, "
    "was copied over the others and the flag cleared";
// The name is text on the host but must be stored as CP932 bytes; a character with no CP932 form,
// such as an emoji, cannot be found or made in the volume.
inline constexpr char kNotCp932[] =
    "the name has no form in code page 932, in which the volume keeps names";
// dir: the folder, one row per entry (name padded, size or <DIR>, time, RHSA), totals, type.
inline constexpr char kDirHeader[] = "Folder %s\n\n";
// The name has no field width because %-Ns counts bytes: a kanji is three bytes in UTF-8 but two
// columns wide. The size is a string so that the same ten-column field can hold a number or
// kDirFolder.
inline constexpr char kDirRow[] = "%s %10s  %s  %s\n";
inline constexpr char kDirFolder[] = "<DIR>";
// Year, month, day, hour, minute and second as ints, 19 characters for a four-digit year, so the
// attributes after it line up without padding.
inline constexpr char kDirTime[] = "%04d-%02d-%02d %02d:%02d:%02d";
// The T between date and time makes this the ISO 8601 form; it has no zone, as FAT time stamps
// record none.
inline constexpr char kDirJsonTime[] = "%04d-%02d-%02dT%02d:%02d:%02d";
// The %s is the noun for the count, kDirEntry for 1 and kDirEntries for other counts: "3 entries,
// 2048 bytes in files, 713728 bytes free".
inline constexpr char kDirTotals[] = "\n%llu %s, %llu bytes in files, %llu bytes free\n";
inline constexpr char kDirEntry[] = "entry";
inline constexpr char kDirEntries[] = "entries";
inline constexpr char kDirType[] = "%s, %u clusters of %u bytes: %s\n";
inline constexpr char kAttributeReadOnly[] = "read-only";
inline constexpr char kAttributeHidden[] = "hidden";
inline constexpr char kAttributeSystem[] = "system";
inline constexpr char kAttributeArchive[] = "archive";
// get
inline constexpr char kGetStdoutOneFile[] = "takes one file: name one PATH with DEST -";
inline constexpr char kGetStdoutIsTerminal[] =
    "is a terminal: the file's bytes are not written to it; redirect it or name a DEST";
inline constexpr char kGetStdoutFolder[] = "%s is a folder: only a file goes to standard output";
inline constexpr char kGetBadHostName[] = "%s: the host cannot hold the name: %s";
// Two entries with one name would go to the same host file, and the second would replace the
// first.
inline constexpr char kGetTwice[] = "%s: the name is in the volume twice";
// The %s is the damage, already formatted, and the message means that the copy goes on;
// kGetSkippedCount then gives the total so that a partial result is not taken for a full one.
inline constexpr char kGetSkipped[] = "the volume is damaged: %s: passed by";
inline constexpr char kGetSkippedCount[] =
    "%u damaged entries passed by; every other file was copied";
// With several sources the target has to be a folder, since a single file name cannot take them
// all; it is not made on the fly, so a mistyped DEST is noticed.
inline constexpr char kGetNoFolder[] =
    "no such folder: a folder or several PATHs go into an existing folder";
inline constexpr char kGetNotAFolder[] = "exists and is not a folder";
inline constexpr char kGetFolderFailed[] = "making the folder failed: %s";
inline constexpr char kGetFolderOpenFailed[] = "opening the folder failed: %s";
inline constexpr char kGetTimeFailed[] = "setting the time stamp failed: %s";
inline constexpr char kGetAppeared[] = "appeared while the file was copied: left as it is";
// The kHostName texts are reasons for the last %s of kGetBadHostName, so they begin with "it" and
// stand for the name printed before them.
inline constexpr char kHostNameUndecodable[] = "it holds bytes that are no CP932 characters";
// On the host "." is the folder itself and ".." its parent, so a name like these taken from a
// damaged or odd entry would lead out of DEST.
inline constexpr char kHostNameDots[] = "it is empty, \".\" or \"..\"";
// A separator inside one name would split it into two path parts and put the file in another
// folder. The doubled backslash prints as one.
inline constexpr char kHostNameSeparator[] = "it holds a separator (/ or \\)";
// put
inline constexpr char kPutNoSource[] = "no such file or folder";
// Pipes, sockets and devices have no fixed length, so the room they need could not be worked out
// before the copy.
inline constexpr char kPutNotFileOrFolder[] = "is not a regular file or a folder: not copied";
inline constexpr char kPutNameNotCp932[] =
    "the name has no form in code page 932, in which the volume keeps names: not copied";
inline constexpr char kPutBadName[] = "the name does not fit the volume: %s";
// Several sources or a folder need a folder as their target; kPutNotAFolder is the case where PATH
// exists but is a file, this one where it is missing.
inline constexpr char kPutNeedsFolder[] =
    "%s: several sources, or a folder, go into a folder of the volume that is there";
inline constexpr char kPutNotAFolder[] =
    "%s is a file: several sources, or a folder, go into a folder of the volume";
// The need is compared with the free space for the whole request. A file takes whole clusters, so
// 1 byte can need 1,024 or more, and the sum of the file sizes may look small enough and still not
// fit.
inline constexpr char kPutNoRoom[] =
    "no room: the copy needs %llu bytes and the volume has %llu free; nothing was written";
// Adds the way out to an "already exists" message; kRmFolderHint does the same for a folder named
// without -r.
inline constexpr char kPutExistsHint[] = "%s: use --force to replace it";
inline constexpr char kRmFolderHint[] = "%s: use -r to remove it with all it holds";
// mv
inline constexpr char kMvNotAFolder[] = "%s is a file: %s";  // PATH: why it must be a folder
// PATH, then a reason such as kMvSeveral or kMvFolderNamed, for a target that does not exist;
// kMvNotAFolder takes the same reasons when the target is a file.
inline constexpr char kMvNoFolder[] = "%s: %s";
inline constexpr char kMvSeveral[] = "several sources go into a folder of the volume";
inline constexpr char kMvFolderNamed[] = "a PATH that ends in a separator names a folder";
// A folder may hold any number of files, so replacing it would delete them without being asked;
// --force covers a file replaced by a file.
inline constexpr char kMvFolderKept[] = "%s: exists and is a folder, which mv never replaces";
// The room was worked out from the earlier size, so a source that grows or shrinks during the copy
// no longer matches what was planned.
inline constexpr char kPutSourceChanged[] = "changed while it was copied";
inline constexpr char kPutSourceFailed[] = "reading failed: %s";

// --- why a host cannot hold a name of the volume (after "the host cannot hold the name: ")
inline constexpr char kHostNameTooLong[] = "it is too long for a file name";
inline constexpr char kHostNameCharacter[] =
    "it holds a character that Windows refuses in names (< > : \" / \\ | ? * or a control "
    "character)";
// Windows strips these characters when it opens a path, so "A." and "A" would be one file and the
// second copy would overwrite the first.
inline constexpr char kHostNameTrailing[] = "it ends in a dot or a space, which Windows drops";
// Windows reserves these names in each folder, so opening one reaches the device and makes no
// file.
inline constexpr char kHostNameDevice[] = "it is the name of a Windows device (CON, NUL, COM1 ...)";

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
// Begins with a space so that it can follow another text directly, with nothing to remove when
// there is no second boot sector.
inline constexpr char kSecondBootSector[] = " (second boot sector at sector %u)";
// The label heading comes padded to the label column's width (PadRight).
inline constexpr char kListColumns[] =
    "\n  Row Hex      Start        End    Sectors       Offset    Size In file  %s Type\n";
// The label comes padded to the label column's width (PadRight).
inline constexpr char kListRow[] = "%5d  %02X %10u %10lld %10u %12llu %7s %-7s  %s %s\n";
// Without --long: row, size, label, type (within 80 columns).
inline constexpr char kListShortColumns[] = "\n  Row    Size  %s Type\n";
// The size is a ready-made string in seven columns, which keeps the unit with the number. The
// label reaches this format already padded by display width, so Type starts in one column even
// when labels mix kanji and ASCII.
inline constexpr char kListShortRow[] = "%5d %7s  %s %s\n";
inline constexpr char kReadWrite[] = "read-write";
inline constexpr char kReadOnlyAccess[] = "read-only";
inline constexpr char kYes[] = "yes";
inline constexpr char kNo[] = "no";
// A dash keeps the column filled where there is no value, so a row still splits into the same
// number of fields.
inline constexpr char kNone[] = "-";
inline constexpr char kLabelHeading[] = "Label";

// Sunrise IDE, Nextor and MBR disks.
inline constexpr char kKindSunriseIde[] = "sunrise-ide";
inline constexpr char kKindNextor[] = "nextor";
inline constexpr char kKindMbr[] = "mbr";
inline constexpr char kLayoutSunriseIde[] = "Sunrise IDE";
inline constexpr char kLayoutNextor[] = "Nextor (MBR)";
inline constexpr char kLayoutMbr[] = "MBR";
// The general form of kListDiskKind: the layout's name is an argument and there is no format
// version.
inline constexpr char kListLayoutKind[] = "Format: %s, partitions: %d, %s\n";
inline constexpr char kListLayoutColumns[] =
    "\n  Row Hex   No Id Logical      Start        End    Sectors       Offset    Size In file  "
    "%s Type\n";
// Row, hex, number, type byte, logical, then as kListRow.
inline constexpr char kListLayoutRow[] =
    "%5d  %02X %4u %02X %-7s %10u %10lld %10u %12llu %7s %-7s  %s %s\n";
// Without --long: row, number, type byte, size, label, type.
inline constexpr char kListLayoutShortColumns[] = "\n  Row  No Id    Size  %s Type\n";
// There is no space between %5d and %4u; the padding alone separates them, as long as the number
// has at most three digits. The type byte is hexadecimal, as partition tools usually show it.
inline constexpr char kListLayoutShortRow[] = "%5d%4u %02X %7s  %s %s\n";
inline constexpr char kListNote[] = "Note: %s\n";  // after a blank line, one per note
// Notes of a row's volume (the row, then the text).
inline constexpr char kRowNote[] = "row %d: %s";
// Applies to volumes between the two limits, with 4,085 to 4,095 clusters and no "FAT16" at offset
// 0x36: a PC that writes there treats 12-bit links as 16-bit ones and ruins the FAT.
inline constexpr char kNotePcReadsFat16[] =
    "PC tools read this volume as FAT16; use velk dir/get/put";
// The part present comes first and the full size second, unlike kMissingBytes, which starts with
// the missing part.
inline constexpr char kNotePastEnd[] =
    "the partition runs past the end of the image: %llu of its %llu bytes are in the file";
inline constexpr char kNoteVolumePastEnd[] =
    "the volume runs past the end of the image: %llu of its %llu bytes are in the file";
// A plain volume read as MSX-DOS 1 reads a floppy; the media byte.
inline constexpr char kNoteMediaLayout[] =
    "layout from the media byte %02X, as MSX-DOS 1 reads it: the boot sector holds no usable BPB";
inline constexpr char kLayoutFromBpb[] = "bpb";
inline constexpr char kLayoutFromMedia[] = "media";
// The chain of an extended partition that ended early: primary entry (1-4),
// sector, boot records followed before, why.
inline constexpr char kChainNote[] =
    "the chain of the extended partition in primary entry %u ended early at sector %u "
    "(boot records followed before: %u): %s";
// An extended partition is a linked list of boot records, so a link back to an earlier one would
// keep a reader going round for ever; the chain is ended there and the rows found so far are kept.
inline constexpr char kChainEbrRepeated[] = "the link leads to a boot record already read";
inline constexpr char kChainEbrOutsideFile[] = "the boot record is not all in the file";
// The mark is the two bytes at offsets 510 and 511. Without it the sector may be any data, and its
// table entries would give partitions that do not exist.
inline constexpr char kChainEbrNoSignature[] = "the boot record does not end in 55 AA";
inline constexpr char kChainLinkOutside[] = "the link points outside the extended partition";
// Links in the chain are relative, so the sector is a sum: a base of FFFFFF00 plus 200
// (hexadecimal) is 100000100, which cut to 32 bits would become 100, near the start of the disk.
inline constexpr char kChainStartTooLarge[] = "an absolute start sector does not fit 32 bits";
// The only cause here that lies in a limit of the list and not in the disk: the chain may be sound
// beyond this point.
inline constexpr char kChainRowLimit[] = "the 256 rows were full; the rest was not read";

// --- reasons: why the open refused the image -------------------------------------
inline constexpr char kReasonNone[] = "the open stopped before any check of the image";
inline constexpr char kReasonPathTooLong[] =
    "the path is %llu bytes or longer: at most 259 fit";
// The first %s takes one of the kStep texts and the second the system's error: "reading sector 0
// failed: ...". kReasonSystemAt adds the position between them.
inline constexpr char kReasonSystem[] = "%s failed: %s";
inline constexpr char kReasonSystemAt[] = "%s at byte %llu failed: %s";
// File size separates the two families: from 1 MiB up, other sizes are looked at as hard disks,
// while below that only the listed ROM sizes count, so a file of 300 KiB is refused here.
inline constexpr char kReasonWrongFileSize[] =
    "the file is %llu bytes: below 1 MiB and not a ROM size (128, 256, 512 KiB or 1 MiB)";
// The probes are at 16384, 32768 and so on to 163840, which makes ten in all.
inline constexpr char kReasonNoRomBootMark[] =
    "no boot mark EB FE 90 at any of the %llu ROM probes (every 16 KiB from byte 16384 to "
    "163840)";
// A 128 KiB file ends at byte 131072, which is where the eighth probe would begin, so the numbers
// are 131072 and 7. It tells a file too short for all probes from one where every probe was read.
inline constexpr char kReasonRomFileEnded[] =
    "the file ends before the ROM probe at byte %llu; the %llu probes before it have no boot "
    "mark EB FE 90";
inline constexpr char kReasonShortBootSector[] =
    "sector 0 is not all in the file: %llu of its 512 bytes there";
// The OEM name is the eight bytes from offset 3. The second half of the text matters too: the
// other table kinds have been ruled out before this reason applies.
inline constexpr char kReasonOemName[] =
    "the OEM name at offset 3 is \"%s\", not \"MEGASCSI\", and sector 0 holds no Sunrise IDE, "
    "Nextor or MBR partition table";
inline constexpr char kReasonBytesPerSector[] =
    "the bytes per sector at offset 11 are %llu, not 512";
inline constexpr char kReasonNoFats[] = "the number of FATs at offset 16 is 0";
// A directory entry is 32 bytes, so 16 of them fill one sector of 512; fewer would not make a
// whole sector.
inline constexpr char kReasonFewRootEntries[] =
    "the root directory entries at offset 17 are %llu: fewer than 16";
inline constexpr char kReasonNoSectorsPerFat[] = "the sectors per FAT at offset 22 are 0";
// Size, start, then what is there: 3,584 bytes at byte 7,168 in a file of 8,192 leave 1,024. The
// first number is a 32-bit %u and the others are %llu, so the types cannot be swapped.
inline constexpr char kReasonRootOutsideFile[] =
    "the root directory (%u bytes at byte %llu) is not all in the file: %llu bytes there";
inline constexpr char kReasonNoTableEntry[] =
    "MEGASCSI.TBL is not among the %llu root directory entries searched";
// Data clusters count from 2, and cluster n lies n - 2 clusters into the data area; 0 or 1 would
// give a place before it.
inline constexpr char kReasonTableCluster[] =
    "MEGASCSI.TBL's first cluster is %llu: below 2";
inline constexpr char kReasonTableOutsideFile[] =
    "MEGASCSI.TBL (%u bytes at byte %llu) is not all in the file: %llu bytes there";
// A GPT disk also has a protective MBR in sector 0, which would otherwise pass for a table with
// one partition of a non-FAT type.
inline constexpr char kReasonGptDisk[] = "a GPT disk: velk reads MBR partition tables";
// The type bytes of the MBR's partitions, in hexadecimal ("83, 07").
inline constexpr char kReasonNoFatPartitions[] = "an MBR whose partitions are none FAT: %s";
inline constexpr char kReasonDialogDeclined[] =
    "no partition was chosen (the dialog answered %lld)";

// A file of a floppy's size that is no volume: what sector 0 and the FAT's
// first bytes hold. The start names the size ("720 KiB") and the file's bytes.
inline constexpr char kReasonFloppy[] = "a %s floppy image (%llu bytes) %s";
inline constexpr char kReasonFloppyBpbFault[] = "whose BPB in sector 0 does not hold: %s";
inline constexpr char kReasonFloppyBpbMedia[] =
    "whose BPB in sector 0 gives the media byte %02X, not F0 or F8 to FF";
// Then the BPB's fault, the FAT's first three bytes, what is wrong with them.
inline constexpr char kReasonFloppyNoBpb[] =
    "whose sector 0 holds no usable BPB (%s) and whose FAT begins %02X %02X %02X: %s";
inline constexpr char kReasonFloppyOtherMedia[] =
    "the media byte %02X, of no floppy layout that velk knows (MSX-DOS 1's are F8 for 360 KiB "
    "and F9 for 720 KiB)";
// A media byte of F9 in a file of 360 KiB gives "the media byte F9 of a 720 KiB floppy, in a file
// of another size": the byte is known, but its layout would not fit the file.
inline constexpr char kReasonFloppyOtherSize[] =
    "the media byte %02X of a %s floppy, in a file of another size";
// The first FAT entries hold the media byte and filler bits, so a 720 KiB floppy begins F9 FF FF.
// Other bytes after the right media byte mean that the sector is probably no FAT.
inline constexpr char kReasonFloppyFatHead[] = "not %02X FF FF, as an MSX-DOS 1 floppy of %s begins";
inline constexpr char kFloppy360K[] = "360 KiB";
inline constexpr char kFloppy720K[] = "720 KiB";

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

// --- create, format and check -------------------------------------------------
inline constexpr char kNoLayout[] =
    "create: --layout is required: sunrise-ide, nextor, mbr or mega-scsi (see velk create "
    "--help)";
inline constexpr char kBadLayout[] =
    "create: no layout '%s': sunrise-ide, nextor, mbr or mega-scsi (see velk create --help)";
inline constexpr char kBadSize[] =
    "create: '%s' is no size: a whole number of KiB with K, M or G (720K, 32M, 1G)";
inline constexpr char kCannotCreate[] = "cannot be made: %s";
inline constexpr char kCreated[] = "Disk %s: %s, partitions: %llu, %llu bytes\n";
inline constexpr char kCreatedColumns[] =
    "\n  Row Hex      Start    Sectors Id  Type   Cluster   Clusters\n";
// Row and hexadecimal row are both unsigned long long and need the value twice. The FAT type has
// no field width, so the numbers after it line up between rows only while the type texts have
// equal length, as FAT12 and FAT16 do.
inline constexpr char kCreatedRow[] = "%5llu  %02llX %10u %10u %02X  %s %9u %10u\n";
// One small partition shows the need: 720K from sector 1 ends at byte 512 + 737,280 = 737,792, a
// size that would be taken for a ROM image, so the file is made longer than 1 MiB. The two numbers
// are the end of the partitions and the final size.
inline constexpr char kDiskPadded[] =
    "the partitions end at byte %llu: the image is %llu bytes, since velk.dll takes a file of "
    "1 MiB or less for a ROM image";
inline constexpr char kFormatHeldFiles[] =
    "the volume holds %u files and %u folders: use --force to format it";
inline constexpr char kFormatCannot[] = "cannot be formatted: %s";
// Where the text goes, FAT type, cluster count, cluster size in bytes, sectors, label. The quotes
// make an empty label or trailing spaces visible.
inline constexpr char kFormatted[] =
    "Formatted %s: %s, %u clusters of %u bytes, %u sectors, label \"%s\"\n";
inline constexpr char kFormattedHeld[] = "It held %u files and %u folders.\n";
inline constexpr char kFormatFat32[] =
    "a FAT32 volume, whose files velk does not read: copy them off with a PC tool, then use "
    "--force to format it";
// Sector 0 is all that format would replace without trace here: files can be counted, but a boot
// program cannot be recognised, so the user has to decide.
inline constexpr char kFormatMediaLayout[] =
    "the boot sector holds no usable BPB (MSX-DOS 1 reads this floppy by its media byte %02X), "
    "so it may be the disk's boot program: use --force to format it and replace it";
inline constexpr char kFormattedBoot[] =
    "The old boot sector, and the boot program it may have held, is gone.\n";
// When the count of files cannot be trusted, the volume is treated as if it held some, and --force
// is asked for.
inline constexpr char kFormatUnreadable[] =
    "the volume cannot be read whole (%s), so it may hold files: use --force to format it";
inline constexpr char kPartitionPastEnd[] = "the partition runs %llu bytes past the end of the image";
// The doubled backslash and the \" each print one character. The limit of 11 is the length of the
// name field in a directory entry, counted in CP932 bytes.
inline constexpr char kBadLabel[] =
    "format: the label '%s' is not 1 to 11 bytes of code page 932 without * ? / \\ | . , ; : "
    "+ = < > [ ] \" or control characters";

// check: the volume, then one line a finding (kind, path, cluster, text).
inline constexpr char kCheckVolume[] =
    "Volume %s: %s (%s), %u clusters of %u bytes\n";
// The count alone decides on a PC: 4,084 clusters are FAT12 and 4,085 are FAT16. The line is of
// use where that differs from the type in kCheckVolume.
inline constexpr char kCheckPcType[] =
    "PC tools read it as %s: they count the clusters alone (FAT12 below 4,085)\n";
// Takes one of the four kCopies words: single for a volume with one FAT, equal, undelete-snapshot,
// or differ. Of these, only differ speaks of damage.
inline constexpr char kCheckCopies[] = "FAT copies: %s\n";
// Without this note, a user who sees unequal copies might repair them and lose the FAT that an
// undelete needs.
inline constexpr char kCheckSnapshotNote[] =
    "  (the dirty flag is set: the last copy keeps the FAT from before a delete, for undelete;"
    " no damage)\n";
inline constexpr char kCheckCounts[] = "Files: %u, folders: %u\n";
// Kind, path, cluster and text, in that order; the cluster is printed in decimal even for findings
// that concern an entry's name.
inline constexpr char kCheckFinding[] = "%s %s cluster %u: %s\n";
inline constexpr char kCheckClean[] = "No findings.\n";
inline constexpr char kCheckFindings[] = "%llu findings.\n";
inline constexpr char kCopiesSingle[] = "single";
inline constexpr char kCopiesEqual[] = "equal";
inline constexpr char kCopiesSnapshot[] = "undelete-snapshot";
inline constexpr char kCopiesDiffer[] = "differ";
// Takes what was done, such as kRepairedCopies, kRepairedDirty or a filled kRepairedEntry, so each
// change gets its own line.
inline constexpr char kRepairedLine[] = "Repaired: %s\n";
inline constexpr char kRepairedCopies[] = "the first FAT copied over the others";
inline constexpr char kRepairedDirty[] = "the dirty flag cleared";
inline constexpr char kRepairedEntry[] = "%s: %s";
// Separates the findings from before the repair from those of a second look, which shows what is
// left.
inline constexpr char kCheckAfterRepair[] = "After the repair:\n";
// Tells a repair that changed nothing from one with nothing to find, for which kCheckClean is the
// text; cross-linked files are an example, since no rule says which file owns the shared clusters.
inline constexpr char kRepairedNothing[] =
    "Repaired nothing: what was found is not safe to mend by itself.\n";

}  // namespace velk::cli::texts
