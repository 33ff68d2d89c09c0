// The library as a file: its one export and its version resource.
#include <windows.h>

#include <cstring>
#include <string>

#include "check.h"
#include "host_files.h"
#include "velk_host.h"

namespace {

// A loaded module's handle is its base address, so the headers can be walked in memory: the DOS
// header gives the offset of the NT headers, whose data directory holds the export table's address
// relative to that base. Null when the module has no export table.
const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0) return nullptr;
  return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
}

}  // namespace

TEST(ExportsOpenDeviceAloneAsOrdinal1) {
  HMODULE module = VelkModule();
  REQUIRE(module != nullptr);
  VelkOpenDeviceFunc byOrdinal = FindOpenDevice(module);
  REQUIRE(byOrdinal != nullptr);
  // Both lookups must reach the same address, so that the name and ordinal 1 are two ways to one
  // export.
  CHECK(reinterpret_cast<void*>(GetProcAddress(module, "OpenDevice")) ==
        reinterpret_cast<void*>(byOrdinal));

  // GetProcAddress can confirm just the names it is asked for; the table itself shows that nothing
  // else is exported. A Base of 1 with one function leaves 1 as the sole ordinal.
  const IMAGE_EXPORT_DIRECTORY* exports = ExportDirectory(module);
  REQUIRE(exports != nullptr);
  CHECK_EQ(1ul, static_cast<unsigned long>(exports->Base));
  CHECK_EQ(1ul, static_cast<unsigned long>(exports->NumberOfFunctions));
  CHECK_EQ(1ul, static_cast<unsigned long>(exports->NumberOfNames));
  // CHECK goes on after a failure, so the count is tested again before names[0] is read. The
  // entries are offsets from the module's base, not pointers.
  if (exports->NumberOfNames >= 1) {
    const auto* base = reinterpret_cast<const char*>(module);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    CHECK_EQ(std::string("OpenDevice"), std::string(base + names[0]));
  }
  for (const char* decorated : {"_OpenDevice", "OpenDevice@8", "_OpenDevice@8"}) {
    check::Case row(decorated);
    CHECK(GetProcAddress(module, decorated) == nullptr);
  }
}

TEST(RefusesOtherInterfaceVersionsSilently) {
  const std::string image = WorkPath("version-refused.img");
  REQUIRE(WriteImageFile(image, velk::fixtures::RomImage(131072, {16384})));
  struct Row {
    const char* name;
    std::uint32_t version;
    std::string path;
  };
  // The rows with a missing file show that the version is judged before the path matters: they
  // expect the same silence as the rows with a good image.
  const Row rows[] = {
      {"version 0, an image that opens", 0, image},
      {"version 2, an image that opens", 2, image},
      {"version 0, no such file", 0, WorkPath("version-refused-missing.img")},
      {"version 2, no such file", 2, WorkPath("version-refused-missing.img")},
  };
  for (const Row& row : rows) {
    check::Case c(row.name);
    OpenedDevice opened(row.path, row.version);
    CHECK(opened.device == nullptr);
    CHECK(opened.ReplyUntouched());
    CheckBoxes({}, opened.boxes);
    CHECK(OpensExclusivelyForWriting(image));
  }
  // The same image opens with version 1.
  OpenedDevice opened(image);
  CHECK(opened.device != nullptr);
  RemoveFile(image);
}

TEST(VersionResource) {
  char path[MAX_PATH] = {};
  REQUIRE(GetModuleFileNameA(VelkModule(), path, sizeof path) > 0);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  REQUIRE(size > 0);
  std::vector<char> block(size);
  REQUIRE(GetFileVersionInfoA(path, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointers that VerQueryValueA hands out lie inside block, so block has to outlive their
  // use.
  REQUIRE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  REQUIRE(fixed != nullptr && length >= sizeof(VS_FIXEDFILEINFO));
  CHECK_EQ(0xFEEF04BDul, static_cast<unsigned long>(fixed->dwSignature));
  CHECK_EQ(0x00010000ul, static_cast<unsigned long>(fixed->dwFileVersionMS));
  CHECK_EQ(0x00000001ul, static_cast<unsigned long>(fixed->dwFileVersionLS));
  CHECK_EQ(0x00010000ul, static_cast<unsigned long>(fixed->dwProductVersionMS));
  CHECK_EQ(0x00000001ul, static_cast<unsigned long>(fixed->dwProductVersionLS));

  WORD* translation = nullptr;
  REQUIRE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                         reinterpret_cast<void**>(&translation), &length));
  CHECK_EQ(4u, length);  // one language and code page
  if (translation != nullptr && length >= 4) {
    // 1200 is 0x04B0, so this pair is the same 0411 and 04b0 that name the string block queried
    // below; a change to one needs a change to the other.
    CHECK_EQ(0x0411, static_cast<int>(translation[0]));
    CHECK_EQ(1200, static_cast<int>(translation[1]));
  }

  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"CompanyName", "Velk"},          {"FileDescription", "velk"},
      {"FileVersion", "1, 0, 0, 1"},    {"InternalName", "velk"},
      {"OriginalFilename", "velk.dll"}, {"ProductName", "velk.dll"},
      {"ProductVersion", "1, 0, 0, 1"},
  };
  for (const auto& s : strings) {
    check::Case row(s.name);
    char* value = nullptr;
    const std::string query = std::string("\\StringFileInfo\\041104b0\\") + s.name;
    const bool found =
        VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
    CHECK(found);
    // A successful query sets value, so a missing string is reported by the CHECK and not read.
    if (found) CHECK_EQ(std::string(s.value), std::string(value));
  }
}
