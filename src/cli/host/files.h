// The tool's own files and streams, one implementation per system: OUTPUT
// through a temporary file beside it, INPUT, the image's flush, and text to
// standard output and standard error. The commands receive a Files and never
// call the system for these themselves, so a test can hand them a fake.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velk::cli {

enum class Stream { Out, Err };

// A time stamp in the host's local time, as a FAT entry keeps it.
struct LocalTime {
  int year = 1980;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// What lies at a host path; Link is a symbolic link (a reparse point on
// Windows), seen without following it.
enum class HostKind { None, File, Folder, Link, Other };

// One entry of a host folder.
struct HostEntry {
  std::string name;
  HostKind kind = HostKind::Other;  // as the entry itself is, links not followed
};

// The order in which ListFolder gives a folder's entries: by name, byte by byte.
inline void SortByName(std::vector<HostEntry>* entries) {
  std::sort(entries->begin(), entries->end(),
            [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
}

// Where an extract writes: a temporary file beside OUTPUT, or standard output.
class OutputFile {
 public:
  // A temporary file that was not committed is removed.
  virtual ~OutputFile() = default;
  // All of length bytes, or false with the system's text in *error.
  virtual bool Write(const void* bytes, std::size_t length, std::string* error) = 0;
  enum class Commit { Done, Appeared, Failed };
  // Flushes to stable storage and renames the temporary file to OUTPUT,
  // replacing an existing OUTPUT only when it was created with replace.
  // Appeared: OUTPUT came into being meanwhile and stays as it is. Failed:
  // *error tells, and *flushFailed whether it was the flush.
  virtual Commit Finish(std::string* error, bool* flushFailed) = 0;
  // A new image (create) is written at positions into a file of its final
  // size, sparse where the system allows: the regions never written read as
  // zeros and take no space. Standard output has neither.
  virtual bool SetSize(std::uint64_t size, std::string* error) {
    (void)size, (void)error;
    return false;
  }
  virtual bool WriteAt(std::uint64_t at, const void* bytes, std::size_t length,
                       std::string* error) {
    (void)at, (void)bytes, (void)length, (void)error;
    return false;
  }
  // The file's modification time, set before Finish; standard output has none.
  virtual bool SetModified(const LocalTime& time, std::string* error) {
    (void)time, (void)error;
    return true;
  }
};

// A host folder that get writes into, held open. Every name given to it is
// one entry name, never a path; nothing is created or opened through a
// symbolic link, so that nothing it makes lands outside the folder.
class HostFolder {
 public:
  virtual ~HostFolder() = default;
  // What lies at name in this folder, a link not followed.
  virtual HostKind Inspect(const std::string& name) = 0;
  // Whether name in this folder is the file of file, a handle of the platform seam.
  virtual bool IsFileOf(const std::string& name, Handle file) = 0;
  // A new folder, opened; nullptr with the system's text in *error.
  virtual std::unique_ptr<HostFolder> MakeFolder(const std::string& name, std::string* error) = 0;
  // An existing folder that is no link, opened; nullptr with the text.
  virtual std::unique_ptr<HostFolder> OpenFolder(const std::string& name, std::string* error) = 0;
  // The names made in this folder to stable storage (the files made by
  // CreateOutput were flushed each before its rename).
  virtual bool Flush(std::string* error) = 0;
  // This folder's modification time.
  virtual bool SetModified(const LocalTime& time, std::string* error) = 0;
  // A temporary file in this folder that Finish renames to name, as
  // Files::CreateOutput does beside OUTPUT.
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::string& name, bool replace,
                                                   std::string* error) = 0;
};

// The files of one get, committed together: each is written to a temporary
// file and finished, then Commit makes all of them durable in one
// step and renames each to its name, in the order added. At most a bounded
// number wait at once; the caller commits when Full. Every temporary file
// not renamed is removed with the batch, on failure and on a signal.
class OutputBatch {
 public:
  virtual ~OutputBatch() = default;
  // A temporary file in folder (a folder of the same Files) that Commit
  // renames to name; its Finish leaves the flush and the name to Commit,
  // or fails with the text.
  virtual std::unique_ptr<OutputFile> Add(HostFolder& folder, const std::string& name,
                                          bool replace, std::string* error) = 0;
  // Whether another file must wait for a Commit first.
  virtual bool Full() const = 0;
  // The files added since the last Commit to stable storage, then renamed.
  // Appeared and Failed as OutputFile's Finish tells them, with *failed the
  // index (since the last Commit) of the file they concern; the files
  // before it were renamed, whole, and no temporary file is left.
  virtual OutputFile::Commit Commit(std::size_t* failed, std::string* error,
                                    bool* flushFailed) = 0;
};

// What insert reads: a regular file, or standard input, read in order.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // The bytes to come; nullopt for a pipe, whose end shows only when reached.
  virtual std::optional<std::uint64_t> Size() const = 0;
  // length bytes at `at` (standard input: the next length bytes, `at` being
  // where the last read ended); *done short of length only at the end.
  virtual bool Read(void* bytes, std::size_t length, std::uint64_t at, std::size_t* done,
                    std::string* error) = 0;
  // Whether image, a handle of the platform seam, is this same file.
  virtual bool IsFileOf(Handle image) = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // The path that the core opens for IMAGE, as given on the command line;
  // nullopt when the system cannot name it so (a Windows path outside the
  // ANSI code page).
  virtual std::optional<std::string> CorePath(const std::string& image) = 0;
  // IMAGE's size when it is a regular file.
  virtual std::optional<std::uint64_t> RegularFileSize(const std::string& path) = 0;

  // What lies at OUTPUT before an extract.
  enum class Existing { None, Regular, Folder, NotRegular, IsImage };
  virtual Existing Inspect(const std::string& output, const std::string& image) = 0;
  // The temporary file beside output; nullptr with the system's text in *error.
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::string& output, bool replace,
                                                   std::string* error) = 0;
  // Standard output, binary: every byte as given.
  virtual std::unique_ptr<OutputFile> StandardOutput() = 0;

  enum class InputOpen { Opened, Failed, NotRegular, Terminal };
  // INPUT; nullptr with why in *result (and the system's text for Failed).
  virtual std::unique_ptr<InputFile> OpenInput(const std::string& input, InputOpen* result,
                                               std::string* error) = 0;
  // Standard input, binary; Terminal when it is one (no volume is typed in).
  virtual std::unique_ptr<InputFile> StandardInput(InputOpen* result, std::string* error) = 0;

  // Whether path names a folder (so that IMAGE's refusal can say so).
  virtual bool IsFolder(const std::string& path) = 0;
  // Whether path is what an IMAGE can be, a regular file or a disk (a block
  // device), or is nothing the system opens (so that its refusal can say
  // when it is a pipe or a character device instead).
  virtual bool MayHoldImage(const std::string& path) = 0;

  // The host folder at path (a link to one is followed: the user named it);
  // nullptr with the system's text.
  virtual std::unique_ptr<HostFolder> OpenHostFolder(const std::string& path,
                                                     std::string* error) = 0;
  // A batch for the files of a get. By default each file is flushed and
  // renamed as it finishes (HostFolder::CreateOutput), and Commit has
  // nothing left to do.
  virtual std::unique_ptr<OutputBatch> NewBatch();
  // What lies at path, a link followed (the user named it).
  virtual HostKind KindOf(const std::string& path) = 0;
  // The entries of a host folder but "." and "..", sorted by name; false with the text.
  virtual bool ListFolder(const std::string& path, std::vector<HostEntry>* entries,
                          std::string* error) = 0;
  // folder and name joined by the system's separator.
  virtual std::string JoinPath(const std::string& folder, const std::string& name) = 0;
  // The last part of a host path, without trailing separators.
  virtual std::string BaseName(const std::string& path) = 0;
  // Whether a host path ends in a separator, and so names a folder.
  virtual bool EndsInSeparator(const std::string& path) = 0;
  // path's modification time in local time; false with the text.
  virtual bool ModifiedTime(const std::string& path, LocalTime* time, std::string* error) = 0;
  // The present moment in local time.
  virtual LocalTime Now() = 0;
  // A host name (UTF-8) in code page 932, exactly (no best-fit substitute,
  // converted back to the same name); nullopt when it has no such form.
  virtual std::optional<std::string> NameToCp932(const std::string& name) = 0;
  // Why the host cannot hold name (UTF-8) as one entry of a folder, or
  // nullptr. "..", "." and separators are refused by the caller already.
  virtual const char* HostNameProblem(const std::string& name) = 0;

  // Flushes an image file, a handle of the platform seam, to stable storage.
  virtual bool FlushImage(Handle image, std::string* error) = 0;

  // One writer per volume: a lock on the bytes [offset, offset + size) of the
  // open image, held by that open file (and a process forked from it) until
  // it is closed. write: a writer's, refused while anyone holds any part of
  // the range; else a read-only mount's, refused while anyone does and
  // keeping writers out. Held: *holder is the process that named itself with
  // NameLockHolder, or 0 when none did (a writing command). A system without
  // such locks takes every one.
  enum class Lock { Taken, Held, Failed };
  virtual Lock LockVolume(Handle image, std::uint64_t offset, std::uint64_t size, bool write,
                          std::int64_t* holder, std::string* error) {
    (void)image, (void)offset, (void)size, (void)write, (void)holder, (void)error;
    return Lock::Taken;
  }
  // Names the calling process as the holder of the lock on the volume at
  // offset, for the refusals of others; it lasts as long as the lock.
  virtual bool NameLockHolder(Handle image, std::uint64_t offset, std::string* error) {
    (void)image, (void)offset, (void)error;
    return true;
  }

  virtual bool IsTerminal(Stream stream) = 0;
  // UTF-8 text, as readable as the stream allows (a console shows it as Unicode).
  virtual void WriteText(Stream stream, const std::string& text) = 0;
  // Everything written so far has reached the stream; else false with the text.
  virtual bool FlushText(Stream stream, std::string* error) = 0;
};

// This system's files, for the tool's entry.
Files& SystemFiles();

}  // namespace velk::cli
