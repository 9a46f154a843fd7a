#include <sys/stat.h>

#include "support/basetest.h"

namespace {

std::string Text(const PString &s) {
  return std::string(s.Ch, s.Len);
}

TEST(BaseDirectory, ComesFromRaWithOneBackslashAndIsKeptWhole) {
  std::string eighty(80, 'a'), seventyEight(78, 'b');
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
  };
  for (const Case &c : cases) {
    if (c.Ra)
      SetEnv("RA", c.Ra);
    else
      UnsetEnv("RA");
    SetBaseDirectory();
    EXPECT_EQ(Text(BaseDirectory), c.Expected) << (c.Ra ? c.Ra : "(absent)");
  }
  UnsetEnv("RA");
}

class OpenBaseFileTest : public BaseTest {};

TEST_F(OpenBaseFileTest, CreatesOnlyAMissingFileAndOnlyWhenAsked) {
  HostFile f;
  EXPECT_EQ(OpenBaseFile(&f, "new.bbs", 3, false), DosFileNotFound);
  EXPECT_FALSE(FileExists(Dir / "new.bbs"));
  EXPECT_EQ(OpenBaseFile(&f, "nodir\\new.bbs", 3, true), DosPathNotFound);
  EXPECT_FALSE(FileExists(Dir / "nodir"));
  ASSERT_EQ(OpenBaseFile(&f, "new.bbs", 3, true), 0);
  HostClose(&f);
  EXPECT_TRUE(FileExists(Dir / "new.bbs"));
  WriteText(Dir / "ro.bbs", "x");
  chmod((Dir / "ro.bbs").c_str(), 0444);
  EXPECT_EQ(OpenBaseFile(&f, "ro.bbs", 1, true), DosAccessDenied);
  EXPECT_EQ(ReadBytes(Dir / "ro.bbs").size(), 1u);
}

TEST_F(OpenBaseFileTest, ANameLongerThan79IsPathNotFoundAndNothingIsCreated) {
  size_t room = 79 - BaseDirectory.Len;
  HostFile f;
  ASSERT_EQ(OpenBaseFile(&f, std::string(room, 'n').c_str(), 1, true), 0) << "79 fits";
  HostClose(&f);
  Snapshot before = TakeSnapshot(Dir.Path);
  for (bool create : {true, false})
    EXPECT_EQ(OpenBaseFile(&f, std::string(room + 1, 'm').c_str(), 1, create), DosPathNotFound);
  EXPECT_EQ(TakeSnapshot(Dir.Path), before);
}

} // namespace
