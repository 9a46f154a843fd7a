#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lock/lock.h"
#include "support/support.h"

namespace {

int Pauses;
int Requests;
HostOp FailOp;
Result FailWith;
int ReleaseAfterPauses;
pid_t Holder;

PString Name(const std::string &path) {
  PString p;
  PStrSetC(&p, 255, path.c_str());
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
    HostFaultHook = [](HostOp op, const char *) -> Result {
      if (op == HostOpLock) ++Requests;
      return op == FailOp ? FailWith : 0;
    };
  }
  void TearDown() override {
    HostDelayHook = nullptr;
    HostFaultHook = nullptr;
    if (Holder) {
      kill(Holder, SIGKILL);
      waitpid(Holder, nullptr, 0);
    }
    if (LockHandle.IsOpen) HostClose(&LockHandle);
  }
  // Another process that holds byte 407 with an ordinary POSIX lock.
  void HoldInAnotherProcess() { Holder = HoldPosixLock(Dir / "MSGINFO.BBS", 407, 1, 60000); }
};

TEST_F(LockTest, AFreeRegionIsLockedAtTheFirstRequest) {
  PString n = Name(Dir / "msginfo.bbs");
  EXPECT_TRUE(LockMessageBase(&n));
  EXPECT_EQ(Pauses, 0);
  EXPECT_EQ(Requests, 1);
  EXPECT_TRUE(UnlockMessageBase());
  EXPECT_FALSE(LockHandle.IsOpen);
}

TEST_F(LockTest, AMissingLockFileIsRefusedAtOnce) {
  PString n = Name(Dir / "nothere/MSGINFO.BBS");
  EXPECT_FALSE(LockMessageBase(&n));
  n = Name(Dir / "OTHER.BBS");
  EXPECT_FALSE(LockMessageBase(&n));
  EXPECT_EQ(Pauses, 0);
  EXPECT_EQ(Requests, 0);
  EXPECT_FALSE(FileExists(Dir / "OTHER.BBS")) << "the lock file is never created";
}

TEST_F(LockTest, AHeldRegionIsTriedOneHundredAndFiftyOneTimes) {
  HoldInAnotherProcess();
  PString n = Name(Dir / "MSGINFO.BBS");
  EXPECT_FALSE(LockMessageBase(&n));
  EXPECT_EQ(Pauses, 150);
  EXPECT_EQ(Requests, 151);
}

TEST_F(LockTest, ARegionReleasedAfterTenPausesIsTaken) {
  HoldInAnotherProcess();
  ReleaseAfterPauses = 10;
  PString n = Name(Dir / "MSGINFO.BBS");
  EXPECT_TRUE(LockMessageBase(&n));
  EXPECT_EQ(Pauses, 10);
  EXPECT_EQ(Requests, 11);
  EXPECT_TRUE(UnlockMessageBase());
}

TEST_F(LockTest, OtherRefusalsGoAheadUnlockedAndTheFileIsClosedRegardless) {
  FailOp = HostOpLock;
  FailWith = DosGeneralFailure;
  PString n = Name(Dir / "MSGINFO.BBS");
  EXPECT_TRUE(LockMessageBase(&n));
  EXPECT_EQ(Pauses, 0);
  FailOp = HostOpUnlock;
  EXPECT_FALSE(UnlockMessageBase());
  EXPECT_FALSE(LockHandle.IsOpen);
}

} // namespace
