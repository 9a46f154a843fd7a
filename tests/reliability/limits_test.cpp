// Every refusal before the first write, and memory exhaustion.
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "support/support.h"

namespace {

TEST(Limits, RefusedPostsLeaveEveryFileByteIdentical) {
  struct Case {
    const char *What;
    std::function<void(const TempDir &, FixtureBase &)> Prepare;
    std::string Board;
  } cases[] = {
      {"board 0", [](const TempDir &, FixtureBase &) {}, "0"},
      {"board 201", [](const TempDir &, FixtureBase &) {}, "201"},
      {"HighestMsgNum 32767", [](const TempDir &, FixtureBase &b) { b.Info.HighestMsgNum = 32767; },
       "3"},
      {"an index of 32,767 entries",
       [](const TempDir &, FixtureBase &b) {
         while (b.Idx.size() < 3u * 32767)
           FixtureAddDeleted(b);
       },
       "3"},
      {"more than 32,767 records in msgidx.bbs",
       [](const TempDir &, FixtureBase &b) {
         while (b.Idx.size() < 3u * 32768)
           FixtureAddDeleted(b);
       },
       "3"},
      {"a msgtxt.bbs of more than 65,535 records",
       [](const TempDir &, FixtureBase &b) { b.Txt.resize(256u * 65536); }, "3"},
      {"the new number below LowestMsgNum",
       [](const TempDir &, FixtureBase &b) { b.Info.LowestMsgNum = 500; }, "3"},
      {"a body of more than 32,767 blocks",
       [](const TempDir &d, FixtureBase &) {
         std::string text;
         std::string line(198, 'b');
         while (text.size() < 32768u * 255)
           text += line + "\r\n";
         WriteText(d / "big.txt", text);
       },
       "3"},
  };
  for (const Case &c : cases) {
    TempDir dir("limits");
    FixtureBase base = MakeLockedBoard(dir, "Hello\r\n");
    c.Prepare(dir, base);
    FixtureSaveBase(dir.Path, base);
    std::string file = FileExists(dir / "big.txt") ? "big.txt" : "msg.txt";
    Snapshot before = TakeSnapshot(dir.Path);
    RunResult r = RunDropnote({"A", "B", c.Board, file}, {"RA=" + dir.Path}, dir.Path);
    const char *line = c.Board == "0" || c.Board == "201" ? "Error: Invalid message board\n"
                       : strstr(c.What, "msgidx.bbs")     ? "Error: Cannot open message base\n"
                                                          : "Error: Cannot write message\n";
    EXPECT_EQ(r.Output, line) << c.What;
    EXPECT_EQ(r.Code, 1) << c.What;
    EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << c.What;
  }
}

TEST(Limits, HeapExhaustionIsRunTimeError203AfterTheExitHandlers) {
  TempDir dir("heap");
  FixtureConfig config;
  config.MsgBaseDir = dir.Path;
  MakeBoard(dir, config, "Hello\r\nWorld\r\n");
  RunResult r = RunForked([&] {
    setenv("RA", dir.Path.c_str(), 1);
    if (chdir(dir.Path.c_str()) != 0) _exit(126);
    // Registered first, so it runs after CloseOnExit: it reports whether the
    // base was closed on the way out.
    HostAddExitHandler([] {
      HostWriteText(MessageBase.IsOpen || MessageBase.Files[MsgToIdxFile].IsOpen ? "base left open"
                                                                                 : "base closed");
    });
    static int allocs = 0;
    HostFaultHook = [](HostOp op, const char *name) -> Result {
      return op == HostOpAlloc && strcmp(name, "lines") == 0 && ++allocs == 3 ? DosHeapOverflow : 0;
    };
    const char *argv[] = {"dropnote", "A", "B", "1", "msg.txt", nullptr};
    DropnoteMain(5, const_cast<char **>(argv));
  });
  EXPECT_EQ(r.Code, 203);
  EXPECT_EQ(r.Output, "base closed\nRuntime error 203 at 0005:0002.\n");
  EXPECT_EQ(ReadBytes(dir / "msgidx.bbs").size(), 0u);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Limits, AProcessOutOfMemoryStopsWith203) {
  TempDir dir("heap");
  FixtureConfig config;
  config.MsgBaseDir = dir.Path;
  // Within the longest message, but short lines take many times their
  // characters in the line list.
  std::string text;
  while (text.size() < 8000000)
    text += "m\r\n";
  MakeBoard(dir, config, text);
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult r = RunForked([&] {
    struct rlimit limit = {32u << 20, 32u << 20};
    setrlimit(RLIMIT_AS, &limit);
    setenv("RA", dir.Path.c_str(), 1);
    execl(DROPNOTE_BIN, DROPNOTE_BIN, "A", "B", "1", (dir / "msg.txt").c_str(),
          static_cast<char *>(nullptr));
  });
  EXPECT_EQ(r.Code, 203);
  EXPECT_EQ(r.Output.substr(0, 22), "Runtime error 203 at 0");
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before);
}
#endif

} // namespace
