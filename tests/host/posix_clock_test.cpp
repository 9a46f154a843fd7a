// The local time taken from the time-zone file: where it answers, it is the
// C library's answer.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "host/posix_calls.h"
#include "host/posix_private.h"
#include "support/support.h"

namespace {

// Checks the offset read from a time-zone image and the calendar date made from it. Small images
// built byte by byte pin down single rules; then the host's own zone files, whole and damaged, are
// compared with localtime_r. The reader may decline an image, so those comparisons count the
// answers and demand enough of them. The last test goes through the clock itself and counts how
// often the zone file is opened. TZ belongs to the whole process: tests that change it call tzset
// after each change and put the old value back at the end.
void PutBe32(std::vector<uint8_t> &out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(static_cast<uint8_t>(v >> s));
}

// Writes the high half first. The value goes through an unsigned type before the shift, so a time
// before 1970 keeps its two's complement bits: -1 becomes eight bytes of 0xFF.
void PutBe64(std::vector<uint8_t> &out, int64_t v) {
  PutBe32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  PutBe32(out, static_cast<uint32_t>(v));
}

// One local time type: its offset in seconds east of UTC, negative to the west, and whether it is
// summer time. A transition refers to it by its index in the list.
struct TzType {
  int32_t Offset;
  bool Summer;
};

// A version 2 file: an empty version 1 part, then the transitions, the
// types, no leap seconds unless asked, and the footer.
std::vector<uint8_t> Tzif(const std::vector<std::pair<int64_t, uint8_t>> &transitions,
                          const std::vector<TzType> &types, const std::string &footer,
                          uint32_t leaps = 0) {
  std::vector<uint8_t> f;
  auto header = [&](uint32_t timecnt, uint32_t typecnt, uint32_t charcnt, uint32_t leapcnt) {
    const char magic[] = "TZif2";
    f.insert(f.end(), magic, magic + 5);
    f.insert(f.end(), 15, 0);
    // The counts go out in the format's order, which is not that of the parameters. With 5 bytes
    // of magic and version, 15 reserved and six counts of 4, a header is 44 bytes.
    for (uint32_t v : {0u, 0u, leapcnt, timecnt, typecnt, charcnt})
      PutBe32(f, v);
  };
  // The first part still needs one type and its name: 44 + 6 + 4 bytes, so the second header
  // starts at byte 54. A reader must work out that length to find the 64-bit data.
  header(0, 1, 4, 0);
  f.insert(f.end(), {0, 0, 0, 0, 0, 0}); // one type
  f.insert(f.end(), {'U', 'T', 'C', 0});
  header(static_cast<uint32_t>(transitions.size()), static_cast<uint32_t>(types.size()), 4, leaps);
  for (const auto &t : transitions)
    PutBe64(f, t.first);
  // The format keeps all the times together and all the type indexes after them, so the pairs are
  // walked twice.
  for (const auto &t : transitions)
    f.push_back(t.second);
  for (const TzType &t : types) {
    PutBe32(f, static_cast<uint32_t>(t.Offset));
    f.push_back(t.Summer ? 1 : 0);
    // The name index. Every type uses the name at 0, "ABC", as the offsets are what matters here.
    f.push_back(0);
  }
  f.insert(f.end(), {'A', 'B', 'C', 0});
  // A leap record is a 64-bit time and a 32-bit running total, 12 bytes in all. The test below
  // asks for one to see the image declined.
  for (uint32_t i = 0; i < leaps; ++i) {
    PutBe64(f, 78796800);
    PutBe32(f, i + 1);
  }
  // The footer stands between two line ends; an empty one leaves them side by side, which means
  // that no rule is given.
  f.push_back('\n');
  f.insert(f.end(), footer.begin(), footer.end());
  f.push_back('\n');
  return f;
}

// f with byte `at` set to v. In a file of no transitions and one type, the
// type's summer-time flag is byte 102 and its name index byte 103.
std::vector<uint8_t> Patched(std::vector<uint8_t> f, size_t at, uint8_t v) {
  // The image is a copy, so the caller's stays as it was. The position must lie inside it.
  f[at] = v;
  return f;
}

TEST(PosixClock, TheOffsetComesFromTheTableOrASimpleFooter) {
  // Summer time from 1000 to 2000, standard time again after it.
  std::vector<uint8_t> file = Tzif({{1000, 1}, {2000, 0}}, {{3600, false}, {7200, true}}, "CET-1");
  // Footer signs run against the offsets: "CET-1" is 3600 seconds east and "<-03>3" is 10800 west.
  // A transition counts from its own second, so 999 gives 3600 and 1000 gives 7200. Past the last
  // one the footer decides, and one that is missing, malformed or has a summer rule is declined.
  // With no transitions the type's offset is used, which is why "<-03>3" over a type of 0 gives 0.
  struct Case {
    const char *What;
    std::vector<uint8_t> File;
    int64_t At;
    bool Answers;
    int32_t Offset;
  } cases[] = {
      {"before the first transition", file, 999, true, 3600},
      {"at the first", file, 1000, true, 7200},
      {"between", file, 1999, true, 7200},
      {"past the last, under the footer", file, 5000, true, 3600},
      {"no transitions", Tzif({}, {{0, false}}, "UTC0"), 12345, true, 0},
      {"a quoted name west of UTC", Tzif({}, {{0, false}}, "<-03>3"), 1, true, 0},
      {"the quoted footer past the table", Tzif({{0, 0}}, {{-10800, false}}, "<-03>3"), 5, true,
       -10800},
      {"a quoted name with a sign of punctuation", Tzif({{0, 0}}, {{-10800, false}}, "<-0;3>3"), 5,
       false, 0},
      {"a quoted name of two", Tzif({{0, 0}}, {{-10800, false}}, "<-3>3"), 5, false, 0},
      {"a name of two letters", Tzif({{0, 0}}, {{-10800, false}}, "AB3"), 5, false, 0},
      {"summer time past the table", Tzif({{0, 0}}, {{3600, false}}, "CET-1CEST,M3.5.0,M10.5.0/3"),
       5, false, 0},
      {"no footer past the table", Tzif({{0, 0}}, {{3600, false}}, ""), 5, false, 0},
      {"leap seconds", Tzif({}, {{0, false}}, "UTC0", 1), 5, false, 0},
      {"not a time-zone file", std::vector<uint8_t>(100, 'x'), 5, false, 0},
      {"a type neither summer nor standard time", Patched(Tzif({}, {{0, false}}, "UTC0"), 102, 2),
       5, false, 0},
      {"a name past the names", Patched(Tzif({}, {{0, false}}, "UTC0"), 103, 9), 5, false, 0},
      {"cut short", std::vector<uint8_t>(file.begin(), file.begin() + 60), 5, false, 0},
  };
  for (const Case &c : cases) {
    int32_t offset = 0;
    EXPECT_EQ(TzifOffset(c.File.data(), c.File.size(), c.At, &offset), c.Answers) << c.What;
    // A declined image promises nothing about the offset, so the value is compared only where
    // there is an answer.
    if (c.Answers) {
      EXPECT_EQ(offset, c.Offset) << c.What;
    }
  }
}

TEST(PosixClock, CivilDatesOfLocalSeconds) {
  // -1 is the case that needs rounding down: division towards zero would put it on 1 January 1970
  // instead of 23:59 the day before. 951782400 falls on the leap day of 2000, a century year that
  // has one.
  struct Case {
    int64_t Local;
    HostDateTime Expected;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0}},
      {1798020000, {2026, 12, 23, 10, 0}},
      {-1, {1969, 12, 31, 23, 59}},
      {4107542399, {2100, 2, 28, 23, 59}},
  };
  for (const Case &c : cases) {
    HostDateTime d;
    CivilFromSeconds(c.Local, &d);
    EXPECT_EQ(d.Year, c.Expected.Year) << c.Local;
    EXPECT_EQ(d.Month, c.Expected.Month) << c.Local;
    EXPECT_EQ(d.Day, c.Expected.Day) << c.Local;
    EXPECT_EQ(d.Hour, c.Expected.Hour) << c.Local;
    EXPECT_EQ(d.Minute, c.Expected.Minute) << c.Local;
  }
}

uint32_t Be32At(const Bytes &b, size_t at) {
  // The bytes are widened to unsigned before the shift, since a top byte of 0x80 or more would not
  // fit a signed int. The caller makes sure that four bytes are there.
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The transition times of a version 2 file's 64-bit table.
std::vector<int64_t> Transitions(const Bytes &b) {
  if (b.size() < 44 || b[4] < '2') return {};
  auto counts = [&](size_t at, uint32_t c[6]) {
    for (int i = 0; i < 6; ++i)
      c[i] = Be32At(b, at + 20 + 4 * static_cast<size_t>(i));
  };
  uint32_t c[6];
  counts(0, c);
  // Steps over the 32-bit part: 5 bytes for each transition (a 4-byte time and an index), 6 for
  // each type, the name bytes, 8 for each leap second and one for each indicator. For an image
  // built by Tzif this is 44 + 6 + 4 = 54.
  size_t at = 44 + size_t{c[3]} * 5 + size_t{c[4]} * 6 + c[5] + size_t{c[2]} * 8 + c[1] + c[0];
  if (at + 44 > b.size()) return {};
  counts(at, c);
  std::vector<int64_t> out;
  for (uint32_t i = 0; i < c[3] && at + 44 + 8 * (i + 1) <= b.size(); ++i) {
    size_t p = at + 44 + 8 * size_t{i};
    out.push_back(static_cast<int64_t>(uint64_t{Be32At(b, p)} << 32 | Be32At(b, p + 4)));
  }
  return out;
}

void ZoneFiles(const std::string &dir, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    // "posix" and "right" hold the same zones over again, the latter with leap seconds counted in.
    // The dot entries would make the recursion endless.
    if (name == "." || name == ".." || name == "posix" || name == "right") continue;
    std::string path = dir + "/" + name;
    if (e->d_type == DT_DIR)
      ZoneFiles(path, out);
    else if (e->d_type == DT_REG)
      out->push_back(path);
  }
  closedir(d);
}

// Every zone file of the host, at instants across a century and at each
// second either side of its transitions: wherever the file is answered
// from, the offset is the C library's.
TEST(PosixClock, EveryZoneFileAnswersAsTheCLibraryDoes) {
  std::vector<std::string> files;
  ZoneFiles("/usr/share/zoneinfo", &files);
  if (files.empty()) GTEST_SKIP() << "no zone files on this host";
  const char *saved = getenv("TZ");
  // The text is copied because a later setenv may invalidate the pointer from getenv. After that
  // the pointer only tells whether TZ was set at all.
  std::string keep = saved ? saved : "";
  long answered = 0, asked = 0;
  for (const std::string &path : files) {
    Bytes image = ReadBytes(path);
    // The directory also holds plain tables and lists; what is too short for a header or does not
    // begin like a zone file is left out.
    if (image.size() < 44 || image[0] != 'T') continue;
    // The leading colon makes the C library take the rest as a file name and not as a rule written
    // out.
    setenv("TZ", (":" + path).c_str(), 1);
    tzset();
    std::vector<int64_t> instants;
    // The step is no whole number of days, so the samples drift through the time of day as well as
    // the seasons.
    for (int64_t t = -2208988800; t < 4102444800; t += 86400 * 37 + 3607)
      instants.push_back(t);
    for (int64_t t = 1798000000; t < 1798000000 + 86400 * 800; t += 86400 * 3 + 1)
      instants.push_back(t); // the years around now, closely
    for (int64_t t : Transitions(image))
      if (t > -2208988800 && t < 4102444800) instants.insert(instants.end(), {t - 1, t, t + 1});
    for (int64_t t : instants) {
      int32_t offset;
      ++asked;
      // Declining is allowed, as the C library can then be asked instead. The final count keeps a
      // reader that declines nearly everything from passing.
      if (!TzifOffset(image.data(), image.size(), t, &offset)) continue;
      ++answered;
      time_t tt = static_cast<time_t>(t);
      struct tm tm;
      ASSERT_NE(localtime_r(&tt, &tm), nullptr);
      ASSERT_EQ(offset, tm.tm_gmtoff) << path << " at " << t;
      HostDateTime d;
      CivilFromSeconds(t + offset, &d);
      ASSERT_EQ(d.Year, tm.tm_year + 1900) << path << " at " << t;
      ASSERT_EQ(d.Month, tm.tm_mon + 1) << path << " at " << t;
      ASSERT_EQ(d.Day, tm.tm_mday) << path << " at " << t;
      ASSERT_EQ(d.Hour, tm.tm_hour) << path << " at " << t;
      ASSERT_EQ(d.Minute, tm.tm_min) << path << " at " << t;
    }
  }
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_GT(answered, asked / 2) << "most instants are answered from the file";
  printf("%zu zone files, %ld of %ld instants answered from the file\n", files.size(), answered,
         asked);
}

// Zone files with bytes changed, flipped or cut off: wherever the file is
// still answered from, the answer is the C library's for the same file.
// Each version gets a file of its own, as the C library keeps a zone it
// has read while the file's identity is unchanged.
TEST(PosixClock, DamagedZoneFilesAreAnsweredAsTheCLibraryDoes) {
  std::vector<Bytes> zones;
  for (const char *z : {"Europe/Berlin", "America/New_York", "Etc/UTC", "Asia/Kolkata",
                        "America/Sao_Paulo", "Australia/Lord_Howe"}) {
    Bytes b = ReadBytes(std::string("/usr/share/zoneinfo/") + z);
    if (!b.empty()) zones.push_back(b);
  }
  if (zones.empty()) GTEST_SKIP() << "no zone files on this host";
  const char *saved = getenv("TZ");
  std::string keep = saved ? saved : "";
  TempDir dir("zones");
  // The fixed seed gives the same damage on every run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(1);
  long answered = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes image = zones[static_cast<size_t>(round) % zones.size()];
    for (unsigned m = 0, n = 1 + rng() % 3; m < n; ++m) {
      size_t at = rng() % image.size();
      switch (rng() % 4) {
      case 0:
        image[at] = static_cast<uint8_t>(rng());
        break;
      case 1:
        image[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        // At least one byte is kept, so the next change still has a size to take the remainder by.
        image.resize(at + 1);
        break;
      default:
        image[at] = rng() % 2 ? 0 : 0xFF;
      }
    }
    std::string path = dir / ("z" + std::to_string(round));
    WriteBytes(path, image);
    setenv("TZ", (":" + path).c_str(), 1);
    tzset();
    for (int k = 0; k < 4; ++k) {
      // The remainder is made signed before the subtraction, so the instants run from -1000000000
      // to 2999999999, on both sides of 1970.
      int64_t t = static_cast<int64_t>(rng() % 4000000000u) - 1000000000;
      int32_t offset;
      if (!TzifOffset(image.data(), image.size(), t, &offset)) continue;
      ++answered;
      time_t tt = static_cast<time_t>(t);
      struct tm tm;
      ASSERT_NE(localtime_r(&tt, &tm), nullptr);
      ASSERT_EQ(offset, tm.tm_gmtoff) << "round " << round << " at " << t;
    }
  }
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // 3000 rounds of four instants make 12000 questions, of which more than 1000 must be answered
  // for the comparison to mean something.
  EXPECT_GT(answered, 1000) << "damage that leaves a file readable is answered";
}

int ZoneOpens;

// Without TZ the clock reads /etc/localtime itself, once for the time and
// the date of a post, and tells what the C library tells; with TZ set it is
// the C library's alone.
TEST(PosixClock, TheClockReadsTheZoneFileOnceAndAgreesWithTheCLibrary) {
  SeamGuard guard;
  const char *saved = getenv("TZ");
  std::string keep = saved ? saved : "";
  Posix.Open = [](const char *path, int flags, mode_t mode) -> int {
    if (strcmp(path, "/etc/localtime") == 0) ++ZoneOpens;
    return PosixLibraryCalls.Open(path, flags, mode);
  };
  struct Case {
    const char *Tz; // none: unset
    int Opens;
  } cases[] = {{nullptr, 1}, {"UTC0", 0}, {"EST5EDT", 0}};
  for (const Case &c : cases) {
    if (c.Tz)
      setenv("TZ", c.Tz, 1);
    else
      unsetenv("TZ");
    tzset();
    // Each case starts with nothing kept from the one before; a zone still remembered would make
    // the count 0 where 1 is expected.
    HostReset();
    ZoneOpens = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      time_t before = time(nullptr);
      HostDateTime a, b;
      HostReadClock(&a);
      HostReadClock(&b);
      // The clock was read between two looks at the time. If the minute changed meanwhile, the
      // fields could differ rightly, so the attempt is repeated. The count of opens is not
      // restarted: further readings must not open the file again.
      if (time(nullptr) / 60 != before / 60) continue; // a minute turned: again
      struct tm tm;
      localtime_r(&before, &tm);
      EXPECT_EQ(a.Year, tm.tm_year + 1900) << (c.Tz ? c.Tz : "unset");
      EXPECT_EQ(a.Month, tm.tm_mon + 1);
      EXPECT_EQ(a.Day, tm.tm_mday);
      EXPECT_EQ(a.Hour, tm.tm_hour);
      EXPECT_EQ(a.Minute, tm.tm_min);
      EXPECT_EQ(b.Minute, a.Minute);
      break;
    }
    EXPECT_EQ(ZoneOpens, c.Opens) << (c.Tz ? c.Tz : "unset");
  }
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // Comes after TZ is restored, so that later tests do not inherit a zone learnt under this test's
  // settings.
  HostReset();
}

} // namespace
