// The failure value: what it keeps of a failure on its way up, through
// copies, moves and stops, and the run's outcome a stop becomes.
#include <gtest/gtest.h>
#include <string>
#include <utility>

#include "host/seam.h"
#include "support/support.h"

namespace {

struct Expected {
  DosCode Code;
  HostOp Op;
  int Errno;
  std::string File;
};

void ExpectFacts(const Result &r, const Expected &e, const char *what) {
  FailureFacts f = ResultFacts(r);
  EXPECT_EQ(f.Code, e.Code) << what;
  EXPECT_EQ(f.Op, e.Op) << what;
  EXPECT_EQ(f.Errno, e.Errno) << what;
  EXPECT_EQ(std::string(f.File), e.File) << what;
}

// A failure keeps its operation, file and error through every way a layer
// passes it on: returned, copied, assigned, moved, made a stop.
TEST(ResultValue, AFailureKeepsWhatFailedThroughCopiesMovesAndStops) {
  const Expected e{DosAccessDenied, HostOpWrite, 13, "/srv/bbs/msghdr.bbs"};
  Result r = HostFailed(HostOpWrite, DosAccessDenied, 13, "/srv/bbs/msghdr.bbs");
  ASSERT_TRUE(static_cast<bool>(r));
  ExpectFacts(r, e, "made");
  Result copy = r;
  ExpectFacts(copy, e, "copied");
  Result assigned;
  assigned = copy;
  ExpectFacts(assigned, e, "assigned");
  copy = Result(); // the copy's record goes; the others keep theirs
  ExpectFacts(r, e, "after a copy was dropped");
  Result moved = std::move(assigned);
  ExpectFacts(moved, e, "moved");
  EXPECT_FALSE(static_cast<bool>(assigned)) << "a result moved from went through";
  const Result &same = moved;
  moved = same; // assigned to itself, it stays
  ExpectFacts(moved, e, "assigned to itself");
  Result stop = Stopped(moved, StopInfoRead);
  EXPECT_TRUE(ResultIsStop(stop));
  EXPECT_EQ(ResultStopCode(stop), DosAccessDenied);
  EXPECT_EQ(ResultStopLocation(stop), StopInfoRead);
  EXPECT_EQ(ResultFacts(stop).Op, HostOpWrite);
  EXPECT_EQ(std::string(ResultFacts(stop).File), e.File);
  ExpectFacts(moved, e, "the failure a stop was made of");
}

// Which failure a result is, asked without a number: a DOS error, a rule's
// refusal and a stop are told apart, and nothing is what went through.
TEST(ResultValue, ItIsAskedWhatItIsNeverConvertedToANumber) {
  struct Case {
    const char *What;
    Result R;
    int Is;
    bool Refusal, Stop;
  } cases[] = {
      {"went through", Result(), 0, false, false},
      {"lock violation", HostFailed(HostOpRead, DosLockViolation, 0, "x"), DosLockViolation, false,
       false},
      {"a bare code keeps its operation", HostFailed(HostOpLock, DosLockViolation, 0, nullptr),
       DosLockViolation, false, false},
      {"refusal", Refused(ResultTornBase), ResultTornBase, true, false},
      {"no converter", Refused(ResultNoConverter), ResultNoConverter, true, false},
      {"stop", OutOfMemory("the message index", StopHeapMemory), 0, false, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(static_cast<bool>(c.R), c.Is != 0 || c.Stop) << c.What;
    if (c.Is != 0) {
      EXPECT_TRUE(ResultIs(c.R, c.Is)) << c.What;
    }
    EXPECT_FALSE(ResultIs(c.R, DosFileNotFound)) << c.What;
    EXPECT_EQ(ResultIsRefusal(c.R), c.Refusal) << c.What;
    EXPECT_EQ(ResultIsStop(c.R), c.Stop) << c.What;
  }
  EXPECT_EQ(ResultFacts(cases[2].R).Op, HostOpLock);
  Result memory = OutOfMemory("the message index", StopHeapMemory);
  EXPECT_EQ(ResultStopCode(memory), DosHeapOverflow);
  EXPECT_EQ(ResultFacts(memory).Op, HostOpAlloc) << "out of memory carries its operation";
  EXPECT_EQ(std::string(ResultFacts(memory).File), "the message index");
}

// A name longer than a failure holds keeps its end, so the file is still
// told.
TEST(ResultValue, ALongNameKeepsItsEnd) {
  std::string name = "/" + std::string(2000, 'd') + "/msgtoidx.bbs";
  Result r = HostFailed(HostOpOpen, DosFileNotFound, 2, name.c_str());
  std::string kept = ResultFacts(r).File;
  EXPECT_EQ(kept.size(), FailedFileBytes - 1);
  EXPECT_EQ(kept.substr(0, 3), "...");
  EXPECT_EQ(kept.substr(kept.size() - 13), "/msgtoidx.bbs");
}

// A stop's outcome ends the run with its line and its code; an exit code
// is no stop.
TEST(ResultValue, AStopsOutcomeEndsTheRunWithItsLine) {
  RunResult r = RunForked([] {
    return Stopped(HostFailed(HostOpSize, DosReadFault, 5, "msgidx.bbs"), StopIndexLength);
  });
  EXPECT_EQ(r.Code, 30);
  EXPECT_EQ(r.Output, "Runtime error 030 at 0004:0011.\n");
}

} // namespace
