// A post stopped by a crash: killed at every call that changes a file, and
// cut off by a power loss at every point with any part of its unsynced
// writes lost. After the next post (which recovers what the crash left)
// the base is consistent, the stopped post is there whole or not at all,
// and the next post is stored; a post that was reported stored survives.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "host/host_private.h"
#include "support/support.h"

namespace {

// After the crash and the next post: the base consistent, every netmail
// and echomail message in its export list, the stopped post there whole
// (its text as a post without a crash stores it) or not at all, the next
// post there once. *present tells which.
::testing::AssertionResult WholeOrAbsent(const std::string &dir, const std::string &wholeText,
                                         bool *present) {
  RunResult check = RunProgram(INSPECT_BIN, {"--check", dir});
  if (check.Output != "consistent\n")
    return ::testing::AssertionFailure() << "the base is not consistent: " << check.Output;
  std::set<int> net = Listed(dir + "/netmail.bbs"), echo = Listed(dir + "/echomail.bbs");
  int stopped = 0, next = 0;
  for (const Stored &m : Messages(dir)) {
    if ((m.Attr & AttrNetmail) && !net.count(m.Position))
      return ::testing::AssertionFailure() << "netmail at " << m.Position << " is not listed";
    if (!(m.Attr & AttrNetmail) && (m.Attr & AttrEchomail) && !echo.count(m.Position))
      return ::testing::AssertionFailure() << "echomail at " << m.Position << " is not listed";
    if (m.Subject == "Stopped post") {
      ++stopped;
      if (m.Text != wholeText)
        return ::testing::AssertionFailure() << "the stopped post is there, but not whole";
    }
    next += m.Subject == "Next post";
  }
  if (stopped > 1) return ::testing::AssertionFailure() << "the stopped post is there twice";
  if (next != 1) return ::testing::AssertionFailure() << "the next post is there " << next << "x";
  *present = stopped == 1;
  return ::testing::AssertionSuccess();
}

struct Scenario {
  const char *What;
  const char *Board;
  bool EchoList; // the base holds an echomail list already
  size_t BodyBytes;
  bool Sync = true; // DROPNOTE_SYNC unset; false: off
};

const Scenario Scenarios[] = {
    {"local", "1", false, 2000},
    {"echomail into a base with its list", "3", true, 2000},
    {"netmail, making its list", "2", false, 2000},
    {"an 8 MB body", "1", false, 8000000},
    {"local, with syncs off", "1", false, 2000, false},
};

void Prepare(const TempDir &dir, const Scenario &s) {
  RemoveTree(dir.Path);
  mkdir(dir.Path.c_str(), 0755);
  FixtureConfig config;
  config.MsgBaseDir = dir.Path;
  config.UseLocking = 1;
  std::string body;
  while (body.size() < s.BodyBytes)
    body += "A line of the stopped post, " + std::to_string(body.size()) + "\r\n";
  FixtureBase base = s.EchoList ? OneEchoBase() : FixtureBase();
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local text\r\n");
  MakeBoard(dir, config, body, base);
  WriteText(dir / "next.txt", "After the crash\r\n");
}

const char *const StoppedWords[] = {"dropnote", "All", "Stopped_post", nullptr, "msg.txt", nullptr};

int RunStopped(const TempDir &dir, const char *board, bool sync = true) {
  setenv("RA", dir.Path.c_str(), 1);
  if (!sync) setenv("DROPNOTE_SYNC", "off", 1);
  if (chdir(dir.Path.c_str()) != 0) _exit(126);
  const char *argv[6];
  memcpy(argv, StoppedWords, sizeof argv);
  argv[3] = board;
  return DropnoteMain(5, const_cast<char **>(argv));
}

// The text a post of the scenario stores when nothing stops it.
std::string WholeText(const TempDir &dir, const Scenario &s) {
  Prepare(dir, s);
  RunResult r = RunForked([&] { return RunStopped(dir, s.Board); });
  EXPECT_EQ(r.Code, 0) << r.Output;
  for (const Stored &m : Messages(dir.Path))
    if (m.Subject == "Stopped post") return m.Text;
  ADD_FAILURE() << "no stored post";
  return "";
}

bool Modifies(HostOp op) {
  return op == HostOpCreate || op == HostOpWrite || op == HostOpTruncate || op == HostOpSync;
}

long KillAt;
long Modifying;

// Killed (SIGKILL, as by kill -9 or the OOM killer) just before the k-th
// call that changes a file, for every k until the post runs to its end:
// what the page cache kept of its writes stays.
TEST(Crash, AKillAtEveryWriteLeavesThePostWholeOrAbsentOnceTheNextPostHasRun) {
  for (const Scenario &s : Scenarios) {
    TempDir dir("crash");
    std::string whole = WholeText(dir, s);
    int present = 0, absent = 0;
    for (long k = 0;; ++k) {
      Prepare(dir, s);
      RunResult r = RunForked([&] {
        KillAt = k;
        Modifying = 0;
        HostFaultHook = [](HostOp op, const char *) -> DosCode {
          if (Modifies(op) && Modifying++ == KillAt) raise(SIGKILL);
          return 0;
        };
        return RunStopped(dir, s.Board, s.Sync);
      });
      bool killed = r.Code == 128 + SIGKILL;
      ASSERT_TRUE(killed || r.Code == 0) << s.What << " at " << k << ": " << r.Output;
      RunResult next =
          RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
      ASSERT_EQ(next.Code, 0) << s.What << ", killed at " << k << ": " << next.Output
                              << next.Errors;
      bool stored = false;
      EXPECT_TRUE(WholeOrAbsent(dir.Path, whole, &stored)) << s.What << ", killed at " << k;
      if (!killed) {
        EXPECT_TRUE(stored) << s.What << ": a post reported stored is there";
        break;
      }
      (stored ? present : absent) += 1;
    }
    EXPECT_GT(absent, 3) << s.What;
    RecordProperty(std::string(s.What) + ": kills leaving it whole", present);
  }
}

// ---- power loss ----

// A call of the host that changes a file, as the model replays it.
struct Change {
  enum Kind { Write, Cut, Sync, Create, SyncDir } What;
  std::string File; // last path component
  uint64_t At;
  Bytes Data;
};

int RecordFd = -1;
std::map<intptr_t, std::string> FdNames;

void Record(Change::Kind kind, const std::string &file, uint64_t at, const void *data, size_t n) {
  char head[600];
  int len = snprintf(head, sizeof head, "%d %s %llu %zu\n", static_cast<int>(kind), file.c_str(),
                     static_cast<unsigned long long>(at), n);
  if (write(RecordFd, head, static_cast<size_t>(len)) != len) _exit(240);
  if (n > 0 && write(RecordFd, data, n) != static_cast<ssize_t>(n)) _exit(240);
}

// The host's own primitives, each change recorded once it is made.
void RecordChanges() {
  Host.Open = [](const char *path, HostAccess access, bool create, HostOpened *out,
                 int *err) -> DosCode {
    DosCode r = HostNativePrimitives.Open(path, access, create, out, err);
    if (r == 0) {
      FdNames[out->Fd] = LastComponent(out->Spelled);
      if (create) Record(Change::Create, FdNames[out->Fd], 0, nullptr, 0);
    }
    return r;
  };
  Host.Write = [](intptr_t fd, bool regular, uint64_t pos, const void *buf, size_t n, size_t *done,
                  int *err) -> DosCode {
    DosCode r = HostNativePrimitives.Write(fd, regular, pos, buf, n, done, err);
    if (r == 0 && *done > 0) Record(Change::Write, FdNames[fd], pos, buf, *done);
    return r;
  };
  Host.Cut = [](intptr_t fd, uint64_t bytes, int *err) -> DosCode {
    DosCode r = HostNativePrimitives.Cut(fd, bytes, err);
    if (r == 0) Record(Change::Cut, FdNames[fd], bytes, nullptr, 0);
    return r;
  };
  Host.Sync = [](intptr_t fd, int *err) -> DosCode {
    DosCode r = HostNativePrimitives.Sync(fd, err);
    if (r == 0) Record(Change::Sync, FdNames[fd], 0, nullptr, 0);
    return r;
  };
  Host.SyncDirectory = [](const char *path, int *err) -> DosCode {
    DosCode r = HostNativePrimitives.SyncDirectory(path, err);
    if (r == 0) Record(Change::SyncDir, "", 0, nullptr, 0);
    return r;
  };
}

std::vector<Change> ReadChanges(const std::string &path) {
  Bytes log = ReadBytes(path);
  std::vector<Change> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t nl = at;
    while (log[nl] != '\n')
      ++nl;
    std::string head(log.begin() + static_cast<long>(at), log.begin() + static_cast<long>(nl));
    int kind;
    char file[512];
    unsigned long long pos;
    size_t n;
    file[0] = 0;
    if (head[2] == ' ') // no name: a directory's sync
      sscanf(head.c_str(), "%d  %llu %zu", &kind, &pos, &n);
    else
      sscanf(head.c_str(), "%d %511s %llu %zu", &kind, file, &pos, &n);
    at = nl + 1;
    out.push_back(
        {static_cast<Change::Kind>(kind), file, pos,
         Bytes(log.begin() + static_cast<long>(at), log.begin() + static_cast<long>(at + n))});
    at += n;
  }
  return out;
}

// A file's state on the disk: whether it exists, and its bytes.
struct DiskFile {
  bool Exists;
  Bytes Data;
};
typedef std::map<std::string, DiskFile> Disk;

void Apply(const Change &c, Disk *disk) {
  DiskFile &f = (*disk)[c.File];
  switch (c.What) {
  case Change::Create:
    f.Exists = true;
    break;
  case Change::Write:
    f.Exists = true;
    if (f.Data.size() < c.At + c.Data.size()) f.Data.resize(c.At + c.Data.size(), 0);
    std::copy(c.Data.begin(), c.Data.end(), f.Data.begin() + static_cast<long>(c.At));
    break;
  case Change::Cut:
    f.Data.resize(c.At, 0);
    break;
  default:
    break;
  }
}

// The states a power loss right after the first `upto` changes may leave,
// file by file: each file holds a first part of its changes, at least those
// that a sync of it made durable; a file the post made is there only once a
// sync of its directory has kept its name, or may be missing altogether.
std::vector<Disk> LossStates(const Disk &start, const std::vector<Change> &changes, size_t upto) {
  std::map<std::string, size_t> lastSync;
  size_t lastDirSync = 0;
  for (size_t i = 0; i < upto; ++i) {
    if (changes[i].What == Change::Sync) lastSync[changes[i].File] = i + 1;
    if (changes[i].What == Change::SyncDir) lastDirSync = i + 1;
  }
  std::vector<std::string> files;
  std::map<std::string, std::vector<size_t>> ops;
  for (size_t i = 0; i < upto; ++i) {
    const Change &c = changes[i];
    if (c.What == Change::Sync || c.What == Change::SyncDir) continue;
    if (!ops.count(c.File)) files.push_back(c.File);
    ops[c.File].push_back(i);
  }
  std::vector<Disk> states = {start};
  for (const std::string &name : files) {
    const std::vector<size_t> &mine = ops[name];
    size_t least = 0;
    for (size_t j = 0; j < mine.size(); ++j)
      if (mine[j] < lastSync[name]) least = j + 1;
    bool made = changes[mine[0]].What == Change::Create;
    if (made && mine[0] >= lastDirSync) least = 0;
    std::vector<Disk> more;
    for (const Disk &d : states)
      for (size_t keep = least; keep <= mine.size(); ++keep) {
        Disk next = d;
        if (made && keep == 0) next[name] = DiskFile{false, {}};
        for (size_t k = 0; k < keep; ++k)
          Apply(changes[mine[k]], &next);
        more.push_back(next);
      }
    states.swap(more);
  }
  return states;
}

void Lay(const std::string &dir, const Disk &disk) {
  for (const auto &[name, f] : disk) {
    std::string path = dir + "/" + name;
    if (f.Exists)
      WriteBytes(path, f.Data);
    else
      remove(path.c_str());
  }
}

Disk Read(const std::string &dir) {
  Disk d;
  for (const auto &[name, bytes] : TakeSnapshot(dir))
    d[name] = DiskFile{true, bytes};
  if (FileExists(dir + "/dropnote.jnl")) d["dropnote.jnl"] = DiskFile{true, {}};
  return d;
}

// Three posts one after the other, every change of theirs recorded; then
// for every point among those changes, every state a power loss there may
// leave is laid out and the next post run on it.
TEST(Crash, APowerLossAnywhereLeavesEachPostWholeOrAbsentAndKeepsThoseReported) {
  for (const Scenario &s : Scenarios) {
    // The model holds every byte written; without syncs a power loss may
    // lose a post that was reported stored, as the setting says.
    if (s.BodyBytes > 100000 || !s.Sync) continue;
    TempDir dir("power");
    std::string whole = WholeText(dir, s);
    Prepare(dir, s);
    Disk start = Read(dir.Path);
    TempDir logDir("changes");
    std::string log = logDir / "changes";
    RunResult r = RunForked([&] {
      RecordFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      RecordChanges();
      return RunStopped(dir, s.Board);
    });
    ASSERT_EQ(r.Code, 0) << r.Output;
    std::vector<Change> changes = ReadChanges(log);
    ASSERT_GT(changes.size(), 6u) << s.What;
    int syncs = 0;
    for (const Change &c : changes)
      syncs += c.What == Change::Sync || c.What == Change::SyncDir;
    RecordProperty(std::string(s.What) + ": syncs", syncs);
    size_t states = 0, present = 0;
    for (size_t upto = 0; upto <= changes.size(); ++upto) {
      for (const Disk &d : LossStates(start, changes, upto)) {
        Prepare(dir, s);
        Lay(dir.Path, d);
        RunResult next =
            RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
        ASSERT_EQ(next.Code, 0) << s.What << ", power lost after change " << upto << ": "
                                << next.Output << next.Errors;
        bool stored = false;
        ASSERT_TRUE(WholeOrAbsent(dir.Path, whole, &stored))
            << s.What << ", power lost after change " << upto;
        // After the last change the run had reported the post stored.
        if (upto == changes.size()) {
          EXPECT_TRUE(stored) << s.What << ": a reported post lost";
        }
        ++states;
        present += stored;
      }
    }
    printf("%s: %zu changes, %d syncs, %zu power-loss states, the post whole in %zu\n", s.What,
           changes.size(), syncs, states, present);
  }
}

} // namespace

namespace {

const char *KillName;
HostOp KillOp;

// The post of the scenario, killed just before the first such operation.
void KillPostAt(const TempDir &dir, const Scenario &s, HostOp op, const char *name) {
  RunResult r = RunForked([&] {
    KillOp = op;
    KillName = name;
    HostFaultHook = [](HostOp o, const char *n) -> DosCode {
      if (o == KillOp && strcmp(n, KillName) == 0) raise(SIGKILL);
      return 0;
    };
    return RunStopped(dir, s.Board);
  });
  ASSERT_EQ(r.Code, 128 + SIGKILL) << r.Output;
}

const Scenario &Echo = Scenarios[1];

TEST(Crash, ATornJournalIsEmptiedAndThePostGoesAhead) {
  TempDir dir("torn");
  Prepare(dir, Echo);
  Snapshot before = TakeSnapshot(dir.Path);
  WriteBytes(dir / "dropnote.jnl", {'D', 'N', 'J', 'L', 1, 0, 1, 0, 9, 9, 9});
  RunResult check = RunProgram(INSPECT_BIN, {"--check", dir.Path});
  EXPECT_EQ(check.Output, "consistent\n") << "a torn journal holds nothing of the base";
  RunResult next = RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
  EXPECT_EQ(next.Code, 0) << next.Output;
  EXPECT_EQ(ReadBytes(dir / "dropnote.jnl").size(), 0u) << "emptied";
  bool stored;
  EXPECT_TRUE(WholeOrAbsent(dir.Path, "", &stored));
}

// A journal whose base another program has written since the crash is never
// rolled back over those writes: every post is refused, with the base as it
// is, until the repair has cut the base back and emptied the journal.
TEST(Crash, AJournalTheBaseNoLongerFitsIsNeverRolledBackOverAnotherProgramsWrites) {
  TempDir dir("overtaken");
  Prepare(dir, Echo);
  KillPostAt(dir, Echo, HostOpWrite, "msghdr.bbs");
  // Another program appends a text of its own to msgtxt.bbs.
  Bytes txt = ReadBytes(dir / "msgtxt.bbs");
  txt.resize(txt.size() + 4096, 'o');
  WriteBytes(dir / "msgtxt.bbs", txt);
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult next = RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
  EXPECT_EQ(next.Output, "Error: Cannot write message\n");
  EXPECT_EQ(next.Code, 1);
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << "nothing written, the journal left";
  RunResult check = RunProgram(INSPECT_BIN, {"--check", dir.Path});
  EXPECT_NE(check.Output.find("posts are refused until dropnote-inspect --repair"),
            std::string::npos)
      << check.Output;
  EXPECT_EQ(check.Code, 1);
  RunResult repair = RunProgram(INSPECT_BIN, {"--repair", dir.Path});
  EXPECT_EQ(repair.Code, 0) << repair.Output;
  EXPECT_NE(repair.Output.find("repaired: emptied dropnote.jnl"), std::string::npos)
      << repair.Output;
  next = RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
  EXPECT_EQ(next.Code, 0) << next.Output;
  bool stored;
  EXPECT_TRUE(WholeOrAbsent(dir.Path, "", &stored));
  EXPECT_FALSE(stored);
}

// The repair mends a base torn each way, as a program killed part-way
// (or a post without the journal) leaves it, and says what it did; a
// consistent base it leaves byte for byte.
TEST(Repair, EveryTornBaseIsCutBackToItsLastWholeMessage) {
  struct Case {
    const char *What;
    std::function<void(FixtureBase &)> Tear;
    const char *Says;    // a line the repair prints
    bool Flagged = true; // the check finds it (text no header names harms no reader)
  } cases[] = {
      {"a phantom index entry",
       [](FixtureBase &b) {
         b.Idx.insert(b.Idx.end(), {9, 0, 3});
       },
       "repaired: msgidx.bbs cut from 3 to 2 records"},
      {"a header without its text",
       [](FixtureBase &b) {
         FixtureAddMessage(b, 3, 1, "All", "Sysop", "Torn", std::string(600, 't'));
         b.Txt.resize(b.Txt.size() - 512);
       },
       "repaired: msghdr.bbs cut from 3 to 2 records"},
      {"raised counters",
       [](FixtureBase &b) {
         ++b.Info.HighestMsgNum;
         ++b.Info.ActiveTotal;
         ++b.Info.ActiveOnBoard[2];
       },
       "repaired: msginfo.bbs counters recomputed from the index"},
      {"a dangling export entry",
       [](FixtureBase &b) {
         b.Echomail.insert(b.Echomail.end(), {7, 0});
       },
       "repaired: echomail.bbs: dropped 1 entry past the index"},
      // Text no header names harms no reader: a consistent base is left
      // as it is (the board's packer reclaims such blocks).
      {"text behind the last message",
       [](FixtureBase &b) { b.Txt.resize(b.Txt.size() + 3 * 256, 'x'); }, "consistent", false},
  };
  for (const Case &c : cases) {
    TempDir dir("repair");
    Prepare(dir, Echo);
    FixtureBase base = OneEchoBase();
    FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local text\r\n");
    c.Tear(base);
    FixtureSaveBase(dir.Path, base);
    RunResult check = RunProgram(INSPECT_BIN, {"--check", dir.Path});
    EXPECT_EQ(check.Code, c.Flagged ? 1 : 0) << c.What << ": " << check.Output;
    RunResult repair = RunProgram(INSPECT_BIN, {"--repair", dir.Path});
    EXPECT_EQ(repair.Code, 0) << c.What << ": " << repair.Output;
    EXPECT_NE(repair.Output.find(c.Says), std::string::npos) << c.What << ": " << repair.Output;
    EXPECT_EQ(Lines(repair.Output).back(), "consistent") << c.What;
    RunResult next =
        RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
    EXPECT_EQ(next.Code, 0) << c.What << ": " << next.Output;
    bool stored;
    EXPECT_TRUE(WholeOrAbsent(dir.Path, "", &stored)) << c.What;
  }
  // A consistent base, and one with a hot journal the repair rolls back.
  TempDir dir("repair");
  Prepare(dir, Echo);
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult repair = RunProgram(INSPECT_BIN, {"--repair", dir.Path});
  EXPECT_EQ(repair.Output, "consistent\n");
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << "a consistent base is left byte for byte";
  KillPostAt(dir, Echo, HostOpWrite, "msgidx.bbs");
  RunResult check = RunProgram(INSPECT_BIN, {"--check", dir.Path});
  EXPECT_NE(check.Output.find("run dropnote-inspect --repair"), std::string::npos) << check.Output;
  repair = RunProgram(INSPECT_BIN, {"--repair", dir.Path});
  EXPECT_EQ(repair.Code, 0) << repair.Output;
  EXPECT_NE(repair.Output.find("repaired: rolled back the post a crash stopped"), std::string::npos)
      << repair.Output;
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << "the stopped post taken back byte for byte";
}

} // namespace

namespace {

// The syncs of a post: with DROPNOTE_SYNC unset, once a board's journal
// exists, as many as the files the post changes and two more (the journal
// before the writes, its emptying after); the first post makes the journal
// and syncs its directory once. With DROPNOTE_SYNC=off, none.
TEST(Crash, APostSyncsEachFileItChangesAndTwoMoreOrNoneWhenTheyAreOff) {
  struct Case {
    const char *Board;
    bool Sync;
    int Changed; // files the post changes
  } cases[] = {{"1", true, 5}, {"3", true, 6}, {"2", true, 6}, {"3", false, 6}};
  for (const Case &c : cases) {
    TempDir dir("syncs");
    Scenario s = {"syncs", c.Board, true, 2000, c.Sync};
    Prepare(dir, s);
    WriteBytes(dir / "dropnote.jnl", {}); // a board that has had a post
    WriteBytes(dir / "netmail.bbs", {});
    TempDir logDir("changes");
    std::string log = logDir / "changes";
    RunResult r = RunForked([&] {
      RecordFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      RecordChanges();
      return RunStopped(dir, c.Board, c.Sync);
    });
    ASSERT_EQ(r.Code, 0) << r.Output;
    int syncs = 0;
    for (const Change &ch : ReadChanges(log))
      syncs += ch.What == Change::Sync || ch.What == Change::SyncDir;
    EXPECT_EQ(syncs, c.Sync ? c.Changed + 2 : 0) << "board " << c.Board;
  }
}

} // namespace

namespace {

// A journal whose checksum holds but that names a file other than the
// base's (a path out of the directory) is no journal of a post: nothing
// outside the base is cut or written by a rollback; the post is refused
// until the repair has moved it aside.
TEST(Crash, AJournalNamingAFileOutsideTheBaseIsNeverRolledBack) {
  TempDir dir("foreign");
  Prepare(dir, Echo);
  mkdir((dir / "sub").c_str(), 0755);
  WriteText(dir / "sub/v.txt", "keep me whole");
  RunResult made = RunForked([&] {
    HostFile victim;
    if (HostOpenFile(&victim, (dir / "sub/v.txt").c_str(), 1, HostReadWrite)) return 1;
    snprintf(victim.Name, sizeof victim.Name, "sub\\v.txt");
    static PostJournal j;
    HostInitFile(&j.Disk);
    BeginJournal(&j, false);
    const uint8_t own[13] = {};
    if (NoteFile(&j, &victim, 0, 0, 13, nullptr, own, 13)) return 2;
    PathName base;
    std::string d = dir.Path + "/";
    PathSet(&base, d.data(), d.size());
    if (WriteJournal(&j, &base, false, &victim)) return 3;
    DropJournal(&j);
    return 0;
  });
  ASSERT_EQ(made.Code, 0);
  Bytes journal = ReadBytes(dir / "dropnote.jnl");
  ASSERT_GT(journal.size(), 0u);
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult next = RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
  EXPECT_EQ(next.Output, "Error: Cannot write message\n");
  EXPECT_EQ(next.Code, 1);
  EXPECT_NE(next.Errors.find("dropnote.jnl is no journal this post can use"), std::string::npos)
      << next.Errors;
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << "nothing written";
  RunResult repair = RunProgram(INSPECT_BIN, {"--repair", dir.Path});
  EXPECT_EQ(repair.Code, 0) << repair.Output;
  EXPECT_NE(repair.Output.find("moved dropnote.jnl aside as dropnote.jnl.bad"), std::string::npos)
      << repair.Output;
  EXPECT_EQ(ReadBytes(dir / "dropnote.jnl.bad"), journal) << "kept for a look";
  next = RunDropnote({"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path}, dir.Path);
  EXPECT_EQ(next.Code, 0) << next.Output << next.Errors;
  Bytes victim = ReadBytes(dir / "sub/v.txt");
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep me whole");
}

} // namespace
