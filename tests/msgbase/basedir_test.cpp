/*
 * Checks how a base directory path is formed and how a file is opened below it. The first test
 * sets the directory from a string and compares both paths it yields. The fixture tests then open
 * names relative to Dirs.Messages and look through Dir at what is on disk, so each expected result
 * code is paired with proof of what was or wasn't created.
 */
#include <sys/stat.h>

#include "support/basetest.h"

namespace {

std::string Text(const PathName &s) {
  return std::string(s.Ch, s.Len);
}

TEST(BaseDirectory, HasOneBackslashAndIsKeptWhole) {
  // The 3000-character case must come out as 3001, so the path can't be held in a string whose
  // length is a single byte.
  std::string eighty(80, 'a'), seventyEight(78, 'b'), long_(3000, 'c');
  struct Case {
    const char *Ra; // nullptr: RA absent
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
    BaseDirs dirs;
    SetBoardDirectory(&dirs, c.Ra);
    EXPECT_EQ(Text(dirs.Board), c.Expected) << (c.Ra ? c.Ra : "(absent)");
    EXPECT_EQ(Text(dirs.Messages), c.Expected) << "the base is there until CONFIG.RA says";
  }
}

class OpenBaseFileTest : public BaseTest {};

TEST_F(OpenBaseFileTest, CreatesOnlyAMissingFileAndOnlyWhenAsked) {
  HostFile f;
  EXPECT_EQ(CodeOf(OpenBaseFile(&f, &Dirs.Messages, "new.bbs", 3, BaseOpen)), DosFileNotFound);
  EXPECT_FALSE(FileExists(Dir / "new.bbs"));
  // BaseOpenOrMake makes a missing file but not a missing directory: the backslash separates the
  // two parts, and neither may appear on disk.
  EXPECT_EQ(CodeOf(OpenBaseFile(&f, &Dirs.Messages, "nodir\\new.bbs", 3, BaseOpenOrMake)),
            DosPathNotFound);
  EXPECT_FALSE(FileExists(Dir / "nodir"));
  ASSERT_EQ(CodeOf(OpenBaseFile(&f, &Dirs.Messages, "new.bbs", 3, BaseOpenOrMake)), 0);
  HostClose(&f);
  EXPECT_TRUE(FileExists(Dir / "new.bbs"));
  WriteText(Dir / "ro.bbs", "x");
  chmod((Dir / "ro.bbs").c_str(), 0444);
  EXPECT_EQ(CodeOf(OpenBaseFile(&f, &Dirs.Messages, "ro.bbs", 1, BaseOpenOrMake)), DosAccessDenied);
  // Still one byte long: the refused open neither emptied nor replaced the file.
  EXPECT_EQ(ReadBytes(Dir / "ro.bbs").size(), 1u);
}

// Names are used whole: one of 200 characters is opened, and only one
// longer than a path can be is path not found, with nothing created.
TEST_F(OpenBaseFileTest, LongNamesAreUsedWholeAndOnlyTooLongOnesRefused) {
  HostFile f;
  std::string longName(200, 'n');
  ASSERT_EQ(CodeOf(OpenBaseFile(&f, &Dirs.Messages, longName.c_str(), 1, BaseOpenOrMake)), 0);
  HostClose(&f);
  EXPECT_TRUE(FileExists(Dir / longName));
  Snapshot before = TakeSnapshot(Dir.Path);
  std::string tooLong(MaxPathChars, 'm');
  for (bool create : {true, false})
    EXPECT_EQ(CodeOf(OpenBaseFile(&f, &Dirs.Messages, tooLong.c_str(), 1,
                                  create ? BaseOpenOrMake : BaseOpen)),
              DosPathNotFound);
  EXPECT_EQ(TakeSnapshot(Dir.Path), before);
}

} // namespace
