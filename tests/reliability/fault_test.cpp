// Every file operation of a whole post, failed one at a time with each error
// that fits it, for each kind of board, with locking on and off. Each run
// must end as the program's rules say for the step that failed, and a post
// that does not end stored must leave the base exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "support/support.h"

namespace {

struct TraceOp {
  HostOp Op;
  std::string Name;
};

// ---- the child's side: runs the real main sequence with the seam set ----
int TraceFd = -1;
long FailAt = -1;
DosCode FailWith = 0;
long Calls = 0;

DosCode Hook(HostOp op, const char *name) {
  long n = Calls++;
  if (TraceFd >= 0) {
    char line[64];
    int len = snprintf(line, sizeof line, "%d %s\n", static_cast<int>(op), name);
    if (write(TraceFd, line, static_cast<size_t>(len)) != len) _exit(240);
  }
  return n == FailAt ? FailWith : 0;
}

int RunPost(const std::string &dir, const std::string &board) {
  setenv("RA", dir.c_str(), 1);
  if (chdir(dir.c_str()) != 0) _exit(241);
  HostClockHook = [](HostDateTime *t) { *t = HostDateTime{2026, 12, 22, 10, 30}; };
  HostDelayHook = [](uint32_t) {};
  HostFaultHook = Hook;
  const char *argv[] = {"dropnote", "Anna_Korvel", "Fault_run", board.c_str(), "msg.txt", nullptr};
  return DropnoteMain(5, const_cast<char **>(argv));
}

// ---- the parent's side ----
std::string Body() {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "Line " + std::to_string(i) + " of a body longer than a block\r\n";
  return text;
}

// Every run of one scenario uses the same directory, laid anew, so that
// their files compare byte for byte (CONFIG.RA names the directory).
void PrepareBoard(const TempDir &dir, bool locking) {
  RemoveTree(dir.Path);
  mkdir(dir.Path.c_str(), 0755);
  FixtureConfig config;
  config.MsgBaseDir = dir.Path;
  config.UseLocking = locking ? 1 : 0;
  FixtureBase base;
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local\r\n");
  FixtureAddMessage(base, 2, 0, "Anna", "Sysop", "Net", "Net\r\n");
  MakeBoard(dir, config, Body(), base);
}

std::vector<TraceOp> Trace(const TempDir &dir, bool locking, const std::string &board) {
  PrepareBoard(dir, locking);
  TempDir logDir("trace");
  std::string path = logDir / "trace.log";
  RunResult r = RunForked([&] {
    TraceFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return RunPost(dir.Path, board);
  });
  EXPECT_EQ(r.Code, 0) << r.Output;
  std::vector<TraceOp> trace;
  Bytes log = ReadBytes(path);
  for (const std::string &line : Lines(std::string(log.begin(), log.end()))) {
    size_t sp = line.find(' ');
    trace.push_back({static_cast<HostOp>(std::stoi(line.substr(0, sp))), line.substr(sp + 1)});
  }
  return trace;
}

enum Phase {
  FrontConfig,
  MessageFile,
  Boards,
  DriverConfig,
  Lock,
  Recover,
  BaseOpen,
  Check,
  Plan,
  Journal,
  Write,
  Commit,
  ListClose,
  Close,
  Unlock
};

// One operation of the fault-free post, in the phase it belongs to. A step
// that repeats matches any number of operations in a row, none included;
// the name "export" stands for either export list.
struct Step {
  Phase In;
  HostOp Op;
  const char *Name;
  bool Repeats;
};

// The operations of a post, phase by phase, in the order the program makes
// them. Allocations are left out: they fall in the phase they happen in.
std::vector<Step> Script(bool locking) {
  std::vector<Step> s = {
      {FrontConfig, HostOpOpen, "CONFIG.RA", false},
      {FrontConfig, HostOpRead, "CONFIG.RA", false},
      {FrontConfig, HostOpClose, "CONFIG.RA", false},
      {MessageFile, HostOpOpen, "msg.txt", false},
      {MessageFile, HostOpRead, "msg.txt", true},
      {MessageFile, HostOpClose, "msg.txt", false},
      {Boards, HostOpOpen, "MESSAGES.RA", false},
      {Boards, HostOpSize, "MESSAGES.RA", false},
      {Boards, HostOpRead, "MESSAGES.RA", false},
      {Boards, HostOpClose, "MESSAGES.RA", false},
      {DriverConfig, HostOpOpen, "CONFIG.RA", false},
      {DriverConfig, HostOpRead, "CONFIG.RA", false},
      {DriverConfig, HostOpClose, "CONFIG.RA", false},
  };
  if (locking) {
    s.push_back({Lock, HostOpOpen, "MSGINFO.BBS", false});
    s.push_back({Lock, HostOpLock, "msginfo.bbs", false});
  }
  // the repair's journal and the post's, each only where the listing saw it
  s.push_back({Recover, HostOpOpen, "dropnote.rpr", true});
  s.push_back({Recover, HostOpOpen, "dropnote.jnl", true});
  for (const char *name : {"msgidx.bbs", "msginfo.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs"})
    s.push_back({BaseOpen, HostOpOpen, name, false});
  s.insert(s.end(), {
                        {BaseOpen, HostOpSize, "msgidx.bbs", false},
                        {BaseOpen, HostOpRead, "msgidx.bbs", false},
                        {BaseOpen, HostOpRead, "msginfo.bbs", false},
                        {Check, HostOpSize, "msghdr.bbs", false},
                        {Check, HostOpSize, "msgtoidx.bbs", false},
                        {Check, HostOpSize, "msgtxt.bbs", false},
                        // the last message's header, where the base holds one
                        {Check, HostOpSeek, "msghdr.bbs", true},
                        {Check, HostOpRead, "msghdr.bbs", true},
                        // the export list opened (made) and searched
                        {Plan, HostOpCount, "export", true},
                        // the journal: not there when the post looked, so made
                        {Journal, HostOpCreate, "dropnote.jnl", false},
                        {Journal, HostOpSeek, "dropnote.jnl", false},
                        {Journal, HostOpWrite, "dropnote.jnl", false},
                        {Journal, HostOpSync, "dropnote.jnl", false},
                        {Journal, HostOpSync, "dropnote.jnl", false}, // its directory
                    });
  for (const char *name :
       {"msgtoidx.bbs", "msginfo.bbs", "msgidx.bbs", "msgtxt.bbs", "msghdr.bbs", "export"}) {
    bool list = std::string(name) == "export";
    s.push_back({Write, HostOpSeek, name, list});
    s.push_back({Write, HostOpWrite, name, list});
  }
  for (const char *name :
       {"msgtoidx.bbs", "msginfo.bbs", "msgidx.bbs", "msgtxt.bbs", "msghdr.bbs", "export"})
    s.push_back({Commit, HostOpSync, name, std::string(name) == "export"});
  s.insert(s.end(), {
                        {Commit, HostOpTruncate, "dropnote.jnl", false},
                        {Commit, HostOpSync, "dropnote.jnl", false},
                        {Commit, HostOpClose, "dropnote.jnl", false},
                        {ListClose, HostOpClose, "export", true},
                    });
  for (const char *name : {"msgidx.bbs", "msginfo.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs"})
    s.push_back({Close, HostOpClose, name, false});
  if (locking) {
    s.push_back({Unlock, HostOpUnlock, "msginfo.bbs", false});
    s.push_back({Unlock, HostOpClose, "msginfo.bbs", false});
  }
  return s;
}

// "export" is either list, with the step's operation (HostOpCount: any).
bool Matches(const Step &s, const TraceOp &t) {
  if (std::string(s.Name) == "export")
    return (t.Name == "netmail.bbs" || t.Name == "echomail.bbs") &&
           (s.Op == HostOpCount || s.Op == t.Op);
  return s.Op == t.Op && t.Name == s.Name;
}

// The phase of every operation of a fault-free trace, from the script; the
// test fails where the trace departs from it.
std::vector<Phase> Phases(const std::vector<TraceOp> &trace, bool locking) {
  std::vector<Step> script = Script(locking);
  std::vector<Phase> phases;
  size_t at = 0;
  Phase current = FrontConfig;
  for (size_t i = 0; i < trace.size(); ++i) {
    const TraceOp &t = trace[i];
    if (t.Op != HostOpAlloc) {
      while (at < script.size() && script[at].Repeats && !Matches(script[at], t))
        ++at;
      if (at == script.size() || !Matches(script[at], t)) {
        ADD_FAILURE() << "operation " << i << " (" << t.Op << " " << t.Name
                      << ") is not the next one of the script";
        return {};
      }
      current = script[at].In;
      if (!script[at].Repeats) ++at;
    }
    phases.push_back(current);
  }
  while (at < script.size() && script[at].Repeats)
    ++at;
  if (at != script.size())
    ADD_FAILURE() << "the trace ends before " << script[at].Op << " " << script[at].Name;
  return phases;
}

std::vector<DosCode> ErrorsFor(HostOp op) {
  switch (op) {
  case HostOpOpen:
    return {DosFileNotFound, DosPathNotFound, DosTooManyFiles, DosAccessDenied};
  case HostOpCreate:
    return {DosPathNotFound, DosAccessDenied};
  case HostOpRead:
    return {DosAccessDenied, DosReadFault, DosShortRead};
  case HostOpWrite:
    return {DosShortWrite, DosWriteFault, DosAccessDenied};
  case HostOpLock:
    return {DosLockViolation, DosGeneralFailure};
  case HostOpAlloc:
    return {DosHeapOverflow};
  default:
    return {DosGeneralFailure};
  }
}

std::string RunErrorLine(DosCode code, const char *location) {
  char line[64];
  snprintf(line, sizeof line, "Runtime error %03d at %s.\n", code, location);
  return line;
}

struct Expect {
  std::string Output;
  int Code;
  bool Stored; // the message is stored whole, as without the fault
};

// What the rules say for a failure of operation t, in phase p, with error e.
// Returns false for faults that are no failure where they happen: a short
// read of msginfo.bbs or of the message file is their normal end.
bool Expected(const TraceOp &t, Phase p, DosCode e, bool isExportCall, Expect *x) {
  const Expect ok{"", 0, true};
  if (t.Op == HostOpAlloc) {
    *x = {RunErrorLine(203, t.Name == "text" ? "0005:0002" : "0005:0001"), 203, false};
    return true;
  }
  switch (p) {
  case FrontConfig:
    *x = ok; // ignored: at worst no lock is taken
    return true;
  case Lock:
    // A lock violation is retried; every other refusal of the lock is no
    // lock, as a missing lock file is.
    if (t.Op == HostOpOpen || (t.Op == HostOpLock && e != DosLockViolation))
      *x = {"Could not lock MessageBase\n", 1, false};
    else
      *x = ok;
    return true;
  case BaseOpen:
    if ((t.Op == HostOpOpen && e == DosFileNotFound)) {
      *x = ok; // a missing file is created
    } else if (t.Op == HostOpSize) {
      *x = {RunErrorLine(e, "0004:0011"), e, false};
    } else if (t.Op == HostOpRead && t.Name == "msginfo.bbs") {
      if (e == DosShortRead) return false;
      *x = {RunErrorLine(e, "0004:0012"), e, false};
    } else {
      *x = {"Error: Cannot open message base\n", 1, false};
    }
    return true;
  case Boards: {
    const char *where = t.Op == HostOpOpen   ? "0004:0001"
                        : t.Op == HostOpSize ? "0004:0002"
                        : t.Op == HostOpRead ? "0004:0003"
                                             : "0004:0004";
    *x = {RunErrorLine(e, where), e, false};
    return true;
  }
  case DriverConfig:
    *x = {"Error: Cannot read CONFIG.RA\n", 1, false};
    return true;
  case MessageFile: {
    if (t.Op == HostOpRead && e == DosShortRead) return false;
    const char *where = t.Op == HostOpOpen   ? "0002:0001"
                        : t.Op == HostOpRead ? "0002:0002"
                                             : "0002:0003";
    *x = {RunErrorLine(e, where), e, false};
    return true;
  }
  case Check:
    *x = {"Error: Cannot write message\n", 1, false};
    return true;
  case Recover:
    // A journal that is not there is none; one that is there but cannot
    // be opened may hold a post a crash stopped: the post is refused.
    if (t.Op == HostOpOpen && (e == DosFileNotFound || e == DosPathNotFound))
      *x = ok;
    else
      *x = {"Error: Cannot write message\n", 1, false};
    return true;
  case Plan:
    if (isExportCall && t.Op == HostOpOpen && e == DosFileNotFound)
      *x = ok;
    else if (isExportCall && t.Op == HostOpSize)
      *x = {RunErrorLine(e, "0004:0021"), e, false};
    else
      *x = {"Error: Cannot write message\n", 1, false};
    return true;
  case Journal:
    // A journal that cannot be opened or made leaves the post with its
    // journal in memory; one that cannot be written or synced refuses it.
    if (t.Op == HostOpOpen || t.Op == HostOpCreate)
      *x = ok;
    else
      *x = {"Error: Cannot write message\n", 1, false};
    return true;
  case Write:
  case Commit:
    // The journal's close comes after the post is stored.
    if (t.Op == HostOpClose)
      *x = ok;
    else
      *x = {"Error: Cannot write message\n", 1, false};
    return true;
  case ListClose:
    *x = ok;
    return true;
  case Close:
    // Any base file's failed close is told; the message is stored.
    *x = {"Error: Cannot close message base\n", 1, true};
    return true;
  case Unlock:
    if (t.Op == HostOpUnlock)
      *x = {"Could not unlock MessageBase\n", 0, true};
    else
      *x = ok;
    return true;
  }
  return false;
}

// After a post that did not end stored every file is as it was: a failed
// write took the post back. An export list that the post created because
// it was missing may stay, empty.
void CheckUntouched(const Snapshot &before, const Snapshot &after, const std::string &what) {
  for (const auto &[name, bytes] : after) {
    bool madeEmpty = (name == "netmail.bbs" || name == "echomail.bbs") && bytes.empty();
    if (!before.count(name)) {
      EXPECT_TRUE(madeEmpty) << what << ": " << name << " created";
      continue;
    }
    EXPECT_EQ(bytes, before.at(name)) << what << ": " << name << " changed";
  }
  for (const auto &[name, bytes] : before)
    EXPECT_TRUE(after.count(name)) << what << ": " << name << " removed";
}

void RunAllFaults(bool locking, const std::string &board) {
  TempDir dir("fault");
  std::vector<TraceOp> trace = Trace(dir, locking, board);
  ASSERT_GT(trace.size(), 30u);
  std::vector<Phase> phases = Phases(trace, locking);
  ASSERT_EQ(phases.size(), trace.size());
  PrepareBoard(dir, locking);
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult ref = RunForked([&] { return RunPost(dir.Path, board); });
  ASSERT_EQ(ref.Code, 0);
  Snapshot reference = TakeSnapshot(dir.Path);
  int runs = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    bool isExportCall = trace[i].Name == "netmail.bbs" || trace[i].Name == "echomail.bbs";
    for (DosCode e : ErrorsFor(trace[i].Op)) {
      Expect x;
      if (!Expected(trace[i], phases[i], e, isExportCall, &x)) continue;
      PrepareBoard(dir, locking);
      RunResult r = RunForked([&] {
        FailAt = static_cast<long>(i);
        FailWith = e;
        return RunPost(dir.Path, board);
      });
      ++runs;
      std::string what = "board " + board + (locking ? " locked" : "") + ", op " +
                         std::to_string(i) + " (" + std::to_string(trace[i].Op) + " " +
                         trace[i].Name + ", phase " + std::to_string(phases[i]) +
                         ") failing with " + std::to_string(e);
      EXPECT_EQ(r.Output, x.Output) << what;
      EXPECT_EQ(r.Code, x.Code) << what;
      // Every failure line on the console is told on standard error, once,
      // with its file and cause; a post that goes ahead says nothing there.
      std::vector<std::string> said = Lines(r.Errors);
      if (!x.Output.empty()) {
        EXPECT_EQ(said.size(), 1u) << what << ": " << r.Errors;
        if (!said.empty()) {
          EXPECT_EQ(said[0].compare(0, 10, "dropnote: "), 0) << what << ": " << said[0];
          EXPECT_EQ(said[0].find("host named no cause"), std::string::npos) << what;
          if (trace[i].Op != HostOpAlloc && !trace[i].Name.empty()) {
            EXPECT_NE(said[0].find(trace[i].Name), std::string::npos) << what << ": " << said[0];
          }
        }
      } else {
        EXPECT_EQ(r.Errors, "") << what;
      }
      Snapshot after = TakeSnapshot(dir.Path);
      if (x.Stored)
        EXPECT_TRUE(after == reference) << what << ": not the message of a fault-free run";
      else
        CheckUntouched(before, after, what);
    }
  }
  ::testing::Test::RecordProperty("runs", runs);
  printf("board %s%s: %zu operations, %d fault runs\n", board.c_str(), locking ? " locked" : "",
         trace.size(), runs);
}

struct Scenario {
  bool Locking;
  const char *Board;
};

void PrintTo(const Scenario &s, std::ostream *os) {
  *os << "board " << s.Board << (s.Locking ? ", locking on" : ", locking off");
}

class FaultTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultTest, EveryFailedOperationEndsAsTheRulesSay) {
  RunAllFaults(GetParam().Locking, GetParam().Board);
}

INSTANTIATE_TEST_SUITE_P(AllBoards, FaultTest,
                         ::testing::Values(Scenario{false, "1"}, Scenario{false, "2"},
                                           Scenario{false, "3"}, Scenario{true, "1"},
                                           Scenario{true, "2"}, Scenario{true, "3"}),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                           return std::string(info.param.Locking ? "Locked" : "Unlocked") +
                                  "Board" + info.param.Board;
                         });

} // namespace

namespace {

// A board's first post, into a base directory that holds none of the
// base's files: each operation failed in turn (with the error an open, a
// create or a transfer most often meets) ends with no message stored or
// with the whole message (stored, where only a close failed), never a
// crash; the next post then stores its
// message beside it, and the base is consistent.
TEST(FaultTest, EveryFailedOperationOfABoardsFirstPostLeavesNoneOrAllOfIt) {
  TempDir dir("first-fault");
  auto prepare = [&] {
    RemoveTree(dir.Path);
    mkdir(dir.Path.c_str(), 0755);
    MakeFirstPostBoard(dir, Body());
  };
  long total = 0;
  prepare();
  {
    TempDir logDir("trace");
    std::string path = logDir / "trace.log";
    RunResult r = RunForked([&] {
      TraceFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      return RunPost(dir.Path, "2");
    });
    ASSERT_EQ(r.Code, 0) << r.Output;
    Bytes log = ReadBytes(path);
    total = static_cast<long>(Lines(std::string(log.begin(), log.end())).size());
  }
  ASSERT_GT(total, 20);
  for (long k = 0; k < total; ++k)
    for (DosCode e : {DosAccessDenied, DosWriteFault}) {
      prepare();
      RunResult failed = RunForked([&] {
        FailAt = k;
        FailWith = e;
        return RunPost(dir.Path, "2");
      });
      std::string what = "operation " + std::to_string(k) + " failing with " + std::to_string(e);
      size_t stored = Messages(dir.Path).size();
      // A close that fails comes after the message is stored.
      bool closeFailed = failed.Output == "Error: Cannot close message base\n";
      EXPECT_EQ(stored, failed.Code == 0 || closeFailed ? 1u : 0u) << what << ": " << failed.Output;
      RunResult next = RunForked([&] { return RunPost(dir.Path, "2"); });
      EXPECT_EQ(next.Code, 0) << what << ": " << next.Output;
      EXPECT_EQ(Messages(dir.Path).size(), stored + 1) << what;
      EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n") << what;
    }
}

} // namespace
