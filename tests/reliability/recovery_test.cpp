// The safety net never destroys: a stopped post's recovery trusts only what
// the base proves to be that post's own; a journal is no way into files
// outside the base; the repair never ends in a dead end.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "inspect/inspect.h"
#include "support/support.h"

namespace {

const char *const Words[] = {"dropnote", "All", "Stopped_post", nullptr, "msg.txt", nullptr};

// A board of one echomail and one local message, locking on, the base in
// the board directory, and a post to make.
void Prepare(const TempDir &dir) {
  RemoveTree(dir.Path);
  mkdir(dir.Path.c_str(), 0755);
  FixtureConfig config;
  config.MsgBaseDir = dir.Path;
  config.UseLocking = 1;
  FixtureBase base = OneEchoBase();
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local text\r\n");
  std::string body;
  while (body.size() < 1500)
    body += "A line of the stopped post, " + std::to_string(body.size()) + "\r\n";
  MakeBoard(dir, config, body, base);
  WriteText(dir / "next.txt", "After the crash\r\n");
}

long KillAt, Modifying;

bool Modifies(HostOp op) {
  return op == HostOpCreate || op == HostOpWrite || op == HostOpTruncate || op == HostOpSync;
}

// The post to board, killed (SIGKILL) just before its k-th changing call;
// false when it ran to its end first. kludges: DROPNOTE_KLUDGES.
bool KillPostAt(const TempDir &dir, const char *board, long k, const char *kludges = nullptr) {
  RunResult r = RunForked([&] {
    if (kludges) setenv("DROPNOTE_KLUDGES", kludges, 1);
    KillAt = k;
    Modifying = 0;
    HostFaultHook = [](HostOp op, const char *) -> DosCode {
      if (Modifies(op) && Modifying++ == KillAt) raise(SIGKILL);
      return 0;
    };
    setenv("RA", dir.Path.c_str(), 1);
    if (chdir(dir.Path.c_str()) != 0) _exit(126);
    const char *argv[6];
    memcpy(argv, Words, sizeof argv);
    argv[3] = board;
    return DropnoteMain(5, const_cast<char **>(argv));
  });
  EXPECT_TRUE(r.Code == 0 || r.Code == 128 + SIGKILL) << r.Output;
  return r.Code == 128 + SIGKILL;
}

Bytes OrEmpty(const std::string &path) {
  return ReadBytes(path);
}

// Another program writing as a board system does: one message appended at
// each file's end, its counters raised, listed in the export list of its
// kind.
void AnotherWriter(const TempDir &dir, uint8_t board) {
  FixtureBase base;
  base.Idx = ReadBytes(dir / "msgidx.bbs");
  base.Hdr = ReadBytes(dir / "msghdr.bbs");
  base.ToIdx = ReadBytes(dir / "msgtoidx.bbs");
  base.Txt = ReadBytes(dir / "msgtxt.bbs");
  Bytes info = ReadBytes(dir / "msginfo.bbs");
  info.resize(MsgInfoSize);
  DecodeMsgInfo(info.data(), &base.Info);
  base.HasEchomail = FileExists(dir / "echomail.bbs");
  base.Echomail = OrEmpty(dir / "echomail.bbs");
  base.HasNetmail = FileExists(dir / "netmail.bbs");
  base.Netmail = OrEmpty(dir / "netmail.bbs");
  FixtureAddMessage(base, board, board == 3 ? 1 : 2, "Sysop", "Board", "Other writer",
                    "Written after the crash\r\n");
  FixtureSaveBase(dir.Path, base);
}

// How many times a message of that subject is there whole (its text as
// given), and whether every echomail message is listed.
int WholeCount(const std::string &dir, const std::string &subject, const std::string &text,
               bool *listed) {
  std::set<int> echo = Listed(dir + "/echomail.bbs");
  int n = 0;
  *listed = true;
  for (const Stored &m : Messages(dir)) {
    if ((m.Attr & AttrEchomail) && !echo.count(m.Position)) *listed = false;
    if (m.Subject == subject) n += m.Text == text ? 1 : 100;
  }
  return n;
}

RunResult Post(const TempDir &dir, const char *board = "1") {
  return RunDropnote({"All", "Next_post", board, "next.txt"}, {"RA=" + dir.Path}, dir.Path);
}

RunResult Repair(const TempDir &dir) {
  return RunProgram(INSPECT_BIN, {"--repair", dir.Path});
}

// The next post, and where another program's writes have overtaken the
// journal, the repair and the post again; whether it was refused first.
bool NextPostThroughRepair(const TempDir &dir, const std::string &what) {
  RunResult next = Post(dir);
  bool refused = next.Code != 0;
  if (refused) {
    EXPECT_EQ(next.Output, "Error: Cannot write message\n") << what;
    EXPECT_EQ(next.Code, 1) << what;
    EXPECT_NE(next.Errors.find("run dropnote-inspect --repair"), std::string::npos)
        << what << ": " << next.Errors;
    RunResult repair = Repair(dir);
    EXPECT_EQ(repair.Code, 0) << what << ": " << repair.Output;
    next = Post(dir);
  }
  EXPECT_EQ(next.Code, 0) << what << ": " << next.Output << next.Errors;
  return refused;
}

// A post killed at each of its writes; then another program posts on the
// same board or another, as a board system does after a crash; then the
// next post (and the repair where that post refuses): the other program's
// message is there whole in every state, the killed post whole or absent,
// the base consistent.
TEST(Recovery, AnotherWritersMessageSurvivesEveryCrashOfAPost) {
  struct Case {
    const char *Board;
    uint8_t Other;
  } cases[] = {{"3", 3}, {"3", 1}, {"1", 1}, {"1", 3}};
  TempDir dir("overtake");
  int states = 0, refused = 0;
  for (const Case &c : cases) {
    // The text the post stores on its board when nothing stops it.
    Prepare(dir);
    std::string whole;
    ASSERT_FALSE(KillPostAt(dir, c.Board, 1 << 20));
    for (const Stored &m : Messages(dir.Path))
      if (m.Subject == "Stopped post") whole = m.Text;
    ASSERT_FALSE(whole.empty());
    for (long k = 0;; ++k) {
      Prepare(dir);
      if (!KillPostAt(dir, c.Board, k)) break;
      ++states;
      AnotherWriter(dir, c.Other);
      std::string what = std::string("board ") + c.Board + ", other on " + std::to_string(c.Other) +
                         ", killed at " + std::to_string(k);
      refused += NextPostThroughRepair(dir, what);
      RunResult check = RunProgram(INSPECT_BIN, {"--check", dir.Path});
      EXPECT_EQ(check.Output, "consistent\n") << what;
      bool listed;
      EXPECT_EQ(WholeCount(dir.Path, "Other writer", "Written after the crash\r\n", &listed), 1)
          << what << ": the other program's message is kept whole";
      EXPECT_TRUE(listed) << what << ": every echomail message listed";
      int stopped = WholeCount(dir.Path, "Stopped post", whole, &listed);
      EXPECT_TRUE(stopped == 0 || stopped == 1)
          << what << ": the killed post whole or absent (" << stopped << ")";
      EXPECT_EQ(WholeCount(dir.Path, "Next post", "After the crash\r\n", &listed), 1) << what;
    }
  }
  EXPECT_GT(states, 20);
  EXPECT_GT(refused, 10) << "states where the journal was overtaken";
  RecordProperty("states", states);
}

// A run to three boards with every control line, killed at each of its
// writes: the next post finds all three messages there, each whole with
// its MSGID, or none of them.
TEST(Recovery, AKilledRunToThreeBoardsIsAllOrNone) {
  TempDir dir("list");
  Prepare(dir);
  ASSERT_FALSE(KillPostAt(dir, "1,3,2", 1 << 20, "all"));
  std::vector<std::string> whole;
  for (const Stored &m : Messages(dir.Path))
    if (m.Subject == "Stopped post") whole.push_back(m.Text);
  ASSERT_EQ(whole.size(), 3u);
  for (const std::string &t : whole)
    ASSERT_EQ(t.compare(0, 7, "\x01MSGID:"), 0) << t;
  int all = 0, none = 0;
  for (long k = 0;; ++k) {
    Prepare(dir);
    if (!KillPostAt(dir, "1,3,2", k, "all")) break;
    std::string what = "killed at " + std::to_string(k);
    EXPECT_EQ(Post(dir).Code, 0) << what;
    EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n") << what;
    std::vector<std::string> stopped;
    for (const Stored &m : Messages(dir.Path))
      if (m.Subject == "Stopped post") stopped.push_back(m.Text);
    EXPECT_TRUE(stopped.empty() || stopped.size() == 3) << what << ": " << stopped.size();
    // The texts but for their MSGIDs' serials, which each run takes anew.
    for (size_t i = 0; i < stopped.size() && stopped.size() == 3; ++i)
      EXPECT_EQ(stopped[i].substr(24), whole[i].substr(24)) << what << ": message " << i;
    (stopped.empty() ? none : all) += 1;
  }
  EXPECT_GT(none, 5);
  RecordProperty("kills leaving the run whole", all);
}

// The recovery of a killed post whose put-back of one file fails: every
// other file is put back all the same, the journal stays for the next
// post, and that post ends the recovery and stores its message.
TEST(Recovery, AFileThatCannotBePutBackLeavesTheOthersPutBackAndTheJournalForTheNext) {
  TempDir dir("putback");
  Prepare(dir);
  const char *const others[] = {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"};
  std::vector<size_t> before;
  for (const char *name : others)
    before.push_back(ReadBytes(dir / name).size());
  long writes = 0;
  while (KillPostAt(dir, "1", writes)) {
    Prepare(dir);
    ++writes;
  }
  // The last kill that leaves the journal hot: every file of the base written.
  long k = writes - 1;
  for (; k >= 0; --k) {
    Prepare(dir);
    ASSERT_TRUE(KillPostAt(dir, "1", k));
    if (!ReadBytes(dir / "dropnote.jnl").empty()) break;
  }
  ASSERT_GE(k, 0);
  for (size_t i = 0; i < std::size(others); ++i)
    ASSERT_GT(ReadBytes(dir / others[i]).size(), before[i]) << others[i] << " written";
  Bytes info = ReadBytes(dir / "msginfo.bbs");
  RunResult failed = RunForked([&] {
    HostFaultHook = [](HostOp op, const char *name) -> DosCode {
      return op == HostOpWrite && strcmp(name, "msginfo.bbs") == 0 ? DosWriteFault : 0;
    };
    setenv("RA", dir.Path.c_str(), 1);
    if (chdir(dir.Path.c_str()) != 0) _exit(126);
    const char *argv[] = {"dropnote", "All", "Next_post", "1", "next.txt", nullptr};
    return DropnoteMain(5, const_cast<char **>(argv));
  });
  EXPECT_EQ(failed.Code, 1) << failed.Output;
  for (size_t i = 0; i < std::size(others); ++i)
    EXPECT_EQ(ReadBytes(dir / others[i]).size(), before[i]) << others[i] << " put back";
  EXPECT_TRUE(ReadBytes(dir / "msginfo.bbs") == info) << "the file that failed is as it was";
  EXPECT_FALSE(ReadBytes(dir / "dropnote.jnl").empty()) << "the journal stays hot";
  RunResult next = Post(dir);
  EXPECT_EQ(next.Code, 0) << next.Output << next.Errors;
  EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n");
  bool listed;
  EXPECT_EQ(WholeCount(dir.Path, "Stopped post", "", &listed), 0) << "the killed post is absent";
  EXPECT_EQ(WholeCount(dir.Path, "Next post", "After the crash\r\n", &listed), 1);
}

// ---- the journal is no way in ----

Bytes Resealed(const Bytes &j) {
  return FixtureResealed(j);
}

// Where in a journal the entry for name begins; npos where it holds none.
size_t EntryAt(const Bytes &j, const std::string &name) {
  size_t at = 8;
  for (int i = 0; i < GetU16(j.data() + 6); ++i) {
    std::string n(reinterpret_cast<const char *>(j.data() + at + 1), j[at]);
    if (n == name) return at;
    uint32_t saved = GetU16(j.data() + at + 40) | GetU16(j.data() + at + 42) << 16;
    uint32_t own = GetU16(j.data() + at + 44) | GetU16(j.data() + at + 46) << 16;
    at += 48 + saved + own;
  }
  return std::string::npos;
}

// The journal a post leaves when it is killed at its first write of the
// base: whole, hot, nothing of the base written.
Bytes JournalOfAKilledPost(const TempDir &dir) {
  Prepare(dir);
  long k = 0;
  // The journal's own writes come first: its create, write and syncs.
  while (KillPostAt(dir, "3", k) && ReadBytes(dir / "dropnote.jnl").size() == 0)
    ++k;
  return ReadBytes(dir / "dropnote.jnl");
}

// Everything that is not a journal of a post refuses the post and is never
// rolled back: nothing outside the base changes, no base byte is lost; the
// repair moves it aside, and posts go on.
TEST(Recovery, AHostileJournalChangesNothingAndIsMovedAside) {
  TempDir outside("outside");
  std::string victim = outside / "system-file";
  struct Case {
    const char *What;
    std::function<void(const TempDir &)> Make;
  } cases[] = {
      {"a symbolic link to a file outside the base",
       [&](const TempDir &d) {
         ASSERT_EQ(symlink(victim.c_str(), (d / "dropnote.jnl").c_str()), 0);
       }},
      {"a dangling symbolic link",
       [&](const TempDir &d) {
         ASSERT_EQ(symlink((outside / "made-by-a-post").c_str(), (d / "dropnote.jnl").c_str()), 0);
       }},
      {"a hard link to msgtxt.bbs",
       [](const TempDir &d) {
         ASSERT_EQ(link((d / "msgtxt.bbs").c_str(), (d / "dropnote.jnl").c_str()), 0);
       }},
      {"a directory", [](const TempDir &d) { mkdir((d / "dropnote.jnl").c_str(), 0755); }},
      {"a FIFO", [](const TempDir &d) { mkfifo((d / "dropnote.jnl").c_str(), 0644); }},
      {"a valid checksum with lengths no post writes",
       [](const TempDir &d) {
         Bytes j = ReadBytes(d / "journal.keep");
         size_t at = EntryAt(j, "msgtxt.bbs");
         for (int i = 0; i < 8; ++i)
           j[at + 16 + i] = 0, j[at + 24 + i] = 0xFF; // before 0, after 2^64-1
         WriteBytes(d / "dropnote.jnl", Resealed(j));
       }},
      {"a valid checksum with a saved length of 2^63-1",
       [](const TempDir &d) {
         Bytes j = ReadBytes(d / "journal.keep");
         size_t at = EntryAt(j, "echomail.bbs");
         for (int i = 0; i < 8; ++i)
           j[at + 16 + i] = i == 7 ? 0x7F : 0xFF;
         WriteBytes(d / "dropnote.jnl", Resealed(j));
       }},
      {"a journal of another version",
       [](const TempDir &d) {
         Bytes j = ReadBytes(d / "journal.keep");
         j[4] = 1;
         WriteBytes(d / "dropnote.jnl", Resealed(j));
       }},
  };
  for (const Case &c : cases) {
    TempDir dir("hostile");
    Bytes journal = JournalOfAKilledPost(dir);
    ASSERT_GT(journal.size(), 0u);
    Prepare(dir); // a whole base again, and the journal's bytes kept aside
    WriteBytes(dir / "journal.keep", journal);
    WriteText(victim, "a stand-in for a system file");
    c.Make(dir);
    Snapshot outsideBefore = TakeSnapshot(outside.Path);
    Snapshot before = TakeSnapshot(dir.Path);
    RunResult next = Post(dir);
    EXPECT_EQ(next.Output, "Error: Cannot write message\n") << c.What << ": " << next.Errors;
    EXPECT_EQ(next.Code, 1) << c.What;
    EXPECT_NE(next.Errors.find("dropnote.jnl"), std::string::npos) << c.What << ": " << next.Errors;
    EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << c.What << ": the base as it was";
    RunResult look = RunProgram(INSPECT_BIN, {"--check", dir.Path});
    EXPECT_EQ(look.Code, 1) << c.What << ": " << look.Output;
    EXPECT_NE(look.Output.find("dropnote.jnl"), std::string::npos) << c.What << ": " << look.Output;
    RunResult repair = Repair(dir);
    EXPECT_EQ(repair.Code, 0) << c.What << ": " << repair.Output;
    EXPECT_NE(repair.Output.find("moved dropnote.jnl aside as dropnote.jnl.bad"), std::string::npos)
        << c.What << ": " << repair.Output;
    EXPECT_EQ(Post(dir).Code, 0) << c.What;
    EXPECT_TRUE(TakeSnapshot(outside.Path) == outsideBefore) << c.What << ": nothing outside";
    EXPECT_FALSE(FileExists(outside / "made-by-a-post")) << c.What;
    bool listed;
    EXPECT_EQ(WholeCount(dir.Path, "Before", "Already here\r\n", &listed), 1) << c.What;
    EXPECT_EQ(WholeCount(dir.Path, "Local", "Local text\r\n", &listed), 1) << c.What;
    EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n") << c.What;
    unlink(victim.c_str());
  }
}

// A journal whose checksum holds but whose saved bytes no longer match
// the base is overtaken, never rolled back: the base loses nothing.
TEST(Recovery, AJournalWithAValidChecksumAndWrongContentIsNeverRolledBack) {
  TempDir dir("wrong");
  Bytes journal = JournalOfAKilledPost(dir);
  size_t at = EntryAt(journal, "msginfo.bbs");
  ASSERT_NE(at, std::string::npos);
  journal[at + 48 + 2] ^= 0x55; // the saved counters
  Prepare(dir);
  WriteBytes(dir / "dropnote.jnl", Resealed(journal));
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult next = Post(dir);
  EXPECT_EQ(next.Code, 1) << next.Output;
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before);
  NextPostThroughRepair(dir, "wrong content");
  bool listed;
  EXPECT_EQ(WholeCount(dir.Path, "Before", "Already here\r\n", &listed), 1);
  EXPECT_EQ(WholeCount(dir.Path, "Local", "Local text\r\n", &listed), 1);
}

// One byte of a whole journal flipped: the checksum fails, the journal is
// torn (a crash while it was written, before the base), it is emptied and
// the post goes ahead over a base as it was.
TEST(Recovery, AJournalWithOneByteFlippedIsTornAndEmptied) {
  TempDir dir("flip");
  Bytes journal = JournalOfAKilledPost(dir);
  size_t at = EntryAt(journal, "msginfo.bbs");
  ASSERT_NE(at, std::string::npos);
  for (size_t flip : {at + 48 + 2, size_t{9}, journal.size() - 1}) {
    Prepare(dir);
    Bytes torn = journal;
    torn[flip] ^= 0x01;
    WriteBytes(dir / "dropnote.jnl", torn);
    RunResult next = Post(dir);
    EXPECT_EQ(next.Code, 0) << "byte " << flip << ": " << next.Output << next.Errors;
    EXPECT_EQ(ReadBytes(dir / "dropnote.jnl").size(), 0u) << "byte " << flip << ": emptied";
    EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n");
  }
}

// ---- the repair never ends in a dead end ----

TEST(Recovery, TheRepairMendsWhatRefusesEveryPost) {
  struct Case {
    const char *What;
    std::function<void(const TempDir &)> Break;
    bool PostRefused; // the post refuses the base before the repair; false: no post before it
    const char *Says; // a line of the repair
  } cases[] = {
      {"an echomail post killed at its export write, the list deleted by a tosser",
       [](const TempDir &d) {
         long k = 0;
         // up to its write of echomail.bbs, the last of the base
         for (;; ++k) {
           Prepare(d);
           KillPostAt(d, "3", k);
           Bytes list = ReadBytes(d / "echomail.bbs");
           if (list.size() > 2) break;
         }
         Prepare(d);
         KillPostAt(d, "3", k - 1);
         unlink((d / "echomail.bbs").c_str());
       },
       true, "echomail.bbs was gone: made again, empty"},
      {"a lowest number above the highest",
       [](const TempDir &d) {
         Prepare(d);
         Bytes info = ReadBytes(d / "msginfo.bbs");
         PutI16(info.data(), 40);
         WriteBytes(d / "msginfo.bbs", info);
       },
       true, "lowest 1 (was 40)"},
      {"an empty base whose highest number is below 0",
       [](const TempDir &d) {
         Prepare(d);
         FixtureBase empty;
         empty.Info.HighestMsgNum = -1;
         FixtureSaveBase(d.Path, empty);
       },
       true, "highest 0 (was -1)"},
      {"msginfo.bbs of 410 bytes",
       [](const TempDir &d) {
         Prepare(d);
         Bytes info = ReadBytes(d / "msginfo.bbs");
         info.resize(410);
         WriteBytes(d / "msginfo.bbs", info);
       },
       false, "the record rewritten to its 406 bytes"},
      {"msginfo.bbs of 405 bytes",
       [](const TempDir &d) {
         Prepare(d);
         Bytes info = ReadBytes(d / "msginfo.bbs");
         info.resize(405);
         WriteBytes(d / "msginfo.bbs", info);
       },
       false, "the record rewritten to its 406 bytes"},
      {"msgtxt.bbs 256 bytes shorter than the last header names",
       [](const TempDir &d) {
         Prepare(d);
         Bytes txt = ReadBytes(d / "msgtxt.bbs");
         txt.resize(txt.size() - 256);
         WriteBytes(d / "msgtxt.bbs", txt);
       },
       true, "repaired: msghdr.bbs cut from 2 to 1 records"},
  };
  for (const Case &c : cases) {
    TempDir dir("deadend");
    c.Break(dir);
    Snapshot before = TakeSnapshot(dir.Path);
    if (c.PostRefused) {
      RunResult post = Post(dir);
      EXPECT_EQ(post.Output, "Error: Cannot write message\n") << c.What << ": " << post.Errors;
      EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << c.What << ": nothing written";
    }
    RunResult repair = Repair(dir);
    EXPECT_EQ(repair.Code, 0) << c.What << ": " << repair.Output;
    EXPECT_NE(repair.Output.find(c.Says), std::string::npos) << c.What << ": " << repair.Output;
    EXPECT_EQ(Lines(repair.Output).back(), "consistent") << c.What << ": " << repair.Output;
    EXPECT_EQ(Post(dir).Code, 0) << c.What;
    EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n") << c.What;
  }
}

// A consistent base whose last message the board deleted keeps its text;
// a record missing in the middle drops the messages behind it, each told.
TEST(Recovery, TheRepairKeepsDeletedTextsAndTellsWhatItDrops) {
  TempDir dir("deleted");
  Prepare(dir);
  FixtureBase base = OneEchoBase();
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Gone", std::string(600, 'g'));
  PutI16(base.Idx.data() + MsgIdxSize, -1); // deleted by the board
  --base.Info.ActiveTotal;
  --base.Info.ActiveOnBoard[0];
  FixtureSaveBase(dir.Path, base);
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult repair = Repair(dir);
  EXPECT_EQ(repair.Output, "consistent\n");
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << "left byte for byte";

  FixtureBase forty;
  for (int i = 1; i <= 40; ++i)
    FixtureAddMessage(forty, 1, 2, "All", "Sysop", "Message " + std::to_string(i), "text\r\n");
  forty.Idx.erase(forty.Idx.begin() + 20 * MsgIdxSize, forty.Idx.begin() + 21 * MsgIdxSize);
  unlink((dir / "echomail.bbs").c_str());
  FixtureSaveBase(dir.Path, forty);
  repair = Repair(dir);
  EXPECT_EQ(repair.Code, 0) << repair.Output;
  int told = 0;
  for (const std::string &line : Lines(repair.Output))
    told += line.find("repaired: dropped message #") == 0;
  EXPECT_EQ(told, 20) << repair.Output;
  EXPECT_NE(repair.Output.find("repaired: dropped message #40 board 1 subject \"Message 40\""),
            std::string::npos)
      << repair.Output;
}

// ---- stored means stored, or says it does not know ----

const char *FailName;
int FailedSyncs;
bool FailEverySync;

// A sync that fails after the first write of the base: the post is taken
// back and synced, and said "not stored"; where every sync fails from then
// on, whether it is stored is not known, and the line says so.
TEST(Recovery, ASyncThatFailsAfterTheFirstWriteSaysWhatIsKnown) {
  struct Case {
    const char *File;
    bool Every;
    const char *Says;
  } cases[] = {
      {"msgtxt.bbs", false, "(the post was taken back: not stored)"},
      {"msghdr.bbs", false, "(the post was taken back: not stored)"},
      {"dropnote.jnl", false, "not stored"},
      {"msgtxt.bbs", true, "the disk failed: whether the post is stored is not known"},
  };
  for (const Case &c : cases) {
    TempDir dir("sync"), errors("errors");
    std::string errorFile = errors / "stderr";
    Prepare(dir);
    Snapshot before = TakeSnapshot(dir.Path);
    RunResult r = RunForked([&] {
      int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      FailName = c.File;
      FailEverySync = c.Every;
      FailedSyncs = 0;
      HostFaultHook = [](HostOp op, const char *name) -> DosCode {
        if (op != HostOpSync) return 0;
        // the journal's own first syncs (before the base) go through
        static int journalSyncs = 0;
        if (strcmp(name, "dropnote.jnl") == 0 && ++journalSyncs <= 2 &&
            strcmp(FailName, "dropnote.jnl") == 0)
          return 0;
        if (FailedSyncs > 0 && FailEverySync) return DosWriteFault;
        if (strcmp(name, FailName) == 0 && FailedSyncs == 0) {
          ++FailedSyncs;
          return DosWriteFault;
        }
        return 0;
      };
      setenv("RA", dir.Path.c_str(), 1);
      if (chdir(dir.Path.c_str()) != 0) _exit(126);
      const char *argv[6];
      memcpy(argv, Words, sizeof argv);
      argv[3] = "3";
      return DropnoteMain(5, const_cast<char **>(argv));
    });
    EXPECT_EQ(r.Code, 1) << c.File;
    Bytes said = ReadBytes(errorFile);
    std::string line(said.begin(), said.end());
    EXPECT_NE(line.find(c.Says), std::string::npos) << c.File << ": " << line;
    if (!c.Every) {
      EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << c.File << ": taken back";
    }
    // Whatever was said, the next post finds the base whole or rolls it back.
    EXPECT_EQ(Post(dir).Code, 0) << c.File;
    EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n") << c.File;
  }
}

} // namespace

namespace {

// A new journal takes msginfo.bbs's permission bits (and group, where this
// user may give it), so that the other users who may write the base may
// roll it back; a base directory that lets others make names while they may
// not write msginfo.bbs is warned of.
TEST(Recovery, TheJournalIsSharedAsTheBaseIsAndAnOpenDirectoryIsWarnedOf) {
  TempDir dir("shared");
  Prepare(dir);
  unlink((dir / "dropnote.jnl").c_str());
  chmod((dir / "msginfo.bbs").c_str(), 0660);
  ASSERT_EQ(Post(dir).Code, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "dropnote.jnl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n");
  chmod(dir.Path.c_str(), 0777);
  chmod((dir / "msginfo.bbs").c_str(), 0644);
  RunResult look = RunProgram(INSPECT_BIN, {"--check", dir.Path});
  EXPECT_EQ(look.Code, 0) << "a warning, no finding";
  EXPECT_NE(look.Output.find("warning: " + dir.Path +
                             "/ lets users write it who may not write "
                             "msginfo.bbs"),
            std::string::npos)
      << look.Output;
  chmod(dir.Path.c_str(), 0755);
}

} // namespace

namespace {

long RepairKillAt, RepairModifying;

// The repair of a journal another program overtook, killed at each of its
// writes, then run again: the base is consistent, the other program's
// message is there whole, the stopped post whole or absent, and posts go
// on, and the second repair's result is the one a repair that ran through
// gives.
TEST(Recovery, ARepairKilledAtEveryWriteEndsWholeWhenRunAgain) {
  TempDir dir("repairkill");
  // A post killed once its index entry is in, then another program's
  // message on the same board: an overtaken journal, whose post the
  // repair takes out.
  long at = 0;
  for (;; ++at) {
    Prepare(dir);
    ASSERT_TRUE(KillPostAt(dir, "3", at));
    if (ReadBytes(dir / "msgidx.bbs").size() > 2 * MsgIdxSize) break;
  }
  auto overtaken = [&] {
    Prepare(dir);
    ASSERT_TRUE(KillPostAt(dir, "3", at));
    AnotherWriter(dir, 3);
  };
  overtaken();
  ASSERT_EQ(Repair(dir).Code, 0);
  Snapshot reference = TakeSnapshot(dir.Path);
  int kills = 0;
  for (long k = 0;; ++k) {
    overtaken();
    RunResult r = RunForked([&] {
      RepairKillAt = k;
      RepairModifying = 0;
      HostFaultHook = [](HostOp op, const char *) -> DosCode {
        if (Modifies(op) && RepairModifying++ == RepairKillAt) raise(SIGKILL);
        return 0;
      };
      return static_cast<int>(RepairBase(dir.Path.c_str()));
    });
    bool killed = r.Code == 128 + SIGKILL;
    std::string what = "repair killed at " + std::to_string(k);
    if (killed && FileExists(dir / "dropnote.rpr") && ReadBytes(dir / "dropnote.rpr").size() > 0) {
      // A half-repaired base takes no post until the repair is finished.
      RunResult post = Post(dir);
      EXPECT_EQ(post.Code, 1) << what;
      EXPECT_NE(post.Errors.find("a repair was stopped part-way"), std::string::npos) << what;
    }
    RunResult again = Repair(dir);
    EXPECT_EQ(again.Code, 0) << what << ": " << again.Output;
    EXPECT_EQ(Lines(again.Output).back(), "consistent") << what << ": " << again.Output;
    bool listed;
    EXPECT_EQ(WholeCount(dir.Path, "Other writer", "Written after the crash\r\n", &listed), 1)
        << what;
    EXPECT_TRUE(listed) << what << ": every echomail message listed";
    EXPECT_TRUE(TakeSnapshot(dir.Path) == reference) << what << ": not the repair run through";
    EXPECT_EQ(Post(dir).Code, 0) << what;
    if (!killed) break;
    ++kills;
  }
  EXPECT_GT(kills, 3);
  RecordProperty("kills", kills);
}

} // namespace

namespace {

// Another user's journal: one that holds something and this user cannot
// read refuses the post; an empty one this user cannot write (another
// user's finished post) is removed and made anew, and the post goes on.
TEST(Recovery, AnotherUsersJournalIsRefusedWhenHotAndRemadeWhenEmpty) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to post as another user";
  TempDir place("program");
  std::string program = CopyForAnyUser(place, DROPNOTE_BIN);
  if (program.empty()) GTEST_SKIP() << "user 65534 cannot reach the temporary directory";
  struct Case {
    const char *What;
    Bytes Journal;
    mode_t Mode;
    int Code;
  } cases[] = {
      {"hot and unreadable", Bytes(64, 'j'), 0600, 1},
      {"empty and another user's", Bytes{}, 0644, 0},
  };
  for (const Case &c : cases) {
    TempDir dir("others");
    Prepare(dir);
    WriteBytes(dir / "dropnote.jnl", c.Journal);
    chmod((dir / "dropnote.jnl").c_str(), c.Mode);
    for (auto &[name, bytes] : TakeSnapshot(dir.Path))
      if (name != "dropnote.jnl") chmod((dir / name).c_str(), 0666);
    chmod(dir.Path.c_str(), 0777);
    Snapshot before = TakeSnapshot(dir.Path);
    RunResult r = RunProgram(program, {"All", "Next_post", "1", "next.txt"}, {"RA=" + dir.Path},
                             dir.Path, BecomeNobody);
    chmod(dir.Path.c_str(), 0755);
    EXPECT_EQ(r.Code, c.Code) << c.What << ": " << r.Output << r.Errors;
    struct stat st;
    ASSERT_EQ(stat((dir / "dropnote.jnl").c_str(), &st), 0) << c.What;
    if (c.Code != 0) {
      EXPECT_EQ(r.Output, "Error: Cannot write message\n") << c.What;
      EXPECT_NE(r.Errors.find("dropnote.jnl"), std::string::npos) << c.What << ": " << r.Errors;
      EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << c.What << ": nothing written";
      EXPECT_EQ(st.st_uid, 0u) << c.What << ": the journal left as it is";
    } else {
      EXPECT_EQ(st.st_uid, 65534u) << c.What << ": the post's own journal, made anew";
      EXPECT_EQ(st.st_size, 0) << c.What;
      EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", dir.Path}).Output, "consistent\n");
    }
  }
}

} // namespace
