// Writes a sparse MEGA-SCSI disk image from the shared image builder, for the
// velk tool's test and benchmark:
//   velk_make_disk [--v005] IMAGE FILE_SIZE [START:COUNT ...]
// FILE_SIZE in bytes, or with a K, M or G suffix (binary); one START:COUNT
// (sectors) per partition, up to 256; none gives an empty table.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/image_file.h"
#include "images/image_builder.h"

namespace {

bool ParseSize(const char* text, std::uint64_t* out) {
  char* end = nullptr;
  std::uint64_t value = std::strtoull(text, &end, 10);
  if (end == text) return false;
  switch (*end) {
    case 'K': value <<= 10; ++end; break;
    case 'M': value <<= 20; ++end; break;
    case 'G': value <<= 30; ++end; break;
    default: break;
  }
  *out = value;
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  velk::fixtures::MegaScsiLayout layout;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--v005") == 0) {
    layout.secondBootSector = 1;
    ++i;
  }
  if (argc - i < 2 || !ParseSize(argv[i + 1], &layout.fileSize)) {
    std::fprintf(stderr, "usage: velk_make_disk [--v005] IMAGE FILE_SIZE [START:COUNT ...]\n");
    return 2;
  }
  const char* path = argv[i];
  layout.partitions.clear();
  for (int k = i + 2; k < argc; ++k) {
    unsigned long start = 0;
    unsigned long count = 0;
    if (std::sscanf(argv[k], "%lu:%lu", &start, &count) != 2) {
      std::fprintf(stderr, "velk_make_disk: bad partition '%s'\n", argv[k]);
      return 2;
    }
    layout.partitions.push_back(
        {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count)});
  }
  const velk::fixtures::Image image = velk::fixtures::MegaScsiImage(layout);

  if (!velk::fixtures::WriteImageFile(path, image)) {
    std::perror(path);
    return 1;
  }
  return 0;
}
