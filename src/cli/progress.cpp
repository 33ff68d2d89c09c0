#include "cli/progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "cli/texts.h"

namespace velk::cli {

namespace {

constexpr std::uint64_t kSmallest = 64ull << 20;
constexpr double kInterval = 0.2;  // at most five lines a second

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

Progress* Progress::active_ = nullptr;

Progress::Progress(const char* verb, std::uint64_t total)
    : verb_(verb), total_(total), enabled_(total >= kSmallest && isatty(STDERR_FILENO) == 1) {
  started_ = Now();
  lastShown_ = started_;
  active_ = this;
}

Progress::~Progress() {
  if (shown_) std::fputc('\n', stderr);
  if (active_ == this) active_ = nullptr;
}

void Progress::BreakLine() {
  if (active_ == nullptr || !active_->shown_) return;
  std::fputc('\n', stderr);
  active_->shown_ = false;
}

void Progress::Update(std::uint64_t done) {
  if (!enabled_) return;
  const double now = Now();
  if (now - lastShown_ < kInterval) return;
  lastShown_ = now;
  Show(done);
}

void Progress::Finish(std::uint64_t done) {
  if (!enabled_) return;
  Show(done);
  BreakLine();
  enabled_ = false;
}

void Progress::Show(std::uint64_t done) {
  const double elapsed = Now() - started_;
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed / 1e6 : 0.0;
  const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done * 100 / total_);
  std::fprintf(stderr, texts::kProgress, verb_, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total_), percent, rate);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace velk::cli
