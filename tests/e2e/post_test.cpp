// Posts made by the built dropnote, checked byte for byte.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

// Runs the built program as a child process on a board in a temporary directory and checks its
// exit code, its console output and the bytes it leaves in the message base. A test first writes
// the configuration, the board records and the message file, through Make or one by one, so
// settings in Config must be changed before that. Afterwards the base files are compared with
// expected bytes or decoded at fixed header offsets.
const char *const UsageText =
    "The wrong number of parameters were passed to DROPNOTE\n"
    "DROPNOTE should be run from Bexora or run with the following:-\n"
    "\n"
    "DROPNOTE <Username> <Subject> <Message Board no.> <Message file to post>\n"
    "\n"
    "Spaces in the Username and Subject should be padded with '_'\n"
    "for example:-\n"
    "\n"
    "DROPNOTE Anna_Korvel Testing_DROPNOTE 1 Testing\n"
    "\n";

TEST(PostUsage, TheWrongNumberOfArgumentsShowsTheTenLines) {
  Board b;
  b.Make();
  Snapshot before = TakeSnapshot(b.Dir.Path);
  // The last set has four arguments, the right number, but the blank inside one of them brings the
  // usage text all the same.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{},
                                             {"a", "b", "1"},
                                             {"a", "b", "1", "msg.txt", "e"},
                                             {"two words", "b", "1", "msg.txt"}}) {
    RunResult r = b.Post(args);
    EXPECT_EQ(r.Code, 1) << "nothing was posted: a failure";
    EXPECT_EQ(r.Output, UsageText);
    EXPECT_EQ(r.Errors, "");
  }
  EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << "nothing written";
}

TEST(PostUsage, AConsoleThatHasGoneAwayDoesNotChangeTheExitCode) {
  Board b;
  b.Make();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Closed before the fork, so that neither process keeps a reader and the child's write meets a
  // broken pipe. If SIGPIPE ended the program, the WIFEXITED check below would fail.
  close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    setenv("RA", b.Dir.Path.c_str(), 1);
    execl(DROPNOTE_BIN, DROPNOTE_BIN, "only", "two", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(PostBoards, EachKindGetsItsAttributesListsAndEndings) {
  struct Case {
    uint8_t Board;
    uint8_t Attr;
    const char *List;
    std::string Text;
  } cases[] = {
      {1, 0x48, nullptr, "Hello\r\n"},
      {2, 0x46, "netmail.bbs", "Hello\r\n"},
      {3, 0x68, "echomail.bbs",
       "Hello\r\n\r\n--- Bexora 2.10 \r\n * Origin: The Demo Board (300:-1/5.0)\r\n"},
  };
  for (const Case &c : cases) {
    Board b;
    b.Config.Zone = 300;
    // The origin line has to print this signed, as -1; as an unsigned 16-bit number it would read
    // 65535.
    b.Config.Net = -1;
    b.Config.OriginLine = "The Demo Board";
    b.Config.SenderName = "The Sysop";
    b.Make("Hello");
    // Taken on both sides of the run because the minute can change while the program works; the
    // header may carry either.
    std::string before = StampNow();
    RunResult r = b.Post({"Anna_Korvel", "Hello_there_all", std::to_string(c.Board), "msg.txt"});
    std::string after = StampNow();
    ASSERT_EQ(r.Code, 0) << r.Output;
    EXPECT_EQ(r.Output, "");
    Bytes hdr = b.File("msghdr.bbs");
    ASSERT_EQ(hdr.size(), 187u);
    const uint8_t *h = hdr.data();
    EXPECT_EQ(GetI16(h), 1);
    EXPECT_EQ(h[24], c.Attr);
    EXPECT_EQ(h[25], 0);
    EXPECT_EQ(h[26], c.Board);
    EXPECT_EQ(h[20], 44);
    EXPECT_EQ(h[21], 44);
    EXPECT_EQ(GetU16(h + 12), 0xFFFF);
    EXPECT_EQ(GetU16(h + 16), 0xFFFF);
    EXPECT_EQ(GetU16(h + 14), 5);
    EXPECT_EQ(GetU16(h + 18), 5);
    std::string stamp = HeaderStamp(h);
    EXPECT_TRUE(stamp == before || stamp == after) << stamp;
    // Header strings carry a length byte before their characters: h[42] is 11 for Anna Korvel and
    // the text starts at 43. The underscores of the arguments have become blanks.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h + 43), h[42]), "Anna Korvel");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h + 79), h[78]), "The Sysop");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h + 115), h[114]), "Hello there all");
    EXPECT_EQ(StoredText(b.File("msgtxt.bbs"), h), c.Text);
    EXPECT_EQ(b.File("msgidx.bbs"), (Bytes{1, 0, c.Board}));
    Bytes to = b.File("msgtoidx.bbs");
    Bytes expectTo(36, 0);
    expectTo[0] = 11;
    memcpy(expectTo.data() + 1, "Anna Korvel", 11);
    EXPECT_EQ(to, expectTo);
    Bytes info = b.File("msginfo.bbs");
    // Six bytes, then a two-byte count for each of 200 boards: 6 + 2 * 200 = 406. Board 3 counts
    // at offset 10.
    Bytes expectInfo(406, 0);
    expectInfo[2] = 1;
    expectInfo[4] = 1;
    expectInfo[6 + 2 * (c.Board - 1)] = 1;
    EXPECT_EQ(info, expectInfo);
    for (const char *list : {"netmail.bbs", "echomail.bbs"}) {
      // A list records the header's position counted from zero, not the message number, so message
      // 1 is listed as 0. The list of another kind must not even be created.
      if (c.List && strcmp(list, c.List) == 0)
        EXPECT_EQ(b.File(list), (Bytes{0, 0})) << list;
      else
        EXPECT_FALSE(FileExists(b.Dir / list)) << list;
    }
  }
}

TEST(PostBoards, TheStampIsLocalTimeAsTzGivesIt) {
  const char *saved = getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer from getenv; afterwards saved
  // only tells whether TZ was set at all.
  std::string keep = saved ? saved : "";
  // POSIX signs run backwards: EAST-14 is 14 hours ahead of UTC and WEST+11 is 11 behind, so a
  // program that ignored TZ could not match all three.
  for (const char *tz : {"UTC0", "EAST-14", "WEST+11"}) {
    Board b;
    b.Make();
    setenv("TZ", tz, 1);
    tzset();
    std::string before = StampNow();
    RunResult r = b.Post({"A", "B", "1", "msg.txt"}, {std::string("TZ=") + tz});
    std::string after = StampNow();
    ASSERT_EQ(r.Code, 0) << r.Output;
    std::string stamp = HeaderStamp(b.File("msghdr.bbs").data());
    EXPECT_TRUE(stamp == before || stamp == after) << tz << ": " << stamp << " not " << before;
  }
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(PostBoards, ArgumentsAreCutAndBoardNumbersAreHexOrDecimal) {
  Board b;
  b.Make();
  std::string user(45, 'u'), subject(100, 's');
  RunResult r = b.Post({user, subject, "+3", "msg.txt"});
  ASSERT_EQ(r.Code, 0) << r.Output;
  Bytes hdr = b.File("msghdr.bbs");
  EXPECT_EQ(hdr[26], 3);
  EXPECT_EQ(hdr[42], 35) << "40 characters kept, 35 fit the header";
  EXPECT_EQ(hdr[114], 72);
  // The dollar sign marks a hexadecimal number, and the capitals in MSG.TXT still find msg.txt.
  r = b.Post({"x", "y", "$2", "MSG.TXT"});
  ASSERT_EQ(r.Code, 0) << r.Output;
  EXPECT_EQ(b.File("netmail.bbs"), (Bytes{1, 0}));
}

// A board number means the board it names as written: one outside 1 to
// 200 is refused, never posted where its low bits would point, and so is a
// board that MESSAGES.RA holds no record of; nothing is written either way.
TEST(PostBoards, ABoardIsTheOneItsNumberNamesAndOneMessagesRaHolds) {
  struct Case {
    // 261 is 256 + 5 and -251 is 5 - 256, so both would reach board 5 by their low byte, and 65537
    // would reach board 1 by its low 16 bits. $C8 is 200, the last board, and $105 is 261.
    const char *Word;
    int Records; // boards in MESSAGES.RA
    int Stored;  // the board posted to, or 0 for a refusal
  } cases[] = {
      {"0", 3, 0},       {"1", 3, 1},      {"200", 200, 200}, {"201", 200, 0},  {"261", 200, 0},
      {"65537", 200, 0}, {"-251", 200, 0}, {"$C8", 200, 200}, {"$105", 200, 0}, {"4", 3, 0},
      {"200", 50, 0},    {"3", 3, 3},      {"-0", 3, 0},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make();
    WriteBytes(b.Dir / "MESSAGES.RA", BoardsImage(std::vector<uint8_t>(c.Records, 0)));
    if (c.Stored == 0) {
      EXPECT_TRUE(
          RefusedAsIs(b, {"A", "B", c.Word, "msg.txt"}, "Error: Invalid message board\n", 1))
          << c.Word << " with " << c.Records << " boards";
      continue;
    }
    RunResult r = b.Post({"A", "B", c.Word, "msg.txt"});
    ASSERT_EQ(r.Code, 0) << c.Word << ": " << r.Output;
    EXPECT_EQ(b.File("msghdr.bbs")[26], c.Stored) << c.Word;
  }
}

TEST(PostBase, AnUpperCaseBaseIsUpdatedInPlace) {
  Board b;
  FixtureBase base;
  FixtureAddMessage(base, 3, 1, "All", "Sysop", "First", "First text\r\n");
  WriteBytes(b.Dir / "CONFIG.RA", ConfigImage(b.Config));
  WriteBytes(b.Dir / "MESSAGES.RA", BoardsImage({0, 1, 2}));
  FixtureSaveBase(b.Dir.Path, base, true);
  WriteText(b.Dir / "msg.txt", "Second\r\n");
  RunResult r = b.Post({"All", "Second", "3", "msg.txt"});
  ASSERT_EQ(r.Code, 0) << r.Output;
  Snapshot s = TakeSnapshot(b.Dir.Path);
  for (const char *name :
       {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS", "ECHOMAIL.BBS"})
    EXPECT_EQ(s.count(name), 1u) << name;
  // CONFIG.RA, MESSAGES.RA, msg.txt and the six base files make nine; a journal left behind would
  // be a tenth.
  EXPECT_EQ(s.size(), 9u) << "no lower-case twin was created";
  EXPECT_EQ(s["ECHOMAIL.BBS"], (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(s["MSGIDX.BBS"], (Bytes{1, 0, 3, 2, 0, 3}));
  RunResult check = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  EXPECT_EQ(check.Code, 0) << check.Output;
}

TEST(PostBase, ADriveLetterMapsTheBaseDirectory) {
  Board b;
  b.Config.MsgBaseDir = "";
  mkdir((b.Dir / "BBS").c_str(), 0755);
  TempDir &d = b.Dir;
  WriteBytes(d / "BBS/CONFIG.RA", ConfigImage(b.Config));
  WriteBytes(d / "BBS/MESSAGES.RA", BoardsImage({0, 1, 2}));
  WriteText(d / "msg.txt", "Hi\r\n");
  // C:\BBS becomes the BBS folder under d.Path, while msg.txt is found in the working directory,
  // the last argument.
  RunResult r =
      RunDropnote({"A", "B", "1", "msg.txt"}, {"RA=C:\\BBS", "DROPNOTE_DRIVE_C=" + d.Path}, d.Path);
  ASSERT_EQ(r.Code, 0) << r.Output;
  EXPECT_EQ(ReadBytes(d / "BBS/msgidx.bbs"), (Bytes{1, 0, 1}));
}

TEST(PostBase, TwoPostsFollowEachOther) {
  Board b;
  b.Make(std::string(600, 'z'));
  ASSERT_EQ(b.Post({"A", "B", "3", "msg.txt"}).Code, 0);
  ASSERT_EQ(b.Post({"C", "D", "3", "msg.txt"}).Code, 0);
  Bytes hdr = b.File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 2 * 187u);
  EXPECT_EQ(GetI16(hdr.data() + 187), 2);
  // Bytes 8 and 10 of a header hold the first text block and the number of blocks. The 600
  // characters need three blocks of 256 bytes, so a first text at block 0 puts the second at block
  // 3.
  EXPECT_EQ(GetU16(hdr.data() + 187 + 8), GetU16(hdr.data() + 8) + GetI16(hdr.data() + 10));
  EXPECT_EQ(b.File("echomail.bbs"), (Bytes{0, 0, 1, 0}));
  RunResult check = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  EXPECT_EQ(check.Code, 0) << check.Output;
}

} // namespace
