// Every failure says why on standard error, in one line; every run leaves
// a line in the log where the sysop asks for one.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

// Puts one thing wrong with a board, a setting or the process, runs the program and checks the
// console line, the exit code and the reason on standard error. The WhyCase rows share one loop: a
// new board is made, Break spoils it, the program runs, and the result is held against the row.
// Later tests cover a held lock, the run log, which Fields splits at its tabs, and the tool that
// lays out a board.
struct WhyCase {
  const char *What;
  // Called after Make has written the board, so a change to Config has to be written to CONFIG.RA
  // again to reach the program.
  std::function<void(Board &)> Break;
  std::vector<std::string> Args;
  // An RA entry has to come first: the loop looks at Env[0] alone to see whether the case brings
  // its own board directory.
  std::vector<std::string> Env;
  std::string Output;
  int Code;
  std::string Why;
  // Runs in the child before the program starts, so a limit set here binds that run and not the
  // test process.
  std::function<void()> InChild = {};
};

TEST(Why, EveryFailureSaysWhichFileAndWhyInOneLine) {
  // 40 lines of 100 bytes make 4000, more than the 3000-byte limit of the first case.
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += std::string(98, 'x') + "\r\n";
  WhyCase cases[] = {
      {"a file-size limit hit by the text",
       [](Board &) {},
       {"A", "B", "1", "big.txt"},
       {},
       "Error: Cannot write message\n",
       1,
       "msgtxt.bbs: write: File too large (the post was taken back: not stored)",
       [] {
         // A write past the limit also raises SIGXFSZ, which by default ends the process; the
         // expected message needs a program that outlives it and gets EFBIG from write.
         struct rlimit limit = {3000, 3000}; // room for the journal, not the text
         setrlimit(RLIMIT_FSIZE, &limit);
       }},
      {"a torn base",
       [](Board &b) {
         Bytes idx = b.File("msgidx.bbs");
         // An index record for message 9 on board 1 without a header: the index then holds two
         // records against one.
         idx.insert(idx.end(), {9, 0, 1});
         WriteBytes(b.Dir / "msgidx.bbs", idx);
       },
       {"A", "B", "1", "msg.txt"},
       {},
       "Error: Cannot write message\n",
       1,
       "the base is torn: msgidx.bbs holds 2 records, msghdr.bbs 1, msgtoidx.bbs 1: run "
       "dropnote-inspect --repair"},
      {"a full msgtxt.bbs",
       [](Board &b) { SetFileLength(b.Dir / "msgtxt.bbs", 256LL * 98093); },
       {"A", "B", "1", "msg.txt"},
       {},
       "Error: Cannot write message\n",
       1,
       "msgtxt.bbs holds 98093 text blocks; a new text must start by block 65535"},
      {"a lock file missing",
       [](Board &b) {
         b.Config.UseLocking = 1;
         WriteBytes(b.Dir / "CONFIG.RA", ConfigImage(b.Config));
         remove((b.Dir / "msginfo.bbs").c_str());
       },
       {"A", "B", "1", "msg.txt"},
       {},
       "Could not lock MessageBase\n",
       1,
       "MSGINFO.BBS: the lock file is missing (create it, or turn UseLocking off in CONFIG.RA)"},
      {"a mistyped RA",
       [](Board &) {},
       {"A", "B", "1", "msg.txt"},
       {"RA=/nonexistent-board"},
       "Runtime error 003 at 0004:0001.\n",
       3,
       "/nonexistent-board/MESSAGES.RA: open: No such file or directory"},
      {"an unknown code page",
       [](Board &) {},
       {"A", "B", "1", "msg.txt"},
       {"DROPNOTE_CODEPAGE=1252"},
       "Error: DROPNOTE_CODEPAGE names no code page known here\n",
       1,
       "DROPNOTE_CODEPAGE=1252 names no code page known here"},
      {"an unknown sync setting",
       [](Board &) {},
       {"A", "B", "1", "msg.txt"},
       {"DROPNOTE_SYNC=sometimes"},
       "Error: DROPNOTE_SYNC names no sync setting known here (full or off)\n",
       1,
       "DROPNOTE_SYNC=sometimes names no setting known here: full (the default) or off"},
      {"a read-only export list",
       [](Board &b) {
         WriteBytes(b.Dir / "netmail.bbs", {});
         chmod((b.Dir / "netmail.bbs").c_str(), 0444);
       },
       {"A", "B", "2", "msg.txt"},
       {},
       "Error: Cannot write message\n",
       1,
       "netmail.bbs: open: access denied"},
      {"a message file name longer than any path",
       [](Board &) {},
       {"A", "B", "1", std::string(5000, 'x')},
       {},
       "Runtime error 003 at 0002:0001.\n",
       3,
       "(a name longer than the host takes): open: path not found"},
  };
  for (const WhyCase &c : cases) {
    Board b;
    b.Make("Hello\r\n", OneEchoBase());
    WriteText(b.Dir / "big.txt", body);
    c.Break(b);
    // Post is for the board's own directory, so a case with another RA goes through RunDropnote,
    // from the same working directory.
    bool ownBoard = !c.Env.empty() && c.Env[0].compare(0, 3, "RA=") == 0;
    RunResult r = ownBoard ? RunDropnote(c.Args, c.Env, b.Dir.Path, c.InChild)
                           : b.Post(c.Args, c.Env, c.InChild);
    EXPECT_EQ(r.Output, c.Output) << c.What;
    EXPECT_EQ(r.Code, c.Code) << c.What;
    EXPECT_TRUE(SaysWhy(r, c.Why)) << c.What;
  }
}

// The usage text and a post that went through say nothing on standard
// error.
TEST(Why, ThoseThatDidNotFailSayNothing) {
  Board b;
  b.Make();
  RunResult usage = b.Post({"A", "B", "1"});
  EXPECT_EQ(usage.Code, 1);
  EXPECT_EQ(usage.Errors, "");
  RunResult post = b.Post({"A", "B", "1", "msg.txt"});
  EXPECT_EQ(post.Code, 0);
  EXPECT_EQ(post.Errors, "");
}

// A lock another program holds throughout.
TEST(Why, ALockHeldThroughoutSaysHowLongItWaited) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make();
  // Holds one byte at offset 407 for 60 seconds, well past the 15 the program waits. The byte lies
  // beyond the end of a 406-byte msginfo.bbs, which POSIX locks allow.
  int holder = HoldPosixLock(b.Dir / "msginfo.bbs", 407, 1, 60000);
  RunResult r = b.Post({"A", "B", "1", "msg.txt"});
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.Output, "Could not lock MessageBase\n");
  EXPECT_TRUE(SaysWhy(r, "the lock is held by another program (waited 15 s)"));
}

std::vector<std::string> Fields(const std::string &line) {
  // Starts with one empty field, so back() is valid from the first character. Empty fields are
  // kept: a, tab, tab, b gives three, and an empty line gives one.
  std::vector<std::string> out(1);
  for (char c : line)
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  return out;
}

// One line a run, whatever the run's end: a post, a refusal, a failure,
// the usage text; its fields name what a sysop looks for.
TEST(RunLog, EveryRunLeavesOneLineThatAScriptCanSplit) {
  Board b;
  b.Make("Hello\r\n", OneEchoBase());
  std::string log = b.Dir / "dropnote.log";
  std::vector<std::string> env = {"DROPNOTE_LOG=" + log};
  // The order of these runs is the order of the rows in expect. The first post gets number 2
  // because OneEchoBase already holds a message.
  EXPECT_EQ(b.Post({"Anna_Korvel", "Hello_all", "3", "msg.txt"}, env).Code, 0);
  EXPECT_EQ(b.Post({"A", "B", "261", "msg.txt"}, env).Code, 1);
  EXPECT_EQ(b.Post({"A", "B", "1", "nothere.txt"}, env).Code, 2);
  EXPECT_EQ(b.Post({"A", "B"}, env).Code, 1);
  EXPECT_EQ(b.Post({"A", "B", "7", "msg.txt"}, env).Code, 1);
  Bytes bytes = ReadBytes(log);
  std::vector<std::string> lines = Lines(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(lines.size(), 5u);
  struct Expect {
    // Field may stand anywhere in the line, and an empty one matches any line. Reason is compared
    // as the start of the last field, so a bare reason= asks only that the field is there.
    const char *Outcome, *Exit, *Field, *Reason;
  } expect[] = {
      {"posted", "exit=0", "number=2", "reason="},
      {"refused", "exit=1", "board=none", "reason=board 261 is outside 1 to 200"},
      {"failed", "exit=2", "file=nothere.txt", "reason=nothere.txt: open: No such file"},
      {"refused", "exit=1", "", "reason="},
      // A board MESSAGES.RA holds no record of has no kind.
      {"refused", "exit=1", "\tboard=7\tkind=\tnumber=\t", "reason=board 7 has no record"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> f = Fields(lines[i]);
    ASSERT_GE(f.size(), 3u) << lines[i];
    // The form YYYY-MM-DDThh:mm:ss+hh:mm has 19 + 6 = 25 characters, with the T at index 10.
    EXPECT_EQ(f[0].size(), 25u) << "a local time with its offset: " << f[0];
    EXPECT_EQ(f[0][10], 'T') << f[0];
    EXPECT_EQ(f[1], expect[i].Outcome) << lines[i];
    EXPECT_EQ(f[2], expect[i].Exit) << lines[i];
    EXPECT_NE(lines[i].find(expect[i].Field), std::string::npos) << lines[i];
    EXPECT_EQ(f.back().compare(0, strlen(expect[i].Reason), expect[i].Reason), 0) << lines[i];
  }
  // The tabs at both ends keep board=3 from matching a longer number such as board=30.
  EXPECT_NE(lines[0].find("\tboard=3\tkind=echomail\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\tto=Anna Korvel\tsubject=Hello all\tfile=msg.txt\t"), std::string::npos)
      << lines[0];
}

// A log that cannot be written changes nothing of the run but a note.
TEST(RunLog, ALogThatCannotBeWrittenLeavesTheOutcomeAsItIs) {
  Board b;
  b.Make();
  RunResult r = b.Post({"A", "B", "1", "msg.txt"}, {"DROPNOTE_LOG=" + b.Dir / "no/such/dir/log"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output, "");
  // The open failed, and the note says so.
  EXPECT_TRUE(SaysWhy(r, "the log DROPNOTE_LOG cannot be written: " + b.Dir.Path +
                             "/no/such/dir/log: open: No such file or directory"));
  // Three bytes are one index record: the message was stored although its log line was not.
  EXPECT_EQ(b.File("msgidx.bbs").size(), 3u);
}

// Posters at once append whole lines, each its own.
TEST(RunLog, FiftyPostersAtOnceLeaveFiftyWholeLines) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make();
  std::string log = b.Dir / "dropnote.log";
  std::vector<pid_t> posters;
  for (int i = 0; i < 50; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("RA", b.Dir.Path.c_str(), 1);
      setenv("DROPNOTE_LOG", log.c_str(), 1);
      // msg.txt is a relative name, so the child has to stand in the board's directory. The codes
      // 126 and 127 tell a failed chdir from a failed start.
      if (chdir(b.Dir.Path.c_str()) != 0) _exit(126);
      std::string subject = "Poster_" + std::to_string(i);
      execl(DROPNOTE_BIN, DROPNOTE_BIN, "All", subject.c_str(), "1", "msg.txt",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    posters.push_back(pid);
  }
  // Waiting begins only after all fifty are started; a wait inside the first loop would make them
  // post one after another.
  for (pid_t pid : posters) {
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Bytes bytes = ReadBytes(log);
  std::vector<std::string> lines = Lines(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(lines.size(), 50u);
  std::set<std::string> subjects;
  for (const std::string &line : lines) {
    std::vector<std::string> f = Fields(line);
    // Time, outcome, exit, board, kind, number, to, subject, file and reason make ten, so f[7] is
    // the subject. Two lines run together would give more.
    ASSERT_EQ(f.size(), 10u) << line;
    EXPECT_EQ(f[1], "posted") << line;
    subjects.insert(f[7]);
  }
  EXPECT_EQ(subjects.size(), 50u) << "each poster's own line";
}

} // namespace

namespace {

// The board layout tool: its help and version, a clear error for a
// directory it cannot write, and the values it writes named by options.
TEST(MkBoard, NamesWhatItWritesAndSaysWhyItCannot) {
  RunResult help = RunProgram(MKBOARD_BIN, {"--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_NE(help.Output.find("--address"), std::string::npos);
  RunResult version = RunProgram(MKBOARD_BIN, {"--version"});
  EXPECT_EQ(version.Output, "dropnote-mkboard " DROPNOTE_VERSION "\n");
  TempDir dir("mkboard");
  RunResult missing = RunProgram(MKBOARD_BIN, {"demo", dir / "no/such"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_EQ(missing.Errors,
            "dropnote-mkboard: " + (dir / "no/such") + ": No such file or directory\n");
  EXPECT_TRUE(TakeSnapshot(dir.Path).empty());
  RunResult wrong = RunProgram(MKBOARD_BIN, {"demo", dir.Path, "--colour", "red"});
  EXPECT_EQ(wrong.Code, 2);
  // The address 1:234/56.7 splits into zone 1, net 234, node 56 and point 7. Each e in ee is one
  // echomail board, stored as kind 2, and underscores become blanks.
  RunResult made =
      RunProgram(MKBOARD_BIN, {"config", dir / "base", dir.Path, "1", "--address", "1:234/56.7",
                               "--sender", "Jo_Doe", "--origin", "My_Board", "--boards", "ee"});
  ASSERT_EQ(made.Code, 0) << made.Errors;
  FixtureConfig expected;
  expected.MsgBaseDir = dir / "base";
  expected.UseLocking = 1;
  expected.Zone = 1;
  expected.Net = 234;
  expected.Node = 56;
  expected.Point = 7;
  expected.SenderName = "Jo Doe";
  expected.OriginLine = "My Board";
  // The whole image is compared, so a field not set above must equal the default of FixtureConfig.
  EXPECT_EQ(ReadBytes(dir / "CONFIG.RA"), ConfigImage(expected));
  EXPECT_EQ(ReadBytes(dir / "MESSAGES.RA"), BoardsImage({2, 2}));
}

} // namespace
