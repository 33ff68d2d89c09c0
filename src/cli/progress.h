// One progress line on standard error, rewritten in place: only on a
// terminal and for transfers of 64 MiB or more.
#pragma once

#include <cstdint>

namespace velk::cli {

class Progress {
 public:
  Progress(const char* verb, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(std::uint64_t done);
  // The last figures and a newline (only when a line was shown).
  void Finish(std::uint64_t done);
  // Ends a shown line, so that a message can follow on a line of its own.
  static void BreakLine();

 private:
  void Show(std::uint64_t done);

  const char* verb_;
  std::uint64_t total_;
  bool enabled_;
  bool shown_ = false;
  double started_;
  double lastShown_;
  static Progress* active_;
};

}  // namespace velk::cli
