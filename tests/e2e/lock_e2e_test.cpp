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

// Holds byte 407 of path with an ordinary POSIX lock for ms milliseconds
// (or until killed), from another process.
pid_t HoldLock(const std::string &path, int ms) {
  int ready[2];
  if (pipe(ready) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 407;
    fl.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(static_cast<useconds_t>(ms) * 1000);
    _exit(0);
  }
  char c;
  if (read(ready[0], &c, 1) != 1) abort();
  close(ready[0]);
  close(ready[1]);
  return pid;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(LockE2e, WithLockingOnTheLockFileMustExist) {
  Board b;
  b.Config.UseLocking = 255;
  b.Config.MsgBaseDir = b.Dir / "locks";
  b.Make();
  Snapshot before = TakeSnapshot(b.Dir.Path);
  RunResult r = b.Post({"A", "B", "1", "msg.txt"});
  EXPECT_EQ(r.Output, "Could not lock MessageBase\n");
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << "the driver was not called";
}

TEST(LockE2e, WithLockingOffNoLockFileIsNeeded) {
  Board b;
  b.Config.MsgBaseDir = b.Dir / "locks";
  b.Make();
  RunResult r = b.Post({"A", "B", "1", "msg.txt"});
  EXPECT_EQ(r.Output, "");
  EXPECT_EQ(r.Code, 0);
  EXPECT_FALSE(FileExists(b.Dir / "locks"));
}

TEST(LockE2e, TheLockIsTakenInMsgBaseDirAndTheMessageWrittenInRa) {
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
  EXPECT_GE(took, 0.8) << "it waited for the other process";
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(b.File("msgidx.bbs"), (Bytes{1, 0, 1}));
  EXPECT_EQ(ReadBytes(locks / "MSGINFO.BBS"), Bytes(406, 0)) << "the lock file is not written";
}

TEST(LockE2e, ALockHeldThroughoutEndsThePostAfterFifteenSeconds) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make();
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

} // namespace
