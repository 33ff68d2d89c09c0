// The tool's own files and streams, one implementation per system: OUTPUT
// through a temporary file beside it, INPUT, the image's flush, and text to
// standard output and standard error. The commands receive a Files and never
// call the system for these themselves, so a test can hand them a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace velk::cli {

enum class Stream { Out, Err };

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
};

// A regular file read by insert.
class InputFile {
 public:
  virtual ~InputFile() = default;
  virtual std::uint64_t Size() const = 0;
  // length bytes at `at`; *done short of length only at the end of the file.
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
  enum class Existing { None, Regular, NotRegular, IsImage };
  virtual Existing Inspect(const std::string& output, const std::string& image) = 0;
  // The temporary file beside output; nullptr with the system's text in *error.
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::string& output, bool replace,
                                                   std::string* error) = 0;
  // Standard output, binary: every byte as given.
  virtual std::unique_ptr<OutputFile> StandardOutput() = 0;

  enum class InputOpen { Opened, Failed, NotRegular };
  // INPUT; nullptr with why in *result (and the system's text for Failed).
  virtual std::unique_ptr<InputFile> OpenInput(const std::string& input, InputOpen* result,
                                               std::string* error) = 0;

  // Flushes an image file, a handle of the platform seam, to stable storage.
  virtual bool FlushImage(Handle image, std::string* error) = 0;

  virtual bool IsTerminal(Stream stream) = 0;
  // UTF-8 text, as readable as the stream allows (a console shows it as Unicode).
  virtual void WriteText(Stream stream, const std::string& text) = 0;
  // Everything written so far has reached the stream; else false with the text.
  virtual bool FlushText(Stream stream, std::string* error) = 0;
};

// This system's files, for the tool's entry.
Files& SystemFiles();

}  // namespace velk::cli
