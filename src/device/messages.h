// The fixed texts of the image device and the open procedure.
#pragma once

namespace velk::messages {

inline constexpr char kCaption[] = "Velk";
inline constexpr char kNotFoundBoot[] = "Not found boot error";
inline constexpr char kWrongFileSize[] = "Wrong file size";
inline constexpr char kFileReadError[] = "File read error";
inline constexpr char kFileWriteError[] = "File write error";
inline constexpr char kOpenReadOnly[] = "Open with read-only mode";

// "%s MEGA-SCSI パーティション%d(%#x)", the word in Shift JIS.
inline constexpr char kPartitionNameFormat[] =
    "%s MEGA-SCSI \x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93%d(%#x)";
// "%s Sunrise IDE パーティション%d(%#x)"
inline constexpr char kSunrisePartitionNameFormat[] =
    "%s Sunrise IDE \x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93%d(%#x)";
// "%s Nextor パーティション%d(%#x)"
inline constexpr char kNextorPartitionNameFormat[] =
    "%s Nextor \x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93%d(%#x)";
// "%s MBR パーティション%d(%#x)"
inline constexpr char kMbrPartitionNameFormat[] =
    "%s MBR \x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93%d(%#x)";

}  // namespace velk::messages
