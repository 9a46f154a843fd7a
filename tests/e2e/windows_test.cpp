// The Windows build, run under Wine, beside the Linux build: the same inputs
// give the same bytes and the same console lines and exit codes, and the
// lock on MSGINFO.BBS excludes posters of either build. These run when
// DROPNOTE_WINDOWS_BIN names dropnote.exe (make test-windows sets it).
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

std::string WindowsBin() {
  const char *bin = getenv("DROPNOTE_WINDOWS_BIN");
  return bin ? bin : "";
}

#define NEED_WINDOWS_BUILD()                                                                       \
  if (WindowsBin().empty()) GTEST_SKIP() << "DROPNOTE_WINDOWS_BIN is not set (make test-windows)"

// The Windows console ends its lines CR LF.
std::string Unix(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

RunResult RunWindows(const std::vector<std::string> &args, std::vector<std::string> env,
                     const std::string &cwd) {
  std::vector<std::string> all = {WindowsBin()};
  all.insert(all.end(), args.begin(), args.end());
  env.push_back("WINEDEBUG=-all");
  RunResult r = RunProgram("/usr/bin/wine", all, env, cwd);
  r.Output = Unix(r.Output);
  return r;
}

// A DOS path for Wine's drive Z:, the host's root.
std::string OnDriveZ(const std::string &hostPath) {
  std::string dos = "Z:";
  for (char c : hostPath)
    dos += c == '/' ? '\\' : c;
  return dos;
}

// The files of a board, less CONFIG.RA (which names its own directory) and
// with the time stamps of the headers blanked: the two posts may fall in
// different minutes.
Snapshot Comparable(const std::string &dir) {
  Snapshot s = TakeSnapshot(dir);
  s.erase("CONFIG.RA");
  for (auto &[name, bytes] : s) {
    bool header = name == "msghdr.bbs" || name == "MSGHDR.BBS";
    for (size_t at = 0; header && at + MsgHdrSize <= bytes.size(); at += MsgHdrSize)
      for (size_t i = 27; i < 42; ++i)
        bytes[at + i] = 0;
  }
  return s;
}

TEST(Windows, TheSameInputsGiveTheSameBytesLinesAndCodes) {
  NEED_WINDOWS_BUILD();
  struct Case {
    const char *What;
    std::function<void(Board &)> Prepare;
    std::vector<std::string> Args;
    bool UpperCase, DriveMapped;
    std::string Body = "First line\r\nSecond line\nthird\r\n";
    std::vector<std::string> Env = {};
  } cases[] = {
      {"local board", [](Board &) {}, {"Anna_Korvel", "Hello", "1", "msg.txt"}, false, false},
      {"netmail board", [](Board &) {}, {"Anna_Korvel", "Net", "2", "msg.txt"}, false, false},
      {"echomail board", [](Board &) {}, {"All", "Echo", "3", "msg.txt"}, false, false},
      {"upper-case base", [](Board &) {}, {"All", "Upper", "3", "msg.txt"}, true, false},
      {"drive-mapped RA", [](Board &) {}, {"All", "Mapped", "2", "msg.txt"}, false, true},
      {"message file missing", [](Board &) {}, {"A", "B", "1", "gone.txt"}, false, false},
      {"board 0", [](Board &) {}, {"A", "B", "0", "msg.txt"}, false, false},
      {"usage", [](Board &) {}, {"A", "B", "1"}, false, false},
      {"MESSAGES.RA missing",
       [](Board &b) { remove((b.Dir / "MESSAGES.RA").c_str()); },
       {"A", "B", "1", "msg.txt"},
       false,
       false},
      {"CONFIG.RA missing",
       [](Board &b) { remove((b.Dir / "CONFIG.RA").c_str()); },
       {"A", "B", "1", "msg.txt"},
       false,
       false},
      {"read-only header file",
       [](Board &b) { chmod((b.Dir / "msghdr.bbs").c_str(), 0444); },
       {"A", "B", "1", "msg.txt"},
       false,
       false},
      // The command line comes to the Windows build as UTF-16, to the Linux
      // build as the UTF-8 bytes of the terminal: both store code page 850.
      {"UTF-8 body, name and subject in 850",
       [](Board &) {},
       {"J\xC3\xBCrgen",
        "Gr\xC3\xB6\xC3\x9F"
        "e_\xE2\x82\xAC",
        "3", "msg.txt"},
       false,
       false,
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x9Equoted\xE2\x80\x9C\n\xEF\xBB\xBFnot a mark here\n",
       {"DROPNOTE_CODEPAGE=850", "LANG=C.UTF-8"}},
      {"a body stored raw",
       [](Board &) {},
       {"A", "Raw", "1", "msg.txt"},
       false,
       false,
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n",
       {"DROPNOTE_CODEPAGE=raw"}},
      {"an unknown code page",
       [](Board &) {},
       {"A", "B", "1", "msg.txt"},
       false,
       false,
       "text\r\n",
       {"DROPNOTE_CODEPAGE=1252"}},
  };
  for (const Case &c : cases) {
    Board linux, windows;
    for (Board *b : {&linux, &windows}) {
      b->Make(c.Body, OneEchoBase());
      if (c.UpperCase) {
        for (const char *name :
             {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs"})
          remove((b->Dir / name).c_str());
        FixtureSaveBase(b->Dir.Path, OneEchoBase(), true);
      }
      c.Prepare(*b);
    }
    RunResult l = linux.Post(c.Args, c.Env);
    std::vector<std::string> env = {"RA=" + OnDriveZ(windows.Dir.Path)};
    if (c.DriveMapped) env = {"DROPNOTE_DRIVE_C=" + windows.Dir.Path, "RA=C:\\"};
    env.insert(env.end(), c.Env.begin(), c.Env.end());
    RunResult w = RunWindows(c.Args, env, windows.Dir.Path);
    EXPECT_EQ(w.Code, l.Code) << c.What;
    EXPECT_EQ(w.Output, l.Output) << c.What;
    EXPECT_EQ(w.Errors, "") << c.What;
    EXPECT_TRUE(Comparable(windows.Dir.Path) == Comparable(linux.Dir.Path)) << c.What;
  }
}

double Seconds(const std::function<void()> &run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Windows, ALinuxLockMakesTheWindowsBuildWait) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Config.UseLocking = 1;
  b.Make("text\r\n", OneEchoBase());
  int holder = HoldPosixLock(b.Dir / "msginfo.bbs", 407, 1, 1000);
  RunResult r;
  double s = Seconds([&] {
    r = RunWindows({"A", "Waited", "1", "msg.txt"}, {"RA=" + OnDriveZ(b.Dir.Path)}, b.Dir.Path);
  });
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_GE(s, 0.8) << "it waited for the lock";
  EXPECT_EQ(b.File("msgidx.bbs").size(), 6u);
}

TEST(Windows, AWindowsLockMakesTheLinuxBuildWait) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Config.UseLocking = 1;
  b.Make("text\r\n", OneEchoBase());
  std::string holderBin = WindowsBin();
  holderBin.replace(holderBin.rfind("dropnote.exe"), 12, "dropnote-lockhold.exe");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    dup2(ready[1], 1);
    close(ready[0]);
    setenv("WINEDEBUG", "-all", 1);
    std::string file = OnDriveZ(b.Dir / "msginfo.bbs");
    execl("/usr/bin/wine", "wine", holderBin.c_str(), file.c_str(), "407", "1500",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char said[8] = {};
  ASSERT_GT(read(ready[0], said, sizeof said - 1), 0) << "the holder took the lock";
  close(ready[0]);
  EXPECT_TRUE(LockedForOthers(b.Dir / "msginfo.bbs", 407, 1)) << "a host lock, seen by Linux";
  RunResult r;
  double s = Seconds([&] { r = b.Post({"A", "Waited", "1", "msg.txt"}); });
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_GE(s, 0.8) << "it waited for the lock";
}

TEST(Windows, PostersOfBothBuildsAtOnceStoreEveryMessageOnce) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Config.UseLocking = 1;
  b.Make("text\r\n", OneEchoBase());
  const int each = 6;
  std::vector<pid_t> posters;
  for (int i = 0; i < 2 * each; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string subject = "Poster_" + std::to_string(i);
      RunResult r = i % 2 ? RunWindows({"All", subject, "3", "msg.txt"},
                                       {"RA=" + OnDriveZ(b.Dir.Path)}, b.Dir.Path)
                          : b.Post({"All", subject, "3", "msg.txt"});
      _exit(r.Code);
    }
    posters.push_back(pid);
  }
  for (pid_t pid : posters) {
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(b.File("msgidx.bbs").size(), 3u * (2 * each + 1));
  RunResult check = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  EXPECT_EQ(check.Output, "consistent\n");
  Bytes echo = b.File("echomail.bbs");
  EXPECT_EQ(echo.size(), 2u * (2 * each + 1)) << "each listed once";
}

} // namespace
