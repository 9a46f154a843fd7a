// Every failure of a post: its console line, its exit code, and what is on
// disk afterwards.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

namespace {

TEST(Failure, TheDriversFailuresEndWithTheirLineAndCode) {
  FailureCase cases[] = {
      {"base directory missing",
       [](Board &b) {
         b.Config.MsgBaseDir = b.Dir / "gone";
         WriteBytes(b.Dir / "CONFIG.RA", ConfigImage(b.Config));
       },
       {"A", "B", "1", "msg.txt"},
       "Error: Cannot open message base\n",
       1,
       "/gone/msgidx.bbs: open: No such file or directory"},
      {"MESSAGES.RA missing",
       [](Board &b) { remove((b.Dir / "MESSAGES.RA").c_str()); },
       {"A", "B", "1", "msg.txt"},
       "Runtime error 002 at 0004:0001.\n",
       2,
       "/MESSAGES.RA: open: No such file or directory"},
      {"MESSAGES.RA with a piece of a record",
       [](Board &b) {
         Bytes m = BoardsImage({0, 1, 2});
         m.resize(m.size() + 10);
         WriteBytes(b.Dir / "MESSAGES.RA", m);
       },
       {"A", "B", "1", "msg.txt"},
       "Runtime error 100 at 0004:0003.\n",
       100,
       "/MESSAGES.RA: ends part-way through a board record"},
      {"CONFIG.RA missing",
       [](Board &b) { remove((b.Dir / "CONFIG.RA").c_str()); },
       {"A", "B", "1", "msg.txt"},
       "Error: Cannot read CONFIG.RA\n",
       1,
       "/CONFIG.RA: open: No such file or directory"},
      {"CONFIG.RA short",
       [](Board &b) {
         Bytes c = ConfigImage(b.Config);
         c.resize(1000);
         WriteBytes(b.Dir / "CONFIG.RA", c);
       },
       {"A", "B", "1", "msg.txt"},
       "Error: Cannot read CONFIG.RA\n",
       1,
       "/CONFIG.RA: shorter than a configuration (3186 bytes)"},
      {"message file missing",
       [](Board &) {},
       {"A", "B", "1", "nothere.txt"},
       "Runtime error 002 at 0002:0001.\n",
       2,
       "nothere.txt: open: No such file or directory"},
      {"message file directory missing",
       [](Board &) {},
       {"A", "B", "1", "nodir\\x.txt"},
       "Runtime error 003 at 0002:0001.\n",
       3,
       "nodir/x.txt: open: No such file or directory"},
      {"message file is a directory",
       [](Board &b) { mkdir((b.Dir / "adir").c_str(), 0755); },
       {"A", "B", "1", "adir"},
       "Runtime error 005 at 0002:0001.\n",
       5,
       "adir: open: access denied"},
      {"board 0",
       [](Board &) {},
       {"A", "B", "0", "msg.txt"},
       "Error: Invalid message board\n",
       1,
       "board 0 is outside 1 to 200"},
      {"board abc",
       [](Board &) {},
       {"A", "B", "abc", "msg.txt"},
       "Error: Invalid message board\n",
       1,
       "board \"abc\" is no number of a board"},
      {"board 201",
       [](Board &) {},
       {"A", "B", "201", "msg.txt"},
       "Error: Invalid message board\n",
       1,
       "board 201 is outside 1 to 200"},
      {"board 256",
       [](Board &) {},
       {"A", "B", "256", "msg.txt"},
       "Error: Invalid message board\n",
       1,
       "board 256 is outside 1 to 200"},
      {"board 4 where MESSAGES.RA holds 3",
       [](Board &) {},
       {"A", "B", "4", "msg.txt"},
       "Error: Invalid message board\n",
       1,
       "board 4 has no record in /"},
  };
  for (const FailureCase &c : cases) {
    Board b;
    b.Make();
    std::string ra = b.Dir.Path;
    c.Break(b);
    // A post that fails before the write leaves no message: the files it may
    // have created are empty and nothing else changed.
    Snapshot before = TakeSnapshot(b.Dir.Path);
    RunResult r = RunDropnote(c.Args, {"RA=" + ra}, b.Dir.Path);
    EXPECT_EQ(r.Output, c.Output) << c.What;
    EXPECT_EQ(r.Code, c.Code) << c.What;
    EXPECT_TRUE(SaysWhy(r, c.Why)) << c.What;
    EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << c.What;
  }
}

// A file-size limit stands in for a disk that fills while the text is
// written: the write past it fails as a full disk does, the program goes on
// to its own end rather than being killed part-way, and takes the post
// back: the base is as it was, and the next post, with room, is whole.
TEST(Failure, AFullDiskDuringTheTextTakesThePostBack) {
  Board b;
  std::string body;
  for (int i = 0; i < 20; ++i)
    body += std::string(98, 'x') + "\r\n";
  b.Make(body, OneEchoBase());
  Snapshot before = TakeSnapshot(b.Dir.Path);
  RunResult r = b.Post({"A", "B", "3", "msg.txt"}, {}, [] {
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.Output, "Error: Cannot write message\n");
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << "every file as before the post";
  RunResult next = b.Post({"A", "B", "3", "msg.txt"});
  EXPECT_EQ(next.Code, 0) << next.Output;
  RunResult check = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  EXPECT_EQ(check.Output, "consistent\n");
}

// The export list is the last write: its failure takes back the header,
// the text, the index entries and the counters written before it.
TEST(Failure, AReadOnlyExportListTakesThePostBack) {
  Board b;
  b.Make();
  WriteBytes(b.Dir / "netmail.bbs", {});
  chmod((b.Dir / "netmail.bbs").c_str(), 0444);
  EXPECT_TRUE(RefusedAsIs(b, {"A", "B", "2", "msg.txt"}, "Error: Cannot write message\n", 1));
}

// The board system's configuration is only read: read-only files (another
// user's, or on a read-only mount) serve a post as well as writable ones.
TEST(Failure, AReadOnlyConfigurationIsRead) {
  Board b;
  b.Make();
  chmod((b.Dir / "MESSAGES.RA").c_str(), 0444);
  chmod((b.Dir / "CONFIG.RA").c_str(), 0444);
  RunResult r = b.Post({"A", "B", "3", "msg.txt"});
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_EQ(r.Output, "");
  EXPECT_EQ(b.File("msgidx.bbs"), (Bytes{1, 0, 3}));
}

TEST(Failure, AReadOnlyBaseFileCannotBeOpened) {
  Board b;
  b.Make();
  chmod((b.Dir / "msghdr.bbs").c_str(), 0444);
  EXPECT_TRUE(RefusedAsIs(b, {"A", "B", "1", "msg.txt"}, "Error: Cannot open message base\n", 1));
}

} // namespace
