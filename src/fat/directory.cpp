// FAT time stamps.
#include "fat/directory.h"

namespace velk::fat {

// The date packs 7 bits of years since 1980, 4 bits of month and 5 of day; the time packs 5 bits
// of hour, 6 of minute and 5 of second pairs. Date 0x21 is binary 1 00001, so month 1, day 1 of
// 1980. Nothing is checked here: a stored month of 0 or 15 comes out as it is.
DateTime DecodeStamp(Stamp stamp) {
  DateTime t;
  t.year = 1980 + (stamp.date >> 9);
  t.month = (stamp.date >> 5) & 15;
  t.day = stamp.date & 31;
  t.hour = stamp.time >> 11;
  t.minute = (stamp.time >> 5) & 63;
  t.second = (stamp.time & 31) * 2;
  return t;
}

// The ranges are checked before packing because the fields are shifted into place without masks: a
// month of 16 would spill into the year's bits. 2107 is 1980 + 127, the most that 7 bits hold. On
// false, *out is left as it was.
bool EncodeStamp(const DateTime& t, Stamp* out) {
  if (t.year < 1980 || t.year > 2107 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
      t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return false;
  out->date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  out->time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  return true;
}

}  // namespace velk::fat

// --- Directories: their bytes, their entries, paths ----------------------------------

#include <algorithm>
#include <cstring>

#include "fat/names.h"
#include "fat/volume_state.h"
#include "image/byte_layout.h"

namespace velk::fat {

namespace {

// All 11 bytes are compared, padding included, so a longer name that merely starts with a dot does
// not match.
bool IsDotEntry(const std::uint8_t* p) {
  return std::memcmp(p, ".          ", 11) == 0 || std::memcmp(p, "..         ", 11) == 0;
}

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// PutLe16 keeps only the low 16 bits of what it is given, so v goes in unmasked for the low half.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

}  // namespace

// The root's path is already a slash, so joining it like other folders would give "//NAME".
std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The position stays 0, since p alone does not tell where the entry lies on the volume;
// ParseEntries and LookUp fill it in from EntryPosition.
Entry EntryFromBytes(const std::uint8_t* p, const std::string& folderPath) {
  Entry e;
  std::memcpy(e.stored, p, 11);
  // A first byte of 0xE5 marks a deleted entry, so a name that really begins with that byte is
  // stored with 0x05 in its place.
  if (e.stored[0] == 0x05) e.stored[0] = 0xE5;
  e.name = ShownName(p);
  e.path = JoinPath(folderPath, e.name);
  e.attributes = p[11];
  e.modified.time = ReadLe16(p + 22);
  e.modified.date = ReadLe16(p + 24);
  e.cluster = ReadLe16(p + 26);
  e.size = ReadLe32(p + 28);
  return e;
}

// The slot is zeroed first, so bytes 12 to 21, which Entry does not carry, end as 0. Whatever an
// older entry held there is not kept.
void EntryToBytes(const Entry& e, std::uint8_t* p) {
  std::memset(p, 0, kEntryBytes);
  std::memcpy(p, e.stored, 11);
  // Without this swap the entry would count as deleted and IsListed would drop it.
  if (p[0] == 0xE5) p[0] = 0x05;
  p[11] = e.attributes;
  PutLe16(p + 22, e.modified.time);
  PutLe16(p + 24, e.modified.date);
  PutLe16(p + 26, e.cluster);
  PutLe32(p + 28, e.size);
}

// Whether the entry at p is a file or folder that a listing shows.
bool IsListed(const std::uint8_t* p) {
  if (p[0] == 0xE5) return false;
  const std::uint8_t a = p[11];
  return (a & kLongName) != kLongName && (a & kVolumeLabel) == 0 && !IsDotEntry(p);
}

// A folder's bytes are joined in memory, but its clusters may lie anywhere on the volume, so the
// offset is split into a cluster index and a remainder. With 1,024-byte clusters, offset 2,080 is
// byte 32 of the third cluster. The root has no cluster list and lies in one run.
std::uint64_t Volume::State::EntryPosition(const DirectoryData& dir, std::size_t offset) const {
  if (dir.first == 0) return RootPosition() + offset;
  const std::uint32_t per = boot.ClusterBytes();
  return ClusterPosition(dir.clusters[offset / per]) + offset % per;
}

void Volume::State::ParseEntries(const DirectoryData& dir, const std::string& folderPath,
                                 std::vector<Entry>* out) const {
  // The bound asks for a whole entry, so a folder filled to its last slot, with no zero byte to
  // end it, stops at the end of its bytes.
  for (std::size_t o = 0; o + kEntryBytes <= dir.bytes.size(); o += kEntryBytes) {
    const std::uint8_t* p = dir.bytes.data() + o;
    if (p[0] == 0x00) break;  // the end of the folder
    if (!IsListed(p)) continue;
    Entry e = EntryFromBytes(p, folderPath);
    e.position = EntryPosition(dir, o);
    out->push_back(std::move(e));
  }
}

// Keeps an index already built in step with the entry at offset o. With no index there is nothing
// to do, as LookUp builds one from the bytes when first needed. A name already present keeps its
// earlier offset.
void Volume::State::Indexed(DirectoryData& dir, std::size_t o) const {
  if (!dir.indexed) return;
  dir.names.emplace(FoldCase(ShownName(dir.bytes.data() + o)), o);
}

// The first lookup in a folder indexes all its listed names, and later ones reuse that. The offset
// found is used without comparing names again, so code that removes or renames an entry in
// dir.bytes must also update or drop the index.
bool Volume::State::LookUp(DirectoryData& dir, std::string_view part,
                           const std::string& folderPath, Entry* out) const {
  if (!dir.indexed) {
    dir.names.clear();
    for (std::size_t o = 0; o + kEntryBytes <= dir.bytes.size(); o += kEntryBytes) {
      const std::uint8_t* p = dir.bytes.data() + o;
      if (p[0] == 0x00) break;  // the end of the folder
      if (!IsListed(p)) continue;
      dir.names.emplace(FoldCase(ShownName(p)), o);  // the first of a name wins
    }
    dir.indexed = true;
  }
  const auto found = dir.names.find(FoldCase(part));
  if (found == dir.names.end()) return false;
  *out = EntryFromBytes(dir.bytes.data() + found->second, folderPath);
  out->position = EntryPosition(dir, found->second);
  return true;
}

// The cache is asked before the chain is walked, so a folder already loaded costs no walk. Key 0
// stands for the root; an entry with cluster 0 would get the root's bytes, which is why Resolve
// refuses such a folder first.
Error Volume::State::LoadDirectory(const Entry& folder, DirectoryData** out) {
  const std::uint32_t key = folder.root ? 0 : folder.cluster;
  auto found = cache.directories.find(key);
  if (found != cache.directories.end()) {
    *out = &found->second;
    return {};
  }
  if (key == 0) return ReadFolder(folder, {}, out);
  const std::vector<std::uint32_t>* chain = nullptr;
  if (Error e = WalkChain(key, folder.path, -1, &chain)) return e;
  return ReadFolder(folder, *chain, out);
}

// Takes a chain already followed, so a caller that has one need not walk it again. The chain is
// ignored for the root and for a folder already cached.
Error Volume::State::ReadFolder(const Entry& folder, const std::vector<std::uint32_t>& chain,
                                DirectoryData** out) {
  const std::uint32_t key = folder.root ? 0 : folder.cluster;
  auto found = cache.directories.find(key);
  if (found != cache.directories.end()) {
    *out = &found->second;
    return {};
  }
  DirectoryData dir;
  dir.first = key;
  if (key == 0) {
    dir.bytes.resize(static_cast<std::size_t>(boot.rootSectors) * kSectorBytes);
    if (!storage->Read(RootPosition(), dir.bytes.data(), static_cast<std::uint32_t>(dir.bytes.size())))
      return Fail(ErrorKind::Transfer, "/: the root directory cannot be read");
  } else {
    const std::uint32_t per = boot.ClusterBytes();
    // A folder's chain is cut at kMaxDirectoryBytes, which bounds the memory one folder can take;
    // entries past that are not seen.
    dir.clusters.assign(chain.begin(),
                        chain.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                            chain.size(), kMaxDirectoryBytes / per)));
    dir.bytes.resize(dir.clusters.size() * static_cast<std::size_t>(per));
    // Contiguous clusters in one read each.
    for (std::size_t i = 0; i < dir.clusters.size();) {
      // j ends one past the run: clusters 5, 6, 7, 12 are read as one piece of three and one of a
      // single cluster.
      std::size_t j = i + 1;
      while (j < dir.clusters.size() && dir.clusters[j] == dir.clusters[j - 1] + 1) ++j;
      if (!storage->Read(ClusterPosition(dir.clusters[i]), dir.bytes.data() + i * per,
                         static_cast<std::uint32_t>((j - i) * per)))
        return Fail(ErrorKind::Transfer, folder.path + ": the folder cannot be read");
      i = j;
    }
  }
  // A walk of a whole volume keeps the memory of its folders bounded; a
  // check (dry) keeps what it changed.
  // Never while a batch holds changed sectors of them.
  if (!dry && !holdDirectories && pendingSectors.empty() && cache.directoryBytes > (32u << 20)) {
    // This ends every DirectoryData pointer handed out before, so none may be in use across a load
    // unless holdDirectories is set. It comes before the new folder is stored, so the one returned
    // survives.
    cache.directories.clear();
    cache.directoryBytes = 0;
  }
  cache.directoryBytes += dir.bytes.size();
  *out = &cache.directories.emplace(key, std::move(dir)).first->second;
  return {};
}

// The parts are views into path, whose text must outlive them. Empty parts are dropped: "/A//B/"
// gives "A" and "B".
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') {
      // A Shift JIS trail byte may be 0x5C; it is not a separator.
      if (IsLeadByte(static_cast<std::uint8_t>(path[end])) && end + 1 < path.size()) ++end;
      ++end;
    }
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The scan must run from the start: whether a last byte 0x5C is a separator or half of a character
// shows only when lead and trail bytes are paired in order.
bool EndsInSeparator(std::string_view path) {
  bool separator = false;
  for (std::size_t at = 0; at < path.size(); ++at) {
    separator = path[at] == '/' || path[at] == '\\';
    if (!separator && IsLeadByte(static_cast<std::uint8_t>(path[at])) && at + 1 < path.size())
      ++at;  // its trail byte, which may be 0x5C
  }
  return separator;
}

// Walks down from the root, keeping each folder passed on a stack, which serves "..", the loop
// check and the parent. An empty path or "/" gives the root. *out and *parent are written only on
// success.
Error Volume::State::Resolve(std::string_view path, Entry* out, Entry* parent) {
  Entry root;
  root.root = true;
  root.path = "/";
  root.attributes = kDirectory;
  std::vector<Entry> stack{root};
  for (const std::string_view part : SplitPath(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // The parent by the path walked, never by a ".." entry's cluster.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const Entry& folder = stack.back();
    if (!folder.IsDirectory())
      return Fail(ErrorKind::NotADirectory, folder.path + ": is a file, not a folder");
    DirectoryData* dir = nullptr;
    if (Error e = LoadDirectory(folder, &dir)) return e;
    Entry looked;
    if (!LookUp(*dir, part, folder.path, &looked))
      return Fail(ErrorKind::NotFound, JoinPath(folder.path, std::string(part)) + ": not found");
    const Entry* match = &looked;
    if (match->IsDirectory()) {
      if (match->cluster == 0)
        return Fail(ErrorKind::Damaged, match->path + ": a folder without a cluster (it would be the root)");
      // Entering a folder whose cluster is already on the stack would let a path go round forever.
      // Only ancestors are compared, as a folder met elsewhere closes no loop here.
      for (const Entry& a : stack)
        if (!a.root && a.cluster == match->cluster)
          return Fail(ErrorKind::Damaged,
                      match->path + ": the folder is its own ancestor " + a.path + " (cluster " +
                          std::to_string(a.cluster) + ")");
    }
    // The push may move the stack's entries, so the reference folder must not be used after it.
    stack.push_back(std::move(looked));
  }
  if (!stack.back().IsDirectory() && EndsInSeparator(path))
    return Fail(ErrorKind::NotADirectory, stack.back().path + ": is a file, not a folder");
  *out = stack.back();
  // The root is given as its own parent.
  if (parent != nullptr) *parent = stack.size() > 1 ? stack[stack.size() - 2] : stack[0];
  return {};
}

}  // namespace velk::fat
