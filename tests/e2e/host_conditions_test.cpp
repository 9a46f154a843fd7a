// Posts under the conditions of a real Linux host that a DOS machine never
// had: text files with LF line ends, closed standard descriptors, long paths,
// directories that cannot be listed, files that are not files, endless input.
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

TEST(HostileText, LfAndCrLfLineEndsAreStoredAsCrLf) {
  struct Case {
    std::string File, Stored;
  } cases[] = {
      {"one\ntwo\n", "one\r\ntwo\r\n"},
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"one\n\ntwo", "one\r\n\r\ntwo\r\n"},
      {"one\r\n\ntwo", "one\r\n\r\ntwo\r\n"},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make(c.File);
    RunResult r = b.Post({"A", "B", "1", "msg.txt"});
    ASSERT_EQ(r.Code, 0) << r.Output;
    EXPECT_EQ(StoredText(b.File("msgtxt.bbs"), b.File("msghdr.bbs").data()), c.Stored);
  }
}

// Started with standard output (or input) closed, the program's files must
// not take their numbers: a console line would land in the base.
TEST(HostileDescriptors, AClosedStandardDescriptorNeverReceivesAConsoleLine) {
  struct Case {
    const char *What;
    int Closed;
    std::vector<std::string> Args;
    int Code;
  } cases[] = {
      {"stdout closed, message file missing", 1, {"A", "B", "3", "gone.txt"}, 2},
      {"stdout closed, CONFIG.RA unreadable", 1, {"A", "B", "3", "msg.txt"}, 1},
      {"stderr closed, message file missing", 2, {"A", "B", "3", "gone.txt"}, 2},
  };
  const char *vg = getenv("DROPNOTE_VALGRIND");
  for (const Case &c : cases) {
    // valgrind reports on standard error itself and cannot start without it.
    if (c.Closed == 2 && vg && *vg) continue;
    Board b;
    b.Config.UseLocking = 1;
    b.Make("text\r\n", OneEchoBase());
    if (c.Code == 1) WriteBytes(b.Dir / "CONFIG.RA", Bytes(100, 0)); // short: no lock, then refused
    Snapshot before = TakeSnapshot(b.Dir.Path);
    RunResult r = b.Post(c.Args, {}, [&] { close(c.Closed); });
    EXPECT_EQ(r.Code, c.Code) << c.What;
    EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << c.What;
  }
}

TEST(HostileDescriptors, DevStdinWithStandardInputClosedIsAnEmptyBody) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make("text\r\n", OneEchoBase());
  RunResult r = b.Post({"A", "B", "1", "/dev/stdin"}, {}, [] { close(0); });
  ASSERT_EQ(r.Code, 0) << r.Output;
  Bytes hdr = b.File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 2 * MsgHdrSize);
  EXPECT_EQ(GetI16(hdr.data() + MsgHdrSize + 10), 0) << "no text blocks: nothing was read";
}

// The base files and the configuration are looked up by case in a directory
// that has search but no read permission; the listing fails, and that must
// not read as "missing" (which would create a shadow base in lower case).
// The base files stored in capitals, in a directory that the poster may
// search but not list. Mixed is true to give them a mixed-case spelling,
// which only a listing finds.
RunResult PostIntoUnlistableDirectory(Board &b, const std::string &program, bool mixed,
                                      Snapshot *before) {
  b.Make();
  FixtureSaveBase(b.Dir.Path, OneEchoBase(), true);
  for (const char *name :
       {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs"}) {
    remove((b.Dir / name).c_str());
    std::string upper = name;
    for (char &c : upper)
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string stored = upper;
    if (mixed) stored[1] = static_cast<char>(tolower(static_cast<unsigned char>(stored[1])));
    rename((b.Dir / upper).c_str(), (b.Dir / stored).c_str());
  }
  for (auto &[name, bytes] : TakeSnapshot(b.Dir.Path))
    chmod((b.Dir / name).c_str(), 0666);
  chmod(b.Dir.Path.c_str(), 0333); // write and search, no read
  *before = TakeSnapshot(b.Dir.Path);
  RunResult r =
      RunProgram(program, {"A", "B", "1", "msg.txt"}, {"RA=" + b.Dir.Path}, b.Dir.Path, [] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      });
  chmod(b.Dir.Path.c_str(), 0755);
  return r;
}

// A directory that cannot be listed is access denied where a name must be
// matched by a listing, and nothing is created; names in capitals, as DOS
// stores them, are found there without one.
TEST(HostilePaths, AnUnlistableDirectoryIsAccessDeniedUnlessTheNamesAreInCapitals) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the post as another user";
  TempDir place("program");
  std::string program = CopyForAnyUser(place, DROPNOTE_BIN);
  if (program.empty())
    GTEST_SKIP() << "user 65534 cannot reach the temporary directory (TMPDIR) to run the post";
  struct Case {
    bool Mixed;
    std::string Output;
    int Code;
  } cases[] = {
      {true, "Error: Cannot open message base\n", 1},
      {false, "", 0},
  };
  for (const Case &c : cases) {
    Board b;
    Snapshot before;
    RunResult r = PostIntoUnlistableDirectory(b, program, c.Mixed, &before);
    EXPECT_EQ(r.Output, c.Output) << c.Mixed;
    EXPECT_EQ(r.Code, c.Code) << c.Mixed;
    Snapshot after = TakeSnapshot(b.Dir.Path);
    if (c.Code != 0) {
      EXPECT_TRUE(after == before) << "nothing created";
      continue;
    }
    EXPECT_EQ(after.count("msgidx.bbs"), 0u) << "no twin in small letters";
    EXPECT_EQ(after.at("MSGIDX.BBS").size(), before.at("MSGIDX.BBS").size() + 3);
  }
}

// A directory whose path has exactly n characters, below the board's.
std::string DirectoryOfLength(const TempDir &top, size_t n) {
  std::string path = top.Path;
  while (path.size() + 1 < n) {
    size_t part = n - path.size() - 1 > 30 ? 30 : n - path.size() - 1;
    path += "/" + std::string(part, 'd');
    mkdir(path.c_str(), 0755);
  }
  return path;
}

// Names are used whole, as long as the host takes them: a board directory
// of 150 characters, a message base directory of 180 and a message file
// path of 200 post; only a name longer than any path can be is refused, as
// path not found, and never opened cut short.
TEST(HostilePaths, NamesAsLongAsTheHostTakesAreUsedWhole) {
  TempDir top("long");
  // The longest MsgBaseDir that CONFIG.RA's field holds is 182 characters.
  std::string board = DirectoryOfLength(top, 150), base = DirectoryOfLength(top, 180);
  std::string messageDir = DirectoryOfLength(top, 190);
  std::string message = messageDir + "/" + std::string(200 - messageDir.size() - 1, 'm');
  std::string tooLong(5000, 'x');
  struct Case {
    const char *What;
    std::string Ra, MsgBaseDir, Message;
    std::string Output;
    int Code;
  } cases[] = {
      {"board directory of 150, base of 180, message file of 200", board, base, message, "", 0},
      {"message file name too long for any path", board, base, tooLong,
       "Runtime error 003 at 0002:0001.\n", 3},
      {"board directory too long for any path", tooLong, base, message,
       "Runtime error 003 at 0004:0001.\n", 3},
  };
  for (const Case &c : cases) {
    FixtureConfig config;
    config.MsgBaseDir = c.MsgBaseDir;
    config.UseLocking = 1;
    WriteBytes(board + "/CONFIG.RA", ConfigImage(config));
    WriteBytes(board + "/MESSAGES.RA", BoardsImage({0, 1, 2}));
    FixtureSaveBase(base, FixtureBase());
    WriteText(message, "text\r\n");
    Snapshot before = TakeSnapshot(base);
    RunResult r = RunDropnote({"A", "B", "1", c.Message}, {"RA=" + c.Ra}, top.Path);
    EXPECT_EQ(r.Output, c.Output) << c.What;
    EXPECT_EQ(r.Code, c.Code) << c.What;
    Snapshot after = TakeSnapshot(base);
    if (c.Code != 0) {
      EXPECT_TRUE(after == before) << c.What;
    } else {
      EXPECT_EQ(after.size(), before.size()) << c.What << ": no file added";
      EXPECT_EQ(after["msgidx.bbs"].size(), 3u) << c.What;
    }
  }
}

// A base whose msginfo.bbs lags behind its index already holds the next
// number: the header would go over that message's.
TEST(HostileBase, AHeaderThatWouldLandOnAnotherMessageIsRefused) {
  Board b;
  FixtureBase base;
  for (int i = 0; i < 3; ++i)
    FixtureAddMessage(base, 1, 2, "All", "Sysop", "Old", "old text\r\n");
  base.Info.HighestMsgNum = 2; // an older msginfo.bbs restored
  b.Make("new\r\n", base);
  EXPECT_TRUE(RefusedAsIs(b, {"A", "B", "1", "msg.txt"}, "Error: Cannot write message\n", 1));
}

// Something that is not a regular file in place of a file of the board
// system is refused at its open, without waiting on it.
TEST(HostileFiles, BaseFilesThatAreNotFilesAreRefused) {
  struct Case {
    const char *Name;
    const char *Kind; // "fifo", "socket" or "device"
    int Board;
    std::string Output;
    int Code;
  } cases[] = {
      {"msghdr.bbs", "fifo", 1, "Error: Cannot open message base\n", 1},
      {"msgtxt.bbs", "socket", 1, "Error: Cannot open message base\n", 1},
      {"msginfo.bbs", "device", 1, "Error: Cannot open message base\n", 1},
      {"CONFIG.RA", "fifo", 1, "Error: Cannot read CONFIG.RA\n", 1},
      {"MESSAGES.RA", "fifo", 1, "Runtime error 005 at 0004:0001.\n", 5},
      {"echomail.bbs", "fifo", 3, "Error: Cannot write message\n", 1},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make();
    std::string path = b.Dir / c.Name;
    remove(path.c_str());
    int sock = -1;
    if (std::string(c.Kind) == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else if (std::string(c.Kind) == "socket") {
      sock = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    } else {
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    }
    RunResult r = b.Post({"A", "B", std::to_string(c.Board), "msg.txt"});
    EXPECT_EQ(r.Output, c.Output) << c.Name;
    EXPECT_EQ(r.Code, c.Code) << c.Name;
    if (sock >= 0) close(sock);
  }
}

// A body piped in without end: reading stops once it is past the longest
// message, which is then refused as too long, with nothing written.
TEST(HostileInput, AnEndlessMessageFileIsReadOnlyUpToTheLongestMessage) {
  Board b;
  b.Make();
  Snapshot before = TakeSnapshot(b.Dir.Path);
  RunResult r = b.Post({"A", "B", "1", "/dev/stdin"}, {}, [] {
    int p[2];
    if (pipe(p) != 0) _exit(126);
    if (fork() == 0) {
      close(p[0]);
      close(1);
      close(2);
      signal(SIGPIPE, SIG_DFL);
      static char lines[65536];
      for (size_t i = 0; i < sizeof lines; i += 8)
        memcpy(lines + i, "endless\n", 8);
      while (write(p[1], lines, sizeof lines) > 0) {
      }
      _exit(0);
    }
    dup2(p[0], 0);
    close(p[0]);
    close(p[1]);
  });
  EXPECT_EQ(r.Output, "Error: Cannot write message\n");
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before);
}

} // namespace
