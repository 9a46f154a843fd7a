#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/posix_calls.h"
#include "lock/lock.h"
#include "support/support.h"

namespace {

int Pauses;
int Requests;
HostFile Lock; // the lock file's record, as a poster holds it
HostOp FailOp;
DosCode FailWith;
int ReleaseAfterPauses;
pid_t Holder;

PathName Name(const std::string &path) {
  PathName p;
  PathSet(&p, path.data(), path.size());
  return p;
}

class LockTest : public ::testing::Test {
protected:
  TempDir Dir{"lock"};
  void SetUp() override {
    WriteText(Dir / "MSGINFO.BBS", std::string(406, '\0'));
    Pauses = Requests = 0;
    FailOp = HostOpCount;
    FailWith = 0;
    ReleaseAfterPauses = -1;
    Holder = 0;
    HostDelayHook = [](uint32_t ms) {
      EXPECT_EQ(ms, 100u);
      if (++Pauses == ReleaseAfterPauses && Holder) {
        kill(Holder, SIGKILL);
        waitpid(Holder, nullptr, 0);
        Holder = 0;
      }
    };
    HostFaultHook = [](HostOp op, const char *) -> DosCode {
      if (op == HostOpLock) ++Requests;
      return op == FailOp ? FailWith : 0;
    };
  }
  SeamGuard Seam;
  void TearDown() override {
    HostFaultHook = nullptr; // before the close, which must not be failed
    if (Holder) {
      kill(Holder, SIGKILL);
      waitpid(Holder, nullptr, 0);
    }
    if (Lock.IsOpen) HostClose(&Lock);
  }
  // Another process that holds byte 407 with an ordinary POSIX lock.
  void HoldInAnotherProcess() { Holder = HoldPosixLock(Dir / "MSGINFO.BBS", 407, 1, 60000); }
};

TEST_F(LockTest, AMissingLockFileIsRefusedAtOnce) {
  PathName n = Name(Dir / "nothere/MSGINFO.BBS");
  EXPECT_NE(CodeOf(LockMessageBase(&Lock, &n)), 0);
  n = Name(Dir / "OTHER.BBS");
  EXPECT_NE(CodeOf(LockMessageBase(&Lock, &n)), 0);
  EXPECT_EQ(Pauses, 0);
  EXPECT_EQ(Requests, 0);
  EXPECT_FALSE(FileExists(Dir / "OTHER.BBS")) << "the lock file is never created";
}

// The bounded retry: how many requests and pauses each state of the region
// costs, and what the answer is.
TEST_F(LockTest, TheRetryIsBoundedAndOnlyALockViolationIsRetried) {
  struct Case {
    const char *What;
    bool Held;
    int ReleaseAfter; // pauses before the holder lets go, -1 never
    bool Expected;
    int Pauses, Requests;
  } cases[] = {
      {"free", false, -1, true, 0, 1},
      {"released after ten pauses", true, 10, true, 10, 11},
      {"held throughout", true, -1, false, 150, 151},
  };
  for (const Case &c : cases) {
    Pauses = Requests = 0;
    if (c.Held) HoldInAnotherProcess();
    ReleaseAfterPauses = c.ReleaseAfter;
    PathName n = Name(Dir / "MSGINFO.BBS");
    EXPECT_EQ(!LockMessageBase(&Lock, &n), c.Expected) << c.What;
    EXPECT_EQ(Pauses, c.Pauses) << c.What;
    EXPECT_EQ(Requests, c.Requests) << c.What;
    if (c.Expected) {
      EXPECT_EQ(CodeOf(UnlockMessageBase(&Lock)), 0) << c.What;
      EXPECT_FALSE(Lock.IsOpen) << c.What;
    } else if (Lock.IsOpen) {
      HostClose(&Lock);
    }
    if (Holder) {
      kill(Holder, SIGKILL);
      waitpid(Holder, nullptr, 0);
      Holder = 0;
    }
  }
}

// A lock the host cannot take (NFS without its lock daemon: ENOLCK; a file
// system without locks: EINVAL, EOPNOTSUPP) is no lock: the post would go
// ahead beside other posters unexcluded. It is refused at once, not
// retried, and the lock file is closed.
TEST_F(LockTest, ALockTheHostCannotTakeIsNoLockAndTheFileIsClosed) {
  static int fail;
  for (int e : {ENOLCK, EINVAL, EOPNOTSUPP}) {
    fail = e;
    Posix.Lock = [](int fd, int cmd, struct flock *fl) -> int {
      if (cmd == F_GETLK || cmd == F_OFD_GETLK) return PosixLibraryCalls.Lock(fd, cmd, fl);
      errno = fail;
      return -1;
    };
    Pauses = 0;
    PathName n = Name(Dir / "MSGINFO.BBS");
    Result r = LockMessageBase(&Lock, &n);
    EXPECT_NE(CodeOf(r), 0) << strerror(e);
    EXPECT_NE(CodeOf(r), DosLockViolation) << strerror(e);
    EXPECT_EQ(Pauses, 0) << strerror(e);
    EXPECT_FALSE(Lock.IsOpen) << strerror(e);
  }
  Posix = PosixLibraryCalls;
  FailOp = HostOpLock;
  FailWith = DosGeneralFailure;
  PathName n = Name(Dir / "MSGINFO.BBS");
  EXPECT_EQ(CodeOf(LockMessageBase(&Lock, &n)), DosGeneralFailure);
  EXPECT_FALSE(Lock.IsOpen);
}

TEST_F(LockTest, AFailedUnlockIsReportedAndTheFileIsClosedRegardless) {
  PathName n = Name(Dir / "MSGINFO.BBS");
  ASSERT_EQ(CodeOf(LockMessageBase(&Lock, &n)), 0);
  FailOp = HostOpUnlock;
  FailWith = DosGeneralFailure;
  EXPECT_NE(CodeOf(UnlockMessageBase(&Lock)), 0);
  EXPECT_FALSE(Lock.IsOpen);
}

} // namespace
