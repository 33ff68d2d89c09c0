// Real files for the Wine suite: fixture images written through Win32 (sparse
// where they are large), and whole-file reads for before-and-after comparisons.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "images/image_builder.h"

// A folder of the suite's own for its files, with a trailing backslash.
std::string WorkFolder();
// WorkFolder() + name.
std::string WorkPath(const std::string& name);
// Writes the image's runs and sets its size; true on success.
bool WriteImageFile(const std::string& path, const velk::fixtures::Image& image);
// The whole file (for files of a few MiB at most).
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
// Bytes at a position of a file of any size.
std::vector<std::uint8_t> ReadFileRange(const std::string& path, std::uint64_t position,
                                        std::uint32_t count);
// The size of a file of any size; all ones when it cannot be had.
std::uint64_t FileSizeOf(const std::string& path);
// True when the file can be opened for reading and writing with no sharing at
// all, that is when nobody else holds it open.
bool OpensExclusivelyForWriting(const std::string& path);
// Deletes a file, clearing its read-only attribute first.
bool RemoveFile(const std::string& path);
// The system's text for an error code, as FormatMessageA gives it.
std::string SystemText(DWORD code);
