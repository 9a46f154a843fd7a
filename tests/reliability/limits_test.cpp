// Every refusal before the first write, and memory exhaustion.
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "host/host_private.h"
#include "support/support.h"

namespace {

// Large files are made sparse: only their length matters to the refusal.
void Grow(const std::string &path, off_t bytes) {
  ASSERT_EQ(truncate(path.c_str(), bytes), 0) << path;
}

// The refusals of the board number are in the failure table of the
// end-to-end tests; these are the limits of the base.
TEST(Limits, RefusedPostsLeaveEveryFileByteIdentical) {
  struct Case {
    const char *What;
    std::function<void(FixtureBase &)> Prepare; // on the base before it is saved
    std::function<void(const TempDir &)> After; // on the files once saved
    std::string Output;
  } cases[] = {
      {"HighestMsgNum 32767", [](FixtureBase &b) { b.Info.HighestMsgNum = 32767; },
       [](const TempDir &) {}, "Error: Cannot write message\n"},
      {"an index of 32,767 entries", [](FixtureBase &) {},
       [](const TempDir &d) { Grow(d / "msgidx.bbs", 3 * 32767); },
       "Error: Cannot write message\n"},
      {"more than 32,767 records in msgidx.bbs", [](FixtureBase &) {},
       [](const TempDir &d) { Grow(d / "msgidx.bbs", 3 * 32768); },
       "Error: Cannot open message base\n"},
      {"a msgtxt.bbs of more than 65,535 records", [](FixtureBase &) {},
       [](const TempDir &d) { Grow(d / "msgtxt.bbs", 256 * 65536); },
       "Error: Cannot write message\n"},
      {"the new number below LowestMsgNum", [](FixtureBase &b) { b.Info.LowestMsgNum = 500; },
       [](const TempDir &) {}, "Error: Cannot write message\n"},
      {"a body of more than 32,767 blocks", [](FixtureBase &) {},
       [](const TempDir &d) {
         std::string text;
         std::string line(198, 'b');
         while (text.size() < 32768u * 255)
           text += line + "\r\n";
         WriteText(d / "msg.txt", text);
       },
       "Error: Cannot write message\n"},
  };
  for (const Case &c : cases) {
    TempDir dir("limits");
    FixtureBase base = MakeLockedBoard(dir, "Hello\r\n");
    c.Prepare(base);
    FixtureSaveBase(dir.Path, base);
    c.After(dir);
    Snapshot before = TakeSnapshot(dir.Path);
    RunResult r = RunDropnote({"A", "B", "3", "msg.txt"}, {"RA=" + dir.Path}, dir.Path);
    EXPECT_EQ(r.Output, c.Output) << c.What;
    EXPECT_EQ(r.Code, 1) << c.What;
    EXPECT_TRUE(TakeSnapshot(dir.Path) == before) << c.What;
  }
}

// A text that never ends a line is read no further than any message could
// be made of (33,422,344 bytes) and refused as too long, in bounded time:
// a device of zeros, an endless pipe, a single line longer than that. One
// of exactly that length is posted, its line cut to 255 characters.
TEST(Limits, ATextThatNeverEndsIsReadNoFurtherThanAnyMessage) {
  const long most = 4L * 32767 * 255 + 4;
  struct Case {
    const char *What;
    std::string File; // the message file's name, in the board directory
    std::function<void(const TempDir &)> Make;
    bool Posted;
  } cases[] = {
      {"/dev/zero", "/dev/zero", [](const TempDir &) {}, false},
      {"an endless pipe", "pipe",
       [](const TempDir &d) {
         ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
         if (fork() == 0) {
           FILE *f = fopen((d / "pipe").c_str(), "wb");
           std::string chunk(65536, 'y');
           while (f && fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
           }
           _exit(0);
         }
       },
       false},
      {"a 34 MB line", "long.txt",
       [](const TempDir &d) { WriteText(d / "long.txt", std::string(34000000, 'l')); }, false},
      {"a line of the longest length", "most.txt",
       [most](const TempDir &d) {
         WriteText(d / "most.txt", std::string(static_cast<size_t>(most), 'l'));
       },
       true},
  };
  for (const Case &c : cases) {
    TempDir dir("endless");
    MakeLockedBoard(dir, "Hello\r\n");
    c.Make(dir);
    Snapshot before = TakeSnapshot(dir.Path);
    RunResult r = RunDropnote({"A", "B", "1", c.File}, {"RA=" + dir.Path}, dir.Path);
    if (c.Posted) {
      EXPECT_EQ(r.Code, 0) << c.What << ": " << r.Output;
      continue;
    }
    EXPECT_EQ(r.Output, "Error: Cannot write message\n") << c.What;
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
    // Run at the end of the run: whether the run left any file open.
    HostAddExitHandler(
        [] { HostWriteText(HostOpenFileCount() == 0 ? "base closed" : "base left open"); });
    static int allocs = 0;
    HostFaultHook = [](HostOp op, const char *name) -> DosCode {
      return op == HostOpAlloc && strcmp(name, "text") == 0 && ++allocs == 1 ? DosHeapOverflow : 0;
    };
    const char *argv[] = {"dropnote", "A", "B", "1", "msg.txt", nullptr};
    return DropnoteMain(5, const_cast<char **>(argv));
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
  // Within the longest message, but the text and its records, about 8 MB
  // each, do not both fit in 16 MB with the program.
  std::string text;
  while (text.size() < 8000000)
    text += "m\r\n";
  MakeBoard(dir, config, text);
  Snapshot before = TakeSnapshot(dir.Path);
  RunResult r = RunForked([&] {
    struct rlimit limit = {16u << 20, 16u << 20};
    setrlimit(RLIMIT_AS, &limit);
    setenv("RA", dir.Path.c_str(), 1);
    execl(DROPNOTE_BIN, DROPNOTE_BIN, "A", "B", "1", (dir / "msg.txt").c_str(),
          static_cast<char *>(nullptr));
    return 126; // the program could not be started
  });
  EXPECT_EQ(r.Code, 203);
  EXPECT_EQ(r.Output.substr(0, 22), "Runtime error 203 at 0");
  EXPECT_TRUE(TakeSnapshot(dir.Path) == before);
}
#endif

} // namespace
