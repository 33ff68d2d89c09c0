// The label and type of a boot sector as UTF-8, as a terminal shows them, and
// the label's bytes where they do not all decode.
#include "cli/volume_names.h"

#include "cli/cp932.h"
#include "cli/format.h"
#include "cli/terminal_text.h"
#include "fat/boot_sector.h"

namespace velk::cli {

FatNames ReadFatNames(const std::uint8_t* sector) {
  const fat::VolumeNames read = fat::ReadVolumeNames(sector);
  const std::optional<std::string>& label = read.label;
  const std::optional<std::string>& type = read.fsType;
  FatNames names;
  if (label) {
    names.label = Cp932ToUtf8(*label);
    names.shownLabel = Cp932ToTerminal(*label);
    bool exact = true;
    Cp932ToText(*label, &exact);
    if (!exact) {
      std::string hex;
      for (const char c : *label) hex += Format("%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
      names.labelBytes = hex;
    }
  }
  if (type) names.fsType = Cp932ToUtf8(*type), names.shownFsType = Cp932ToTerminal(*type);
  return names;
}

}  // namespace velk::cli
