#include <sys/stat.h>

#include "support/basetest.h"

namespace {

std::string Text(const PathName &s) {
  return std::string(s.Ch, s.Len);
}

TEST(BaseDirectory, ComesFromRaWithOneBackslashAndIsKeptWhole) {
  std::string eighty(80, 'a'), seventyEight(78, 'b'), long_(3000, 'c');
  struct Case {
    const char *Ra; // nullptr: absent
    std::string Expected;
  } cases[] = {
      {nullptr, "\\"},
      {"", "\\"},
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"/srv/bbs", "/srv/bbs\\"},
      {eighty.c_str(), eighty + "\\"},
      {seventyEight.c_str(), seventyEight + "\\"},
      {long_.c_str(), long_ + "\\"},
  };
  for (const Case &c : cases) {
    if (c.Ra)
      SetEnv("RA", c.Ra);
    else
      UnsetEnv("RA");
    SetBaseDirectory();
    EXPECT_EQ(Text(BaseDirectory), c.Expected) << (c.Ra ? c.Ra : "(absent)");
    EXPECT_EQ(Text(MessageBaseDir), c.Expected) << "the base is there until CONFIG.RA says";
  }
  UnsetEnv("RA");
}

class OpenBaseFileTest : public BaseTest {};

TEST_F(OpenBaseFileTest, CreatesOnlyAMissingFileAndOnlyWhenAsked) {
  HostFile f;
  EXPECT_EQ(OpenBaseFile(&f, &MessageBaseDir, "new.bbs", 3, false), DosFileNotFound);
  EXPECT_FALSE(FileExists(Dir / "new.bbs"));
  EXPECT_EQ(OpenBaseFile(&f, &MessageBaseDir, "nodir\\new.bbs", 3, true), DosPathNotFound);
  EXPECT_FALSE(FileExists(Dir / "nodir"));
  ASSERT_EQ(OpenBaseFile(&f, &MessageBaseDir, "new.bbs", 3, true), 0);
  HostClose(&f);
  EXPECT_TRUE(FileExists(Dir / "new.bbs"));
  WriteText(Dir / "ro.bbs", "x");
  chmod((Dir / "ro.bbs").c_str(), 0444);
  EXPECT_EQ(OpenBaseFile(&f, &MessageBaseDir, "ro.bbs", 1, true), DosAccessDenied);
  EXPECT_EQ(ReadBytes(Dir / "ro.bbs").size(), 1u);
}

// Names are used whole: one of 200 characters is opened, and only one
// longer than a path can be is path not found, with nothing created.
TEST_F(OpenBaseFileTest, LongNamesAreUsedWholeAndOnlyTooLongOnesRefused) {
  HostFile f;
  std::string longName(200, 'n');
  ASSERT_EQ(OpenBaseFile(&f, &MessageBaseDir, longName.c_str(), 1, true), 0);
  HostClose(&f);
  EXPECT_TRUE(FileExists(Dir / longName));
  Snapshot before = TakeSnapshot(Dir.Path);
  std::string tooLong(MaxPathChars, 'm');
  for (bool create : {true, false})
    EXPECT_EQ(OpenBaseFile(&f, &MessageBaseDir, tooLong.c_str(), 1, create), DosPathNotFound);
  EXPECT_EQ(TakeSnapshot(Dir.Path), before);
}

} // namespace
