// One FAT12/FAT16 volume as a file system: paths, open files with handles,
// reads and writes at any offset, truncation, rename and move, time stamps
// and the read-only attribute. Changes are cached and written by Commit as
// one batch, in put's order with a barrier between the phases.
//
// Paths are CP932 bytes in the volume, parts split on '/' (and '\', never a
// Shift JIS trail byte), "" or "/" the root. Lookups ignore case as MSX-DOS
// matches (ASCII a-z only). New names are stored as put stores them: upper
// case, 8.3, CP932; a name MSX-DOS cannot hold is BadName, one with a part
// longer than 8.3 NameTooLong, and nothing changes.
//
// Not thread-safe: a caller serving several threads holds one lock around
// every call.
//
// Errors (kind; the message names the path in the volume):
//   NotFound        a path part does not exist; Rename's source missing
//   NotADirectory   a path part below the last is a file; RemoveDirectory,
//                   ReadDirectory of a file; Rename of a folder over a file
//   IsADirectory    OpenFile, TruncatePath, Unlink of a folder; Rename of a
//                   file over a folder
//   Exists          Create, MakeDirectory, or Rename without replace, onto an
//                   existing entry (a file or a folder; "/" for Create)
//   NotEmpty        RemoveDirectory of a folder holding entries; Rename of a
//                   folder over a folder that is not empty
//   NoRoom          no free cluster left, or a full root directory. A Write
//                   keeps what fitted (the file's size says how much), a
//                   Truncate that grows changes nothing; nothing else changes.
//   BadName, NameTooLong   as above
//   ReadOnly        the entry has the read-only attribute: OpenFile for
//                   writing, Write, Truncate, Unlink, Rename (of it, or onto
//                   it with replace), RemoveDirectory
//   ReadOnlyVolume  any change on a file system opened read-only
//   TooLarge        a file would reach 4 GiB
//   Invalid         the root as a source or target, a folder moved into
//                   itself or below itself, "." or ".." as a name
//   BadHandle       a handle that is not open (or was opened read-only for Write)
//   Damaged         the volume contradicts itself at that entry (a broken
//                   chain, a folder that loops); the rest stays usable
//   Transfer        a Read, Write or Flush of the storage failed
//
// Guarantees:
// - A handle names a file, not a path: it stays valid across a rename or
//   move of the file or of any folder above it. Unlink of an open file (or a
//   rename over it) removes its entry at once; its clusters are freed when
//   its last handle closes, and until then it reads and writes as before.
// - Write past the end extends the file; the gap reads as zeros. Truncate
//   that grows zero-fills; one that shrinks frees the clusters past the end.
//   Write and Truncate set the file's stamp from Options::now when given.
// - Rename replaces an existing target only with replace set, then a file
//   only by a file and a folder only by an empty folder; a moved folder's
//   ".." entry is updated. A rename to the entry's own name (in any case)
//   changes nothing; to another stored form of it, only the stored name.
// - Nothing a volume holds crashes, hangs, or makes a write fall outside it.
// - Changes live in memory until Commit, apart from file data, which may go
//   out before: whole clusters taken since the last Commit at once, the rest
//   once a few MiB are cached; always into clusters that no committed entry
//   references or in place of the file's own bytes.
//   Commit writes, with Storage::Flush() after each phase that wrote
//   anything: (1) file data and new folders' clusters; (2) the FAT, the
//   first copy first, then the others (with the first Commit, copies that
//   differed from the first are overwritten with it and a set dirty flag is
//   cleared; notes() then says so); (3) the directory sectors, those that an
//   entry moved out of after the others (so a moved entry is always in its
//   old place or its new one; a Rename whose order cannot agree with the
//   moves already pending commits those first); (4) the clusters freed by
//   this batch. A freed cluster is not handed out again before the Commit
//   that frees it has returned. Commit with nothing to write writes nothing.
// - An interruption at any point leaves everything committed before as it
//   was, at most lost clusters, and: a file larger than moveWholeBytes whose
//   cluster count the batch changed may have a chain longer than its size
//   (its bytes up to the size whole, but past a point where the batch cut
//   it and then grew it again, the batch's bytes); an entry moved, or renamed
//   over another, in another sector may show in both places (the check: a
//   shared chain), a moved folder's ".." naming either parent. Bytes
//   overwritten in place within a file's size may be old or new.
// - Reading and an idle file system change no byte of the volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/directory.h"
#include "fat/storage.h"
#include "fat/volume.h"

namespace velk::fat {

// An entry as Stat and ReadDirectory give it.
struct NodeInfo {
  bool directory = false;
  std::uint64_t size = 0;         // 0 for folders
  std::uint8_t attributes = 0;    // as stored
  Stamp stamp;                    // the modification time
  std::string name;               // the stored name as dir shows it (CP932); "/" for the root
  std::string path;               // its path by the stored names, "/DIR/NAME"; "/" for the root
  std::uint64_t id = 0;           // stable while the file system is open; 1 for the root
};

struct FsStats {
  std::uint32_t clusterBytes = 0;
  std::uint32_t clusters = 0;       // data clusters
  std::uint32_t freeClusters = 0;   // free now, with the pending changes counted
};

using FileHandle = std::uint64_t;

class FileSystem {
 public:
  struct Options {
    OpenOptions open;       // the type override
    bool writable = false;
    // The time for the stamps that Write and Truncate set; none: they keep the stamp.
    std::function<Stamp()> now;
    // A file the volume holds in no more than this many bytes, whose cluster
    // count a batch changes, moves to a new chain whole, so that its entry
    // switches from the old chain to the new in one sector write; a larger
    // one grows and shrinks in place.
    std::uint64_t moveWholeBytes = 4u << 20;
  };

  // Reads the boot sector and the first FAT (Damaged when the BPB does not hold).
  static Error Open(Storage& storage, const Options& options, std::unique_ptr<FileSystem>* out);

  ~FileSystem();  // pending changes are dropped: call Commit first
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  bool writable() const;
  TypeDecision type() const;

  Error Stat(std::string_view path, NodeInfo* out);
  // The file of an open handle, linked or not.
  Error StatHandle(FileHandle handle, NodeInfo* out);
  // A folder's entries in stored order, without ".", "..", the label and long-name parts.
  Error ReadDirectory(std::string_view path, std::vector<NodeInfo>* out);

  // A handle on an existing file; write: the handle may Write and Truncate.
  Error OpenFile(std::string_view path, bool write, FileHandle* out);
  // A new empty file (archive attribute, stamp) opened for writing; Exists when
  // the name is taken.
  Error Create(std::string_view path, Stamp stamp, FileHandle* out);
  // Up to n bytes from offset; *got is less than n only at the end of the file.
  Error Read(FileHandle handle, std::uint64_t offset, std::uint32_t n, std::uint8_t* out,
             std::uint32_t* got);
  Error Write(FileHandle handle, std::uint64_t offset, const std::uint8_t* data, std::uint32_t n);
  Error Truncate(FileHandle handle, std::uint64_t size);
  Error TruncatePath(std::string_view path, std::uint64_t size);
  Error Close(FileHandle handle);

  Error Unlink(std::string_view path);
  Error MakeDirectory(std::string_view path, Stamp stamp);
  Error RemoveDirectory(std::string_view path);
  Error Rename(std::string_view from, std::string_view to, bool replace);
  Error SetStamp(std::string_view path, Stamp stamp);       // files and folders
  Error SetReadOnly(std::string_view path, bool readOnly);  // the stamp stays

  // Writes every pending change as one batch (see above).
  Error Commit();
  bool HasChanges() const;
  FsStats Stats() const;
  const WriteNotes& notes() const;

  struct Impl;

 private:
  explicit FileSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_;
};

}  // namespace velk::fat
