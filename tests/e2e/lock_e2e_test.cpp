// The message base lock around a whole post, with real processes.
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"

namespace {

// Every test here lays out a Board, runs a real dropnote process against it and judges the run by
// its output, exit code and the bytes on disk. Where another program must be in the way, HoldLock
// starts a second process that keeps a POSIX record lock for some milliseconds. Its default range,
// one byte at offset 407, lies past the 406 bytes of msginfo.bbs, which such locks allow. The
// holder is a child, so it must be reaped, and killed first when it would outlast the post.
pid_t HoldLock(const std::string &path, int ms, off_t start = 407, off_t len = 1) {
  return HoldPosixLock(path, start, len, ms);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(LockE2e, WithLockingOnTheLockFileMustExist) {
  Board b;
  b.Config.UseLocking = 255;
  b.Config.MsgBaseDir = b.Dir / "locks";
  b.Make();
  EXPECT_TRUE(RefusedAsIs(b, {"A", "B", "1", "msg.txt"}, "Could not lock MessageBase\n", 1))
      << "the driver was not called";
}

TEST(LockE2e, WithLockingOffNoLockFileIsNeeded) {
  Board b;
  b.Config.MsgBaseDir = b.Dir / "base";
  b.Make();
  // The directory is made but left empty, so the index found below can only come from the post
  // itself.
  mkdir((b.Dir / "base").c_str(), 0755);
  RunResult r = b.Post({"A", "B", "1", "msg.txt"});
  EXPECT_EQ(r.Output, "");
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(ReadBytes(b.Dir / "base/msgidx.bbs"), (Bytes{1, 0, 1})) << "the base is created";
}

// The lock file is the base's own msginfo.bbs, in MsgBaseDir, whatever the
// case of its name.
TEST(LockE2e, TheLockIsTakenInMsgBaseDirAndTheMessageWrittenThere) {
  Board b;
  TempDir locks("locks");
  WriteBytes(locks / "MSGINFO.BBS", Bytes(406, 0));
  b.Config.UseLocking = 1;
  b.Config.MsgBaseDir = locks.Path;
  b.Make();
  pid_t holder = HoldLock(locks / "MSGINFO.BBS", 1000);
  auto start = std::chrono::steady_clock::now();
  RunResult r = b.Post({"A", "B", "1", "msg.txt"});
  double took = Seconds(start);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.Output, "");
  EXPECT_EQ(r.Code, 0);
  // The holder's 1000 ms may already be running when this clock starts, so the bound stays a
  // little under a full second.
  EXPECT_GE(took, 0.8) << "it waited for the other process";
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(ReadBytes(locks / "msgidx.bbs"), (Bytes{1, 0, 1}));
  EXPECT_EQ(b.File("msgidx.bbs"), Bytes()) << "the files beside CONFIG.RA are not the base";
  Bytes info = ReadBytes(locks / "MSGINFO.BBS");
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(GetI16(info.data() + 4), 1) << "the counters of the base are raised";
  EXPECT_FALSE(FileExists(locks / "msginfo.bbs")) << "no second spelling";
}

TEST(LockE2e, ALockHeldThroughoutEndsThePostAfterFifteenSeconds) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make();
  // 30 seconds outlasts even the upper bound of 25 checked below, so the lock cannot come free
  // while the post is still trying.
  pid_t holder = HoldLock(b.Dir / "msginfo.bbs", 30000);
  Snapshot before = TakeSnapshot(b.Dir.Path);
  auto start = std::chrono::steady_clock::now();
  RunResult r = b.Post({"A", "B", "1", "msg.txt"});
  double took = Seconds(start);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.Output, "Could not lock MessageBase\n");
  EXPECT_EQ(r.Code, 1);
  EXPECT_GE(took, 14.5);
  EXPECT_LT(took, 25.0);
  EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before);
}

// UseLocking is left as the fixture has it, so the failures come from reads and writes that meet a
// locked region, not from the wait for the base lock.
TEST(LockE2e, RegionsLockedByAnotherProgramCannotBeReadOrWritten) {
  struct Case {
    const char *File;
    // A POSIX lock of length 0 reaches to the end of the file however far it grows, so the
    // msgtoidx.bbs row also covers the record a post would append.
    off_t Start, Len;
    std::string Output;
    int Code;
  } cases[] = {
      {"msginfo.bbs", 0, 406, "Runtime error 033 at 0004:0012.\n", 33},
      {"MESSAGES.RA", 128, 128, "Runtime error 033 at 0004:0003.\n", 33},
      {"msgtoidx.bbs", 0, 0, "Error: Cannot write message\n", 1},
      {"msginfo.bbs", 406, 1, "", 0}, // a lock beside the record is no hindrance
  };
  for (const Case &c : cases) {
    Board b;
    b.Make();
    pid_t holder = HoldLock(b.Dir / c.File, 10000, c.Start, c.Len);
    Snapshot before = TakeSnapshot(b.Dir.Path);
    RunResult r = b.Post({"A", "B", "1", "msg.txt"});
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.Output, c.Output) << c.File;
    EXPECT_EQ(r.Code, c.Code) << c.File;
    // The row with code 0 is a post that went through and changed the files, so only the failures
    // are compared with the snapshot.
    if (c.Code != 0) {
      EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << c.File;
    }
  }
}

} // namespace
