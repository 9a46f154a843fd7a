// The clock of the POSIX backend: the local date and time of now.
//
// The C library's localtime reads the host's time-zone file through its
// buffered file functions, in seven calls. Where no TZ is set, the backend
// reads /etc/localtime itself, in three, and takes the offset from UTC from
// it by the rules the C library follows for such a file. It does so only
// where those rules are simple: the instant lies within the file's table of
// transitions, before its first, or past its last under a time-zone string
// with no summer time. Everything else (TZ set, leap seconds, summer time
// past the table, a file it cannot read or does not understand) is left to
// the C library's localtime, so that the stamp is always the one the C
// library gives.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "host/posix_private.h"

namespace {

uint32_t Be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int64_t Be64(const uint8_t *p) {
  return static_cast<int64_t>(static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4));
}

// The counts of a TZif header, in their order in the file.
struct TzifCounts {
  uint64_t IsUt, IsStd, Leap, Time, Type, Char;
};

bool ReadHeader(const uint8_t *p, size_t len, TzifCounts *c) {
  if (len < 44 || memcmp(p, "TZif", 4) != 0) return false;
  c->IsUt = Be32(p + 20);
  c->IsStd = Be32(p + 24);
  c->Leap = Be32(p + 28);
  c->Time = Be32(p + 32);
  c->Type = Be32(p + 36);
  c->Char = Be32(p + 40);
  return true;
}

// The POSIX time-zone string of a footer when it names standard time only
// ("UTC0", "<+03>-3", "JST-9"): its offset east of UTC. False for anything
// else, summer time included.
bool StandardOnly(const char *s, size_t n, int32_t *offset) {
  size_t i = 0;
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  if (i < n && s[i] == '<') {
    // A quoted name: three or more letters, digits, '+' or '-'.
    size_t start = ++i;
    while (i < n && (letter(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-'))
      ++i;
    if (i == n || s[i] != '>' || i - start < 3) return false;
    ++i;
  } else {
    size_t start = i;
    while (i < n && letter(s[i]))
      ++i;
    if (i - start < 3) return false;
  }
  int sign = 1;
  if (i < n && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
  int32_t parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i == n || s[i] != ':') break;
      ++i;
    }
    size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9' && digits < 3) {
      parts[k] = parts[k] * 10 + (s[i++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
  }
  if (i != n || parts[0] > 24 || parts[1] > 59 || parts[2] > 59) return false;
  // POSIX counts west of UTC as positive.
  *offset = -sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

} // namespace

bool TzifOffset(const uint8_t *data, size_t len, int64_t t, int32_t *offset) {
  TzifCounts v1;
  if (!ReadHeader(data, len, &v1) || data[4] < '2') return false;
  uint64_t skip = 44 + v1.Time * 5 + v1.Type * 6 + v1.Char + v1.Leap * 8 + v1.IsStd + v1.IsUt;
  if (skip >= len) return false;
  const uint8_t *p = data + skip;
  size_t left = len - static_cast<size_t>(skip);
  TzifCounts c;
  if (!ReadHeader(p, left, &c) || c.Leap != 0 || c.Type == 0) return false;
  uint64_t body = c.Time * 9 + c.Type * 6 + c.Char + c.IsStd + c.IsUt;
  if (44 + body > left) return false;
  const uint8_t *times = p + 44;
  const uint8_t *kinds = times + c.Time * 8;
  const uint8_t *types = kinds + c.Time;
  const uint8_t *flags = types + c.Type * 6 + c.Char; // standard/wall, UT/local
  const char *footer = reinterpret_cast<const char *>(flags + c.IsStd + c.IsUt);
  size_t footerLen = left - 44 - static_cast<size_t>(body);
  // Only a file laid out as the zone compiler writes it is taken: anything
  // the C library might refuse, or read otherwise, is left to it. The
  // transitions rise, every index and flag is in range, the names end with
  // a zero, and the file ends with its footer, a string between two line
  // feeds.
  if (c.Char == 0 || types[c.Type * 6 + c.Char - 1] != 0) return false;
  if ((c.IsStd != 0 && c.IsStd != c.Type) || (c.IsUt != 0 && c.IsUt != c.Type)) return false;
  for (uint64_t k = 0; k < c.IsStd + c.IsUt; ++k)
    if (flags[k] > 1) return false;
  for (uint64_t k = 0; k < c.Time; ++k)
    if (kinds[k] >= c.Type || (k > 0 && Be64(times + k * 8) <= Be64(times + (k - 1) * 8)))
      return false;
  for (uint64_t k = 0; k < c.Type; ++k)
    if (types[k * 6 + 4] > 1 || types[k * 6 + 5] >= c.Char) return false;
  if (footerLen < 3 || footer[0] != '\n' || footer[footerLen - 1] != '\n' ||
      memchr(footer + 1, '\n', footerLen - 2) != nullptr)
    return false;
  uint64_t type;
  if (c.Time == 0 || t < Be64(times)) {
    // Before the first transition: the first type of standard time, or
    // the first type where all are summer time.
    type = 0;
    while (type < c.Type && types[type * 6 + 4] != 0)
      ++type;
    if (type == c.Type) type = 0;
  } else if (t >= Be64(times + (c.Time - 1) * 8)) {
    // Past the last transition the footer's string rules.
    return StandardOnly(footer + 1, footerLen - 2, offset);
  } else {
    uint64_t lo = 0, hi = c.Time - 1; // times[lo] <= t < times[hi]
    while (hi - lo > 1) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (Be64(times + mid * 8) <= t)
        lo = mid;
      else
        hi = mid;
    }
    type = kinds[lo];
  }
  *offset = static_cast<int32_t>(Be32(types + type * 6));
  return true;
}

void CivilFromSeconds(int64_t local, HostDateTime *out) {
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  // Days since 1970-01-01 to a date of the proleptic Gregorian calendar.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out->Year = static_cast<uint16_t>(year);
  out->Month = static_cast<uint16_t>(month);
  out->Day = static_cast<uint16_t>(day);
  out->Hour = static_cast<uint16_t>(secs / 3600);
  out->Minute = static_cast<uint16_t>(secs % 3600 / 60);
}

namespace {

// /etc/localtime as first read by this process: the time and the date of
// a post are asked for apart, and the file is read once, as the C library
// reads it once.
struct ZoneFile {
  size_t Len; // 0 when it could not be read or fills the buffer
  uint8_t Image[16384];
};
HOST_BULK ZoneFile Zone;
bool ZoneRead = false;

// The offset in effect at t from /etc/localtime, read in one read. The
// largest zone files are a few KiB; one that fills the buffer is left to
// the C library.
bool LocalOffset(int64_t t, int32_t *offset) {
  if (!ZoneRead) {
    ZoneRead = true;
    Zone.Len = 0;
    int fd = Posix.Open("/etc/localtime", O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return false;
    ssize_t n;
    do
      n = Posix.Read(fd, Zone.Image, sizeof Zone.Image);
    while (n < 0 && errno == EINTR);
    Posix.Close(fd);
    if (n > 0 && static_cast<size_t>(n) < sizeof Zone.Image) Zone.Len = static_cast<size_t>(n);
  }
  return Zone.Len > 0 && TzifOffset(Zone.Image, Zone.Len, t, offset);
}

} // namespace

void ForgetZoneFile() {
  ZoneRead = false;
}

void HostReadClock(HostDateTime *now) {
  time_t t = time(nullptr);
  int32_t offset;
  if (!getenv("TZ") && LocalOffset(static_cast<int64_t>(t), &offset)) {
    CivilFromSeconds(static_cast<int64_t>(t) + offset, now);
    return;
  }
  struct tm tm;
  localtime_r(&t, &tm);
  now->Year = static_cast<uint16_t>(tm.tm_year + 1900);
  now->Month = static_cast<uint16_t>(tm.tm_mon + 1);
  now->Day = static_cast<uint16_t>(tm.tm_mday);
  now->Hour = static_cast<uint16_t>(tm.tm_hour);
  now->Minute = static_cast<uint16_t>(tm.tm_min);
}
