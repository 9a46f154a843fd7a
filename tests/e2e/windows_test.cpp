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
        // Every file of the base in capitals alone: a lower-case one
        // beside it would be a second file of that name.
        for (const char *name : {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtxt.bbs",
                                 "msgtoidx.bbs", "echomail.bbs"})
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
    // Where the Linux build says why on standard error, so does the
    // Windows build, in one line of its own words.
    EXPECT_EQ(Lines(Unix(w.Errors)).size(), Lines(l.Errors).size()) << c.What << ": " << w.Errors;
    if (!l.Errors.empty()) {
      EXPECT_TRUE(SaysWhy(RunResult{w.Code, "", Unix(w.Errors)}, "")) << c.What;
    }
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

// A Windows program, under Wine, that holds byte offset of path for ms
// milliseconds; its process id once it holds it, or 0.
pid_t HoldWindowsLock(const std::string &path, size_t offset, int ms) {
  std::string holderBin = WindowsBin();
  holderBin.replace(holderBin.rfind("dropnote.exe"), 12, "dropnote-lockhold.exe");
  int ready[2];
  if (pipe(ready) != 0) return 0;
  pid_t holder = fork();
  if (holder == 0) {
    dup2(ready[1], 1);
    close(ready[0]);
    setenv("WINEDEBUG", "-all", 1);
    std::string file = OnDriveZ(path), at = std::to_string(offset), hold = std::to_string(ms);
    execl("/usr/bin/wine", "wine", holderBin.c_str(), file.c_str(), at.c_str(), hold.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char said[8] = {};
  bool held = read(ready[0], said, sizeof said - 1) > 0;
  close(ready[0]);
  return held ? holder : 0;
}

TEST(Windows, AWindowsLockMakesTheLinuxBuildWait) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Config.UseLocking = 1;
  b.Make("text\r\n", OneEchoBase());
  pid_t holder = HoldWindowsLock(b.Dir / "msginfo.bbs", 407, 1500);
  ASSERT_NE(holder, 0) << "the holder took the lock";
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

// Runs a batch file under Wine's cmd.exe, as a Windows sysop's script runs
// the program.
RunResult RunBatch(const std::string &batch, const std::string &text,
                   std::vector<std::string> env = {}) {
  std::string crlf;
  for (char c : text)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteText(batch, crlf);
  env.push_back("WINEDEBUG=-all");
  RunResult r = RunProgram("/usr/bin/wine", {"cmd", "/c", OnDriveZ(batch)}, env,
                           batch.substr(0, batch.rfind('/')));
  r.Output = Unix(r.Output);
  return r;
}

// The three ways a batch file names the program beside it or under a path
// with blanks: the name is one word, however its quotes fall.
TEST(Windows, BatchFilesNameTheProgramAsTheCRunTimeDoes) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Make("text\r\n", OneEchoBase());
  std::string dir = b.Dir / "Program Files";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/DN").c_str(), 0755);
  WriteBytes(dir + "/DN/dropnote.exe", ReadBytes(WindowsBin()));
  std::string inDos = OnDriveZ(dir + "/DN");
  std::string parent = OnDriveZ(b.Dir.Path);
  const std::string spellings[] = {
      "\"%~dp0\"dropnote.exe Anna Beside 1 msg.txt",
      "set DN=" + inDos + "\n\"%DN%\"\\dropnote.exe Anna Variable 1 msg.txt",
      parent + "\\\"Program Files\"\\DN\\dropnote.exe Anna Quoted 1 msg.txt",
  };
  size_t posts = 1;
  for (const std::string &line : spellings) {
    std::string text = "@echo off\ncd /d " + parent + "\n" + line + "\nexit /b %errorlevel%\n";
    RunResult r = RunBatch(dir + "/DN/post.bat", text, {"RA=" + parent});
    EXPECT_EQ(r.Code, 0) << line << "\n" << r.Output;
    EXPECT_EQ(r.Output, "") << line;
    EXPECT_EQ(b.File("msgidx.bbs").size(), 3 * ++posts) << line;
  }
}

// The same three spellings for dropnote-inspect.exe: its operand is the
// board it checks, never lost to the C run-time's reading of the quotes
// (a health check would then look at RA's board, or the root's).
TEST(Windows, BatchFilesNameTheInspectionToolAsTheCRunTimeDoes) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Make("text\r\n", OneEchoBase());
  // RA names a board whose base is torn: a check of it would not say
  // "consistent".
  Board other;
  other.Make("text\r\n", OneEchoBase());
  WriteBytes(other.Dir / "msghdr.bbs", {});
  std::string dir = b.Dir / "Program Files";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/DN").c_str(), 0755);
  std::string inspect = WindowsBin().substr(0, WindowsBin().rfind('/')) + "/dropnote-inspect.exe";
  WriteBytes(dir + "/DN/dropnote-inspect.exe", ReadBytes(inspect));
  std::string inDos = OnDriveZ(dir + "/DN");
  std::string board = OnDriveZ(b.Dir.Path);
  const std::string spellings[] = {
      "\"%~dp0\"dropnote-inspect.exe --check " + board,
      "set DN=" + inDos + "\n\"%DN%\"\\dropnote-inspect.exe --check " + board,
      board + "\\\"Program Files\"\\DN\\dropnote-inspect.exe --check " + board,
  };
  for (const std::string &line : spellings) {
    std::string text = "@echo off\n" + line + "\nexit /b %errorlevel%\n";
    RunResult r = RunBatch(dir + "/DN/check.bat", text, {"RA=" + OnDriveZ(other.Dir.Path)});
    EXPECT_EQ(r.Code, 0) << line << "\n" << r.Output;
    EXPECT_EQ(r.Output, "consistent\n") << line;
  }
}

// The drive mapping serves the board's paths; a message file named with a
// drive letter is the real drive's file, never one in the mapped folder.
TEST(Windows, TheDriveMappingIsForTheBoardsPathsOnly) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Config.MsgBaseDir = "";
  b.Make("text\r\n", OneEchoBase());
  const char *prefix = getenv("WINEPREFIX");
  ASSERT_TRUE(prefix) << "run under tests/windows/run.sh";
  std::string real = std::string(prefix) + "/drive_c/dnnews";
  mkdir(real.c_str(), 0755);
  WriteText(real + "/n.txt", "the real news\r\n");
  mkdir((b.Dir / "dnnews").c_str(), 0755);
  WriteText(b.Dir / "dnnews/n.txt", "an old file\r\n");
  RunResult r = RunWindows({"All", "News", "1", "C:\\dnnews\\n.txt"},
                           {"DROPNOTE_DRIVE_C=" + b.Dir.Path, "RA=C:\\"}, b.Dir.Path);
  RemoveTree(real);
  ASSERT_EQ(r.Code, 0) << r.Output;
  Bytes hdr = b.File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 2 * MsgHdrSize);
  EXPECT_EQ(StoredText(b.File("msgtxt.bbs"), hdr.data() + MsgHdrSize), "the real news\r\n");
}

// With a double-byte OEM code page (932), a directory whose last character
// ends in the byte of "\" (能, 94 5C) is no directory with its backslash,
// and a name whose character ends in the byte of "_" (垣, 8A 5F) keeps it.
TEST(Windows, DoubleByteCharactersAreWalkedWhole) {
  NEED_WINDOWS_BUILD();
  // Wine takes its code pages from the host's locale, which must exist for
  // it to read the command line: a Japanese one is compiled for the test.
  TempDir locales("locale");
  std::string make = "localedef -i ja_JP -f UTF-8 '" + (locales / "ja_JP.UTF-8") + "' 2>/dev/null";
  if (system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make ja_JP.UTF-8";
  Board b;
  std::string dbcs = b.Dir / "\xE6\xA9\x9F\xE8\x83\xBD"; // 機能
  mkdir(dbcs.c_str(), 0755);
  FixtureConfig config;
  WriteBytes(dbcs + "/CONFIG.RA", ConfigImage(config));
  WriteBytes(dbcs + "/MESSAGES.RA", BoardsImage({0, 1, 2}));
  WriteText(b.Dir / "msg.txt", "text\r\n");
  RunResult r = RunWindows(
      {"A\xE5\x9E\xA3_B", "Hi", "1", "msg.txt"},
      {"RA=" + OnDriveZ(dbcs), "LOCPATH=" + locales.Path, "LC_ALL=ja_JP.UTF-8"}, b.Dir.Path);
  ASSERT_EQ(r.Code, 0) << r.Output;
  EXPECT_EQ(ReadBytes(dbcs + "/msgidx.bbs"), (Bytes{1, 0, 1})) << "the base is in the directory";
  EXPECT_EQ(TakeSnapshot(b.Dir.Path).size(), 1u) << "no file beside it under a joined name";
  Bytes hdr = ReadBytes(dbcs + "/msghdr.bbs");
  ASSERT_EQ(hdr.size(), MsgHdrSize);
  EXPECT_EQ(Hex(Slice(hdr, 42, 6)), "05 41 8A 5F 20 42") << "the name in code page 932";
}

// A board directory past 260 characters.
TEST(Windows, PathsPastTwoHundredAndSixtyCharactersWork) {
  NEED_WINDOWS_BUILD();
  Board b;
  std::string dir = b.Dir.Path;
  while (dir.size() < 300) {
    dir += "/" + std::string(40, 'd');
    mkdir(dir.c_str(), 0755);
  }
  FixtureConfig config;
  WriteBytes(dir + "/CONFIG.RA", ConfigImage(config));
  WriteBytes(dir + "/MESSAGES.RA", BoardsImage({0, 1, 2}));
  WriteText(dir + "/msg.txt", "text\r\n");
  RunResult r = RunWindows({"A", "Long", "1", OnDriveZ(dir + "/msg.txt")}, {"RA=" + OnDriveZ(dir)},
                           b.Dir.Path);
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_EQ(ReadBytes(dir + "/msgidx.bbs"), (Bytes{1, 0, 1}));
}

// A region of msghdr.bbs that another Windows program holds refuses the
// header's write: the post is taken back, and the base is as it was.
TEST(Windows, AFailedWriteTakesThePostBack) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Make("text\r\n", OneEchoBase());
  Snapshot before = TakeSnapshot(b.Dir.Path);
  // A byte inside the new header, the second record.
  pid_t holder = HoldWindowsLock(b.Dir / "msghdr.bbs", MsgHdrSize + 10, 20000);
  ASSERT_NE(holder, 0) << "the holder took the lock";
  RunResult r = RunWindows({"A", "B", "1", "msg.txt"}, {"RA=" + OnDriveZ(b.Dir.Path)}, b.Dir.Path);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.Output, "Error: Cannot write message\n");
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << "every file as it was";
}

} // namespace

namespace {

// The message file "-" is standard input on Windows too: a pipe read to its
// end, stored as the Linux build stores it.
TEST(Windows, TheMessageFileDashIsStandardInput) {
  NEED_WINDOWS_BUILD();
  Board b;
  b.Make();
  std::string text = "piped\nlines\n";
  RunResult r = RunProgram("/usr/bin/wine", {WindowsBin(), "All", "Piped", "1", "-"},
                           {"WINEDEBUG=-all", "RA=" + OnDriveZ(b.Dir.Path)}, b.Dir.Path, [text] {
                             int p[2];
                             if (pipe(p) != 0) _exit(125);
                             if (write(p[1], text.data(), text.size()) < 0) _exit(125);
                             close(p[1]);
                             dup2(p[0], 0);
                             close(p[0]);
                           });
  EXPECT_EQ(r.Code, 0) << r.Output << r.Errors;
  Bytes hdr = b.File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 187u);
  EXPECT_EQ(StoredText(b.File("msgtxt.bbs"), hdr.data()), "piped\r\nlines\r\n");
}

} // namespace
