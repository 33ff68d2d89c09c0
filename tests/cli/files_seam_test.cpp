// The commands' side of the tool's file seam, shared by every system: the
// files are the system's own, seen through a recorder, so that a test sees
// which flushes happen and in what order.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host/files.h"
#include "fixtures/fat_volume.h"
#include "fixtures/image_file.h"
#include "fixtures/temporary_folder.h"
#include "images/image_builder.h"

namespace velk::cli {
namespace {

// The system's files, every call recorded as a word in events.
class RecordingFiles : public Files {
 public:
  // One word per recorded call, in call order: "read", "write", "finish" or "flush image". Calls
  // that only forward, such as Inspect or CreateOutput, add nothing, so a command that just looks
  // at files leaves this empty.
  std::vector<std::string> events;
  std::string out, err;

  // Wraps one real output file. It keeps a reference to the recorder, so the recorder must outlive
  // each Output it hands out.
  class Output : public OutputFile {
   public:
    Output(RecordingFiles& owner, std::unique_ptr<OutputFile> real)
        : owner_(owner), real_(std::move(real)) {}
    // The word is recorded before the real call, so a write that fails still shows in events.
    bool Write(const void* bytes, std::size_t length, std::string* error) override {
      owner_.events.push_back("write");
      return real_->Write(bytes, length, error);
    }
    // One "finish" covers all that the real Finish does; the recorder cannot see its flush and its
    // rename as separate steps.
    Commit Finish(std::string* error, bool* flushFailed) override {
      owner_.events.push_back("finish");
      return real_->Finish(error, flushFailed);
    }

   private:
    RecordingFiles& owner_;
    std::unique_ptr<OutputFile> real_;
  };

  class Input : public InputFile {
   public:
    Input(RecordingFiles& owner, std::unique_ptr<InputFile> real)
        : owner_(owner), real_(std::move(real)) {}
    // Not recorded, so asking for a size never appears between the reads of an expected shape.
    std::optional<std::uint64_t> Size() const override { return real_->Size(); }
    bool Read(void* bytes, std::size_t length, std::uint64_t at, std::size_t* done,
              std::string* error) override {
      owner_.events.push_back("read");
      return real_->Read(bytes, length, at, done, error);
    }
    bool IsFileOf(Handle image) override { return real_->IsFileOf(image); }

   private:
    RecordingFiles& owner_;
    std::unique_ptr<InputFile> real_;
  };

  std::optional<std::string> CorePath(const std::string& image) override {
    return system_.CorePath(image);
  }
  std::optional<std::uint64_t> RegularFileSize(const std::string& path) override {
    return system_.RegularFileSize(path);
  }
  Existing Inspect(const std::string& output, const std::string& image) override {
    return system_.Inspect(output, image);
  }
  std::unique_ptr<OutputFile> CreateOutput(const std::string& output, bool replace,
                                           std::string* error) override {
    std::unique_ptr<OutputFile> real = system_.CreateOutput(output, replace, error);
    // A failure goes back as null, with whatever the system put in error; wrapping the null would
    // only move the crash to the first Write.
    if (real == nullptr) return nullptr;
    return std::make_unique<Output>(*this, std::move(real));
  }
  // A command that asks for standard output as its data file gets none here, which keeps image
  // bytes out of the test's own output.
  std::unique_ptr<OutputFile> StandardOutput() override { return nullptr; }
  std::unique_ptr<InputFile> OpenInput(const std::string& input, InputOpen* result,
                                       std::string* error) override {
    std::unique_ptr<InputFile> real = system_.OpenInput(input, result, error);
    if (real == nullptr) return nullptr;
    return std::make_unique<Input>(*this, std::move(real));
  }
  // The folder is returned unwrapped: files made through it add no "write" or "finish" to events.
  std::unique_ptr<HostFolder> OpenHostFolder(const std::string& path,
                                             std::string* error) override {
    return system_.OpenHostFolder(path, error);
  }
  HostKind KindOf(const std::string& path) override { return system_.KindOf(path); }
  bool ListFolder(const std::string& path, std::vector<HostEntry>* entries,
                  std::string* error) override {
    return system_.ListFolder(path, entries, error);
  }
  std::string JoinPath(const std::string& folder, const std::string& name) override {
    return system_.JoinPath(folder, name);
  }
  std::string BaseName(const std::string& path) override { return system_.BaseName(path); }
  bool EndsInSeparator(const std::string& path) override { return system_.EndsInSeparator(path); }
  bool ModifiedTime(const std::string& path, LocalTime* time, std::string* error) override {
    return system_.ModifiedTime(path, time, error);
  }
  LocalTime Now() override { return system_.Now(); }
  std::optional<std::string> NameToCp932(const std::string& name) override {
    return system_.NameToCp932(name);
  }
  const char* HostNameProblem(const std::string& name) override {
    return system_.HostNameProblem(name);
  }
  std::unique_ptr<InputFile> StandardInput(InputOpen* result, std::string* error) override {
    return system_.StandardInput(result, error);
  }
  bool IsFolder(const std::string& path) override { return system_.IsFolder(path); }
  bool MayHoldImage(const std::string& path) override { return system_.MayHoldImage(path); }
  // Recorded first, then really done, so the order in events is the order in which the flushes
  // were asked for.
  bool FlushImage(Handle image, std::string* error) override {
    events.push_back("flush image");
    return system_.FlushImage(image, error);
  }
  bool IsTerminal(Stream) override { return false; }
  // Text is kept in memory instead of printed, so that a test can compare it. Whatever is not
  // Stream::Out lands in err.
  void WriteText(Stream stream, const std::string& text) override {
    (stream == Stream::Out ? out : err) += text;
  }
  // Nothing to flush, since WriteText only appends to strings; it reports success so that a
  // command's exit code is not affected.
  bool FlushText(Stream, std::string*) override { return true; }

 private:
  Files& system_ = SystemFiles();
};

class FilesSeamTest : public fixtures::TemporaryFolderTest {
 protected:
  FilesSeamTest() : TemporaryFolderTest("/tmp/velk-seam-XXXXXX") {}
  void SetUp() override {
    TemporaryFolderTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here; going on would build image_ on a folder that may not exist.
    if (HasFatalFailure()) return;
    image_ = dir_ + "/disk.img";
    ASSERT_TRUE(fixtures::WriteImageFile(image_, fixtures::MegaScsiImage({})));
  }

  // The arguments are taken by value, since "velk" is put in front of them as the program name and
  // the caller's list must stay as it was.
  int Run(RecordingFiles& files, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "velk");
    return RunTool(arguments, files);
  }
  // events with runs of one word shown once, as "write*".
  static std::string Shape(const std::vector<std::string>& events) {
    // For example write, write, write, finish gives "write* finish", while a single write gives
    // "write finish". The star therefore means two or more, and a test can tell one call from
    // several.
    std::string shape;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i > 0 && events[i] == events[i - 1]) {
        // From the third equal word on the star is already there. No recorded word ends in a star
        // itself, so looking at the last character is enough.
        if (shape.back() != '*') shape += '*';
        continue;
      }
      shape += (shape.empty() ? "" : " ") + events[i];
    }
    return shape;
  }

  std::string image_;
};

TEST_F(FilesSeamTest, EachTransferFlushesOnceAfterItsLastWriteAndBeforeSuccess) {
  const std::string input = dir_ + "/input.vol";
  // 1966085 bytes, which cannot be read in one chunk, so the reads collapse to "read*". The stream
  // is a temporary and is closed at the end of the statement, before the tool opens the file.
  std::ofstream(input) << std::string(2 * 983040 + 5, 'v');  // two chunks and a bit
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* shape;
    std::string err;  // what standard error begins with ("" for nothing at all)
  } cases[] = {
      {"extract: the writes, then one flush and rename",
       {"extract", "-p", "1", image_, dir_ + "/out.img"}, "write* finish", ""},
      // No FAT volume, hence --force; smaller than the partition, hence the note.
      {"insert: INPUT read once, chunk by chunk, then one flush of the image",
       {"insert", "--force", "-p", "1", image_, input}, "read* flush image",
       "velk: " + input + ": note: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, so that no events or text carry over; the image on disk is
    // shared by the cases.
    RecordingFiles files;
    EXPECT_EQ(Run(files, c.arguments), kExitOk) << files.err;
    EXPECT_EQ(Shape(files.events), c.shape);
    // An empty prefix would match any text, so "nothing at all" needs its own check. Otherwise
    // rfind from position 0 can match only at the start, which leaves the rest of the message
    // free.
    if (c.err.empty())
      EXPECT_EQ(files.err, "");
    else
      EXPECT_EQ(files.err.rfind(c.err, 0), 0u) << files.err;
  }
}

// The file commands on a disk whose first partition holds a FAT12 volume
// with one file: the image is flushed, between the phases of the writes and
// at the end, by the commands that write, and never by those that read.
TEST_F(FilesSeamTest, OnlyTheFileCommandsThatWriteFlushTheImage) {
  fixtures::FatVolumeBuilder volume(fixtures::FatLayout{});
  // 700 bytes need two clusters of 512, hence the chain 2, 3 below; the directory entry must give
  // the same size and first cluster.
  const std::vector<std::uint8_t> hello(700, 'h');
  volume.PutEntry(0, 0, {"HELLO   TXT", 0x20, 700, 2});
  volume.FillFile({2, 3}, hello);
  fixtures::Image disk = fixtures::MegaScsiImage({});
  // Sector 2048 times 512 is byte 1048576, where the first partition starts; the commands below
  // name it with -p 0.
  disk.Put(2048ull * 512, volume.bytes);
  // Replaces the image that SetUp wrote, which had no volume in its partition.
  ASSERT_TRUE(fixtures::WriteImageFile(image_, disk));
  const std::string input = dir_ + "/NEW.TXT";
  std::ofstream(input) << std::string(3000, 'n');  // six clusters, free in one run
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* shape;
  } cases[] = {
      {"dir: nothing written or flushed", {"dir", "-p", "0", image_}, ""},
      // Clusters in one run move in one piece.
      {"get: the file written, then its flush and rename",
       {"get", "-p", "0", image_, "/HELLO.TXT", dir_ + "/hello.out"}, "write finish"},
      {"put: the source read, then the image's flushes",
       {"put", "-p", "0", image_, input, "/"}, "read flush image*"},
      {"mkdir: the image's flushes", {"mkdir", "-p", "0", image_, "/FOLDER"}, "flush image*"},
      {"rm: the image's flushes", {"rm", "-p", "0", image_, "/NEW.TXT", "/HELLO.TXT"},
       "flush image*"},
  };
  // The order matters, as the cases work on one image: get needs HELLO.TXT before rm deletes it,
  // and rm needs the NEW.TXT that put has stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFiles files;
    EXPECT_EQ(Run(files, c.arguments), kExitOk) << files.err;
    // "flush image*" asks for at least two flushes in a row with nothing recorded between them; a
    // single flush would give "flush image" and fail.
    EXPECT_EQ(Shape(files.events), c.shape);
    EXPECT_EQ(files.err, "");
  }
}

}  // namespace
}  // namespace velk::cli
