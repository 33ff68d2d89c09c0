// The progress line of a long transfer on standard error.
#include "cli/progress.h"

#include <chrono>

#include "cli/command_support.h"
#include "cli/format.h"
#include "cli/texts.h"

namespace velk::cli {

namespace {

// Shows how far a long transfer has come, at a limited rate. Update drops calls that come within
// 0.2 s of the last line, while Finish shows its figures regardless; both write through Show. Show
// sets shown_, which tells BreakLine and the destructor that a newline is still owed. The static
// active_ points to the object built last, so BreakLine needs no object.
constexpr std::uint64_t kSmallest = 64ull << 20;
constexpr double kInterval = 0.2;  // at most five lines a second

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Progress* Progress::active_ = nullptr;

Progress::Progress(const char* verb, std::uint64_t total)
    : verb_(verb), total_(total), enabled_(total >= kSmallest && CurrentFiles().IsTerminal(Stream::Err)) {
  started_ = Now();
  // The interval starts here, so a transfer that ends within 0.2 s shows only the line from
  // Finish.
  lastShown_ = started_;
  active_ = this;
}

Progress::~Progress() {
  if (shown_) CurrentFiles().WriteText(Stream::Err, "\n");
  // A newer object may have taken the place; its pointer must stay.
  if (active_ == this) active_ = nullptr;
}

void Progress::BreakLine() {
  if (active_ == nullptr || !active_->shown_) return;
  CurrentFiles().WriteText(Stream::Err, "\n");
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
  // Later Update and Finish calls now do nothing.
  enabled_ = false;
}

void Progress::Show(std::uint64_t done) {
  const double elapsed = Now() - started_;
  // Millions of bytes a second: 300,000,000 bytes after 2 s give 150. The test avoids dividing by
  // zero.
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed / 1e6 : 0.0;
  // An empty transfer counts as complete. The division rounds down, so 199 of 200 bytes show 99.
  const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done * 100 / total_);
  CurrentFiles().WriteText(Stream::Err, Format(texts::kProgress, verb_,
                                               static_cast<unsigned long long>(done),
                                               static_cast<unsigned long long>(total_), percent,
                                               rate));
  shown_ = true;
}

}  // namespace velk::cli
