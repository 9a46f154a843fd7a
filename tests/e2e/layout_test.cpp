// Where a post reads and writes: the board directory named by RA holds
// CONFIG.RA and MESSAGES.RA, MsgBaseDir names the message base directory,
// and everything outside the base is read before the lock is taken.
#include <chrono>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Each layout: the board files in "sys" (or as RA names it), the base where
// MsgBaseDir says, the lock on the base's own MSGINFO.BBS. The inspection
// tool, run the same way, finds the message there.
TEST(Layout, TheBaseIsWrittenInMsgBaseDirAndFoundThereByTheInspectionTool) {
  struct Case {
    const char *What;
    std::string Ra, MsgBaseDir; // "@" stands for the test's directory
    std::string Base;           // where the base must be, below it
    bool Drive;                 // DROPNOTE_DRIVE_C names the test's directory
  } cases[] = {
      {"apart, as host paths", "@/sys", "@/sys/msgbase", "sys/msgbase", false},
      {"apart, with a trailing slash", "@/sys", "@/base/", "base", false},
      {"apart, as DOS paths through a drive", "C:\\SYS", "C:\\SYS\\MSGBASE\\", "sys/msgbase", true},
      {"MsgBaseDir empty: the board directory", "@/sys", "", "sys", false},
      {"MsgBaseDir relative to the current directory", "@/sys", "base", "base", false},
  };
  for (const Case &c : cases) {
    TempDir d("layout");
    auto at = [&](std::string s) {
      if (s.rfind("@", 0) == 0) s = d.Path + s.substr(1);
      return s;
    };
    for (const char *sub : {"sys", "sys/msgbase", "base"})
      mkdir((d / sub).c_str(), 0755);
    FixtureConfig config;
    config.MsgBaseDir = at(c.MsgBaseDir);
    config.UseLocking = 1;
    WriteBytes(d / "sys/CONFIG.RA", ConfigImage(config));
    WriteBytes(d / "sys/MESSAGES.RA", BoardsImage({0, 1, 2}));
    WriteBytes(d / (c.Base + "/MSGINFO.BBS"), Bytes(406, 0));
    WriteText(d / "msg.txt", "Hello\r\n");
    std::vector<std::string> env = {"RA=" + at(c.Ra)};
    if (c.Drive) env.push_back("DROPNOTE_DRIVE_C=" + d.Path);
    RunResult r = RunDropnote({"Anna", "Hi", "2", "msg.txt"}, env, d.Path);
    EXPECT_EQ(r.Output, "") << c.What;
    EXPECT_EQ(r.Code, 0) << c.What;
    EXPECT_EQ(ReadBytes(d / (c.Base + "/msgidx.bbs")), (Bytes{1, 0, 2})) << c.What;
    EXPECT_EQ(ReadBytes(d / (c.Base + "/netmail.bbs")), (Bytes{0, 0})) << c.What;
    EXPECT_EQ(GetI16(ReadBytes(d / (c.Base + "/MSGINFO.BBS")).data() + 4), 1)
        << c.What << ": the counters are in the file that is locked";
    if (c.Base != "sys") {
      EXPECT_FALSE(FileExists(d / "sys/msgidx.bbs")) << c.What << ": nothing beside CONFIG.RA";
    }
    RunResult check = RunProgram(INSPECT_BIN, {}, env, d.Path);
    EXPECT_EQ(check.Code, 0) << c.What << "\n" << check.Output;
    EXPECT_NE(check.Output.find("#1 board 2 (netmail)"), std::string::npos) << check.Output;
  }
}

TEST(Layout, AMissingMessageBaseDirectoryCreatesNothing) {
  Board b;
  b.Config.MsgBaseDir = b.Dir / "gone";
  b.Make();
  EXPECT_TRUE(RefusedAsIs(b, {"A", "B", "1", "msg.txt"}, "Error: Cannot open message base\n", 1));
  EXPECT_FALSE(FileExists(b.Dir / "gone"));
}

// The order of a run: the message file, MESSAGES.RA and CONFIG.RA before
// the lock, so where failures coincide with a lock held by another program,
// the earlier one is the outcome at once, not the lock's after 15 seconds;
// and a missing board file creates no base file.
TEST(Layout, FailuresBeforeTheLockDoNotWaitForIt) {
  FailureCase cases[] = {
      {"message file missing",
       [](Board &) {},
       {"A", "B", "1", "none.txt"},
       "Runtime error 002 at 0002:0001.\n",
       2},
      {"MESSAGES.RA missing",
       [](Board &b) { remove((b.Dir / "MESSAGES.RA").c_str()); },
       {"A", "B", "1", "msg.txt"},
       "Runtime error 002 at 0004:0001.\n",
       2},
      {"board 0", [](Board &) {}, {"A", "B", "0", "msg.txt"}, "Error: Invalid message board\n", 1},
  };
  for (const FailureCase &c : cases) {
    Board b;
    b.Config.UseLocking = 1;
    b.Make();
    c.Break(b);
    for (const char *name : {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtxt.bbs"})
      remove((b.Dir / name).c_str());
    WriteBytes(b.Dir / "MSGINFO.BBS", Bytes(406, 0));
    pid_t holder = HoldPosixLock(b.Dir / "MSGINFO.BBS", 407, 1, 20000);
    Snapshot before = TakeSnapshot(b.Dir.Path);
    auto start = std::chrono::steady_clock::now();
    RunResult r = b.Post(c.Args);
    double took = SecondsSince(start);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.Output, c.Output) << c.What;
    EXPECT_EQ(r.Code, c.Code) << c.What;
    EXPECT_LT(took, 10.0) << c.What << ": no wait for the lock (15 s)";
    EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << c.What << ": no base file created";
  }
  TempDir empty("empty");
  WriteText(empty / "msg.txt", "x");
  RunResult r = RunDropnote({"A", "B", "1", "msg.txt"}, {"RA=" + empty.Path}, empty.Path);
  EXPECT_EQ(r.Output, "Runtime error 002 at 0004:0001.\n");
  EXPECT_EQ(TakeSnapshot(empty.Path).size(), 1u) << "no base file beside the message";
}

// A body piped in is read whole before the lock is taken: while its writer
// is still writing, other posters (and the board system) are not held up.
TEST(Layout, TheLockIsFreeWhileAPipedBodyIsStillRead) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make("", OneEchoBase());
  int body[2];
  ASSERT_EQ(pipe(body), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(body[0], 0);
    close(body[0]);
    close(body[1]);
    setenv("RA", b.Dir.Path.c_str(), 1);
    if (chdir(b.Dir.Path.c_str()) != 0) _exit(126);
    execl(DROPNOTE_BIN, DROPNOTE_BIN, "A", "B", "1", "/dev/stdin", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(body[0]);
  ASSERT_EQ(write(body[1], "first line\r\n", 12), 12);
  usleep(300000);
  EXPECT_FALSE(LockedForOthers(b.Dir / "msginfo.bbs", 407, 1)) << "the lock waits for the body";
  ASSERT_EQ(write(body[1], "second line\r\n", 13), 13);
  close(body[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Bytes hdr = b.File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 2 * MsgHdrSize);
  EXPECT_EQ(StoredText(b.File("msgtxt.bbs"), hdr.data() + MsgHdrSize),
            "first line\r\nsecond line\r\n");
}

// A file that reports a length of 0 (those of /proc) is read to its end.
TEST(Layout, AFileReportingNoLengthIsReadToItsEnd) {
  std::ifstream in("/proc/cpuinfo");
  if (!in) GTEST_SKIP() << "no /proc/cpuinfo";
  // Each line is stored with CR LF.
  std::string line;
  size_t fileLines = 0;
  while (std::getline(in, line))
    ++fileLines;
  Board b;
  b.Make();
  RunResult r = b.Post({"A", "B", "1", "/proc/cpuinfo"});
  ASSERT_EQ(r.Code, 0) << r.Output;
  Bytes hdr = b.File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), MsgHdrSize);
  std::string stored = StoredText(b.File("msgtxt.bbs"), hdr.data());
  size_t lines = 0;
  for (size_t i = 0; i + 1 < stored.size(); ++i)
    lines += stored[i] == '\r' && stored[i + 1] == '\n';
  EXPECT_GT(fileLines, 20u);
  EXPECT_EQ(lines, fileLines) << "every line stored, not only the first read's";
  EXPECT_GT(stored.size(), 4096u);
}

} // namespace
