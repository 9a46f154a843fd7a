/*
 * Checks four pieces of text handling that need no files: numbers read from text, arguments split
 * into words, underscores turned into spaces, and the lock file's name. The first three feed short
 * strings in and compare the outcome directly. The last has an order: the board directory is set
 * once, then each configuration image sets the message base directory from which the name is
 * built.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "frontend/frontend.h"
#include "lock/lock.h"
#include "support/support.h"

namespace {

PString P(const std::string &s) {
  PString p;
  PStrSet(&p, 255, s.data(), s.size());
  return p;
}

TEST(BoardNumber, ConvertsSignedDecimalAndHexAndKeepsTheLow16Bits) {
  struct Case {
    const char *Text;
    int16_t Board;
  } cases[] = {
      {"07", 7},          {"+7", 7},         {"-3", -3},
      {"$0A", 10},        {"$0a", 10},       {"-$0A", -10},
      {"+$ff", 255},      {"7x", 0},         {"abc", 0},
      {"+", 0},           {"-", 0},          {"$", 0},
      {"+$", 0},          {"$G1", 0},        {"1 ", 0},
      {"2147483647", -1}, {"2147483648", 0}, {"-2147483648", 0},
      {"-2147483649", 0}, {"$FFFFFFFF", -1}, {"$100000000", 0},
      {"$000000010", 16}, {"65541", 5},      {"261", 261},
      {"65536", 0},       {"32768", -32768}, {"00000000000000000007", 7},
  };
  for (const Case &c : cases) {
    // The expected column is the value cut to 16 bits: 65541 is 65536 + 5 and gives 5, while 32768
    // sets only the sign bit and gives -32768. Refused text gives 0 too, so the row for 65536
    // cannot tell a zero remainder from a refusal.
    PString text = P(c.Text);
    // Its low 16 bits as a signed number, as a DOS integer holds it.
    EXPECT_EQ(static_cast<int16_t>(static_cast<uint64_t>(BoardNumberValue(&text)) & 0xFFFF),
              c.Board)
        << c.Text;
  }
}

TEST(CommandLine, WordsSplitAtControlCharactersAndBlanks) {
  const char *argv[] = {"dropnote", "John_Smith", "two words", "", "x\ty", "\x01z"};
  CommandLine cl;
  // The program name is skipped and the empty argument yields no word, so the count is 1 + 2 + 0 +
  // 2 + 1 = 6.
  SplitCommandLine(6, const_cast<char **>(argv), &cl);
  ASSERT_EQ(cl.Count, 6);
  const char *expected[] = {"John_Smith", "two", "words", "x", "y", "z"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(std::string(cl.Words[i].Ch, cl.Words[i].Len), expected[i]);
  // A word is kept whole, however long.
  std::string longWord(5000, 'w');
  const char *one[] = {"dropnote", longWord.c_str()};
  // The same object is filled again; a count of 1 shows that the earlier six words are dropped.
  SplitCommandLine(2, const_cast<char **>(one), &cl);
  ASSERT_EQ(cl.Count, 1);
  EXPECT_EQ(cl.Words[0].Len, 5000u);
}

TEST(CommandLine, UnderscoresBecomeSpaces) {
  PString s = P("Hello_there__all_");
  UnderscoresToSpaces(&s, true);
  EXPECT_EQ(std::string(s.Ch, s.Len), "Hello there  all ");
}

// The message base directory, and the lock file in it, come from
// MsgBaseDir with one backslash, whatever its length; an empty MsgBaseDir
// leaves the base (and the lock) in the board directory.
TEST(LockName, ComesFromMsgBaseDirWithOneBackslash) {
  struct Case {
    std::string Dir;
    std::string Name;
  } cases[] = {
      {"C:\\MSGS", "C:\\MSGS\\MSGINFO.BBS"},
      {"C:\\MSGS\\", "C:\\MSGS\\MSGINFO.BBS"},
      {"", "C:\\BBS\\MSGINFO.BBS"},
      {"msgbase", "msgbase\\MSGINFO.BBS"},
      {std::string(80, 'd'), std::string(80, 'd') + "\\MSGINFO.BBS"},
      {std::string(150, 'd'), std::string(150, 'd') + "\\MSGINFO.BBS"},
  };
  BaseDirs dirs;
  SetBoardDirectory(&dirs, "C:\\BBS");
  for (const Case &c : cases) {
    FixtureConfig fc;
    fc.MsgBaseDir = c.Dir;
    Bytes image = ConfigImage(fc);
    ConfigRecord config;
    memcpy(config.Bytes, image.data(), ConfigSize);
    // The directories are shared by the cases, so an empty setting must replace the C:\MSGS left
    // by the case before it.
    SetMessageBaseDirectory(&dirs, &config);
    PathName name;
    LockFileName(&dirs.Messages, &name);
    EXPECT_FALSE(name.TooLong) << c.Dir;
    EXPECT_EQ(std::string(name.Ch, name.Len), c.Name) << c.Dir;
  }
}

} // namespace
