// FAT time stamps.
#include "fat/directory.h"

namespace velk::fat {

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

bool EncodeStamp(const DateTime& t, Stamp* out) {
  if (t.year < 1980 || t.year > 2107 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
      t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return false;
  out->date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  out->time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  return true;
}

}  // namespace velk::fat
