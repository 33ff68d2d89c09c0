// The POSIX backend where it differs from the fake: real files, sparse ones
// beyond 4 GiB, the end of a file, folders, missing and read-only files, and
// errno's texts in the boxes.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/image_device.h"
#include "device/messages.h"
#include "fixtures/image_file.h"
#include "fixtures/temporary_folder.h"
#include "images/image_builder.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "plugin/boundary.h"

namespace velk {
namespace {

constexpr std::uint64_t k4GiB = 1ull << 32;

// A folder of its own per test, and the boxes and choices of the open.
class PosixTest : public fixtures::TemporaryFolderTest {
 protected:
  PosixTest() : TemporaryFolderTest("/tmp/velk-posix-XXXXXX") {}
  void SetUp() override {
    TemporaryFolderTest::SetUp();
    if (HasFatalFailure()) return;
    posix::SetMessageSink(&PosixTest::Collect, this);
    posix::SetDialogChooser(&PosixTest::Choose, this);
  }
  void TearDown() override {
    posix::SetMessageSink(nullptr, nullptr);
    posix::SetDialogChooser(nullptr, nullptr);
    TemporaryFolderTest::TearDown();
  }

  static void Collect(void* context, const char* text, const char*, std::uint32_t) {
    static_cast<PosixTest*>(context)->boxes.emplace_back(text);
  }
  static std::intptr_t Choose(void* context, ImageDevice* device) {
    device->selectedPartition = static_cast<PosixTest*>(context)->row;
    return 1;
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // A sparse file of the image's size with its byte runs.
  void WriteImage(const std::string& path, const fixtures::Image& image) {
    ASSERT_TRUE(fixtures::WriteImageFile(path, image)) << path;
  }

  ImageDevice* Open(const std::string& path, Refusal* why = nullptr) {
    DeviceOpenRequest request{kInterfaceVersion, nullptr, path.c_str()};
    DeviceOpenReply reply{0, 0, 0};
    return OpenDeviceExplained(&request, &reply, why);
  }

  std::vector<std::string> boxes;
  std::int32_t row = 0;
};

// A partition from 4 GiB - 512 on: a volume offset of 512 is the file's 4 GiB.
TEST_F(PosixTest, PositionsBeyond4GiBCarryThroughTheDevice) {
  fixtures::MegaScsiLayout layout;
  layout.fileSize = k4GiB + (1u << 20);
  layout.partitions = {{2048, 4096}, {static_cast<std::uint32_t>((k4GiB - 512) / 512), 4096}};
  const std::string path = Path("big.img");
  WriteImage(path, fixtures::MegaScsiImage(layout));
  row = 1;

  ImageDevice* device = Open(path);
  ASSERT_NE(device, nullptr) << (boxes.empty() ? "" : boxes[0]);
  EXPECT_EQ(device->baseOffset, static_cast<std::int64_t>(k4GiB - 512));
  EXPECT_EQ(device->fileSize, static_cast<std::int64_t>(layout.fileSize));

  // 1,024 bytes from volume offset 256: the file's 4 GiB - 256 to 4 GiB + 768.
  std::vector<std::uint8_t> pattern(1024);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_TRUE(device->WriteBytes(256, 0, pattern.data(), 1024));
  std::vector<std::uint8_t> back(768);
  ASSERT_TRUE(device->ReadBytes(512, 0, back.data(), 768));
  EXPECT_EQ(std::memcmp(back.data(), pattern.data() + 256, 768), 0);
  device->Release();

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> onDisk(1024 + 2);
  ASSERT_EQ(::pread(fd, onDisk.data(), onDisk.size(), static_cast<off_t>(k4GiB - 257)),
            static_cast<ssize_t>(onDisk.size()));
  ::close(fd);
  EXPECT_EQ(onDisk.front(), 0);  // untouched on either side
  EXPECT_EQ(onDisk.back(), 0);
  EXPECT_EQ(std::memcmp(onDisk.data() + 1, pattern.data(), 1024), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PosixTest, SizesAndPositionsBeyond4GiBThroughTheSeam) {
  const std::string path = Path("sparse.bin");
  fixtures::Image image;
  image.size = k4GiB + 4096;
  image.Put(k4GiB + 10, {0xAB, 0xCD});
  WriteImage(path, image);
  const Handle file = platform::CreateFileA(path.c_str(), platform::kGenericRead, 0, nullptr,
                                            platform::kOpenExisting, 0, nullptr);
  ASSERT_NE(file, platform::InvalidHandle());
  std::uint32_t high = 0;
  EXPECT_EQ(platform::GetFileSize(file, &high), 4096u);
  EXPECT_EQ(high, 1u);

  // The low half all ones is a position, told from failure by no last error.
  std::int32_t h = 0;
  EXPECT_EQ(platform::SetFilePointer(file, -1, &h, platform::kFileBegin), platform::kAllOnes);
  EXPECT_EQ(platform::GetLastError(), 0u);
  EXPECT_EQ(h, 0);

  h = 1;
  EXPECT_EQ(platform::SetFilePointer(file, 10, &h, platform::kFileBegin), 10u);
  EXPECT_EQ(h, 1);
  std::uint8_t got[2] = {};
  std::uint32_t count = 0;
  ASSERT_TRUE(platform::ReadFile(file, got, 2, &count, nullptr));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(got[0], 0xAB);
  EXPECT_EQ(got[1], 0xCD);

  // Without the high part the distance is signed: before the start fails.
  EXPECT_EQ(platform::SetFilePointer(file, -5, nullptr, platform::kFileBegin), platform::kAllOnes);
  EXPECT_EQ(platform::GetLastError(), static_cast<std::uint32_t>(EINVAL));
  EXPECT_TRUE(platform::CloseHandle(file));
}

// A read past the end is a short count, not a failure; the device then says so.
TEST_F(PosixTest, ReadAtTheEndOfTheFileIsShort) {
  fixtures::MegaScsiLayout layout;
  layout.fileSize = 2u << 20;
  layout.partitions = {{2048, 4096}};
  const std::string path = Path("short.img");
  WriteImage(path, fixtures::MegaScsiImage(layout));

  const Handle file = platform::CreateFileA(path.c_str(), platform::kGenericRead, 0, nullptr,
                                            platform::kOpenExisting, 0, nullptr);
  ASSERT_NE(file, platform::InvalidHandle());
  ASSERT_NE(platform::SetFilePointer(file, static_cast<std::int32_t>(layout.fileSize - 100),
                                     nullptr, platform::kFileBegin),
            platform::kAllOnes);
  std::vector<std::uint8_t> buffer(512);
  std::uint32_t count = 0;
  EXPECT_TRUE(platform::ReadFile(file, buffer.data(), 512, &count, nullptr));
  EXPECT_EQ(count, 100u);
  EXPECT_TRUE(platform::ReadFile(file, buffer.data(), 512, &count, nullptr));
  EXPECT_EQ(count, 0u);
  platform::CloseHandle(file);

  ImageDevice* device = Open(path);
  ASSERT_NE(device, nullptr);
  // The partition starts at 1 MiB; its last 512 bytes in the file end at 2 MiB.
  EXPECT_TRUE(device->ReadBytes((1u << 20) - 512, 0, buffer.data(), 512));
  EXPECT_FALSE(device->ReadBytes((1u << 20) - 100, 0, buffer.data(), 512));
  EXPECT_EQ(boxes, std::vector<std::string>{messages::kFileReadError});
  device->Release();
}

// Files that do not open: the refusal's code is errno, the box shows its text.
TEST_F(PosixTest, OpenFailuresReportErrno) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    RefusalKind kind;
    std::uint32_t code;
    int shownErrno;
  };
  const Case cases[] = {
      {"missing", Path("missing.img"), RefusalKind::SystemError, ENOENT, ENOENT},
      {"folder", Path("folder"), RefusalKind::SystemError, EISDIR, EISDIR},
      {"path too long", "/" + std::string(300, 'a'), RefusalKind::PathTooLong,
       platform::kErrorFilenameExcedRange, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    Refusal why;
    EXPECT_EQ(Open(c.path, &why), nullptr);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.code, c.code);
    if (c.kind == RefusalKind::SystemError) {
      EXPECT_EQ(why.step, OpenStep::OpenFile);
    }
    EXPECT_EQ(boxes, std::vector<std::string>{std::strerror(c.shownErrno)});
  }
}

TEST_F(PosixTest, ReadOnlyFileOpensReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to any file (tests/cli/run checks it as nobody)";
  const std::string path = Path("rom.img");
  WriteImage(path, fixtures::RomImage(131072, {16384}));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ImageDevice* device = Open(path);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->IsReadOnly());
  EXPECT_EQ(boxes, std::vector<std::string>{messages::kOpenReadOnly});
  const std::uint8_t byte = 1;
  EXPECT_FALSE(device->WriteBytes(0, 0, &byte, 1));
  device->Release();
}

void Interrupted(int) {}

// A pipe moves whole transfers in pieces, and a signal can interrupt a call
// (EINTR, or a partial count): the transfer goes on until every byte moved.
TEST(PosixTransferTest, WholeTransfersOverPiecesAndInterruptions) {
  struct sigaction action {};
  action.sa_handler = Interrupted;  // no SA_RESTART: blocked calls return EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousPipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);
  std::vector<std::uint8_t> bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  for (const bool signals : {false, true}) {
    SCOPED_TRACE(signals ? "with signals" : "in pieces");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A reader that takes the bytes in pieces of 1000, for WriteFully.
    std::vector<std::uint8_t> seen;
    std::thread reader([&] {
      std::uint8_t piece[1000];
      for (;;) {
        const ssize_t n = ::read(fds[0], piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        seen.insert(seen.end(), piece, piece + n);
      }
    });
    std::atomic<bool> writing{true};
    const pthread_t writer = pthread_self();
    std::thread interrupter([&] {
      while (signals && writing) {
        pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::size_t done = 0;
    EXPECT_TRUE(posix::WriteFully(fds[1], bytes.data(), bytes.size(), &done));
    writing = false;
    interrupter.join();
    EXPECT_EQ(done, bytes.size());
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(seen == bytes);

    // A writer that gives them in pieces of 1000, for ReadFully; then the end.
    ASSERT_EQ(::pipe(fds), 0);
    std::thread feeder([&] {
      for (std::size_t at = 0; at < bytes.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, bytes.size() - at);
        if (::write(fds[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        if (at % 50000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ::close(fds[1]);
    });
    std::atomic<bool> reading{true};
    std::thread interrupter2([&] {
      while (signals && reading) {
        pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<std::uint8_t> got(bytes.size() + 10, 0);
    done = 0;
    EXPECT_TRUE(posix::ReadFully(fds[0], got.data(), got.size(), &done));
    reading = false;
    interrupter2.join();
    ::close(fds[0]);  // a feeder left waiting after a failure ends too
    feeder.join();
    EXPECT_EQ(done, bytes.size());  // short only at the end
    got.resize(bytes.size());
    EXPECT_TRUE(got == bytes);
  }
  sigaction(SIGUSR1, &previous, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
}

}  // namespace
}  // namespace velk
