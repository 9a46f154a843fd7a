#include "fuzz_common.h"
#include "host/seam.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "inspect/inspect.h"

namespace {

std::string Dir;
int ExitCode;
// The program's console and its standard error go to a file of their own
// while it runs, so that a broken invariant can say what the run printed
// and why it failed.
int ConsoleFileFd = -1, ConsoleFd = -1, ErrorFd = -1;

void Quiet() {
  if (ConsoleFileFd < 0) {
    ConsoleFd = dup(1);
    ErrorFd = dup(2);
    char name[] = "/tmp/dropnote-fuzz-console-XXXXXX";
    ConsoleFileFd = mkstemp(name);
    unlink(name);
  }
  if (ftruncate(ConsoleFileFd, 0) != 0 || lseek(ConsoleFileFd, 0, SEEK_SET) != 0)
    FuzzFail("console file");
  dup2(ConsoleFileFd, 1);
  dup2(ConsoleFileFd, 2);
}

void Loud() {
  if (ErrorFd >= 0) dup2(ErrorFd, 2);
}

std::string ConsoleText() {
  std::string text;
  char buf[512];
  ssize_t n;
  lseek(ConsoleFileFd, 0, SEEK_SET);
  while ((n = read(ConsoleFileFd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

PostOutcome Last;

} // namespace

const std::string &BoardDir() {
  if (Dir.empty()) {
    Dir = MakeTempDir("fuzz");
    atexit([] { RemoveTree(Dir); });
    HostDelayHook = [](uint32_t) {};
    HostClockHook = [](HostDateTime *t) { *t = HostDateTime{2026, 12, 22, 10, 30}; };
  }
  return Dir;
}

void LayBoard(const std::string &dir, bool locking, const std::string &text) {
  mkdir(dir.c_str(), 0755);
  FixtureConfig c;
  c.MsgBaseDir = dir;
  c.UseLocking = locking ? 1 : 0;
  WriteBytes(dir + "/CONFIG.RA", ConfigImage(c));
  WriteBytes(dir + "/MESSAGES.RA", BoardsImage({0, 1, 2}));
  FixtureBase base;
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local text\r\n");
  FixtureAddMessage(base, 3, 1, "All", "Sysop", "Echo", std::string(300, 'e'));
  FixtureSaveBase(dir, base);
  WriteText(dir + "/msg.txt", text);
}

void ResetBoard() {
  const std::string &dir = BoardDir();
  RemoveTree(dir);
  LayBoard(dir, true, "Hello\r\nWorld\r\n");
}

PostOutcome RunMain(const std::vector<std::string> &words) {
  const std::string &dir = BoardDir();
  size_t before = ReadBytes(dir + "/msgidx.bbs").size();
  setenv("RA", dir.c_str(), 1);
  // The message file is named relative to the board directory; the fuzzer's
  // own paths are relative to where it started.
  char start[4096];
  if (!getcwd(start, sizeof start) || chdir(dir.c_str()) != 0) FuzzFail("chdir");
  std::vector<char *> argv;
  static char name[] = "dropnote";
  argv.push_back(name);
  for (const std::string &w : words)
    argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  Quiet();
  // Each run starts from the host layer's state at process start: what an
  // earlier run that ended part-way left open is closed by the layer itself.
  HostReset();
  ExitCode = HostEndRun(DropnoteMain(static_cast<int>(words.size()) + 1, argv.data()));
  Loud();
  if (chdir(start) != 0) FuzzFail("chdir back");
  HostReset();
  size_t after = ReadBytes(dir + "/msgidx.bbs").size();
  // A list of boards stores a message each.
  Last = PostOutcome{ExitCode, after / 3 > before / 3 && after % 3 == 0};
  return Last;
}

// The base is inspected from where the post ran, the board directory: a
// relative lock directory in the configuration names the same file for
// both.
bool BaseConsistent() {
  static int nullFd = open("/dev/null", O_WRONLY);
  dup2(nullFd, 1);
  char start[4096];
  if (!getcwd(start, sizeof start) || chdir(BoardDir().c_str()) != 0) FuzzFail("chdir");
  bool consistent = InspectBase(BoardDir().c_str(), false) == InspectConsistent;
  if (chdir(start) != 0) FuzzFail("chdir back");
  return consistent;
}

int RunRepair() {
  static int nullFd = open("/dev/null", O_WRONLY);
  dup2(nullFd, 1);
  char start[4096];
  if (!getcwd(start, sizeof start) || chdir(BoardDir().c_str()) != 0) FuzzFail("chdir");
  HostReset();
  int outcome = RepairBase(BoardDir().c_str());
  HostReset();
  if (chdir(start) != 0) FuzzFail("chdir back");
  return outcome;
}

std::vector<Bytes> BaseBytes() {
  std::vector<Bytes> files;
  for (const char *name : {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs",
                           "netmail.bbs", "echomail.bbs"})
    files.push_back(ReadBytes(BoardDir() + "/" + name));
  return files;
}

void FuzzFail(const char *what) {
  std::string console = ConsoleFileFd >= 0 ? ConsoleText() : "";
  if (ConsoleFd >= 0) dup2(ConsoleFd, 1);
  Loud();
  // One line, so that a log kept only by its "invariant" lines still says
  // how the last run ended; the console's line ends are shown as "|".
  for (char &c : console)
    if (c == '\n' || c == '\r') c = '|';
  fprintf(stderr,
          "invariant broken: %s; last run: exit code %d, index grew by one: %s, console and "
          "standard error: \"%s\"\n",
          what, Last.Code, Last.Stored ? "yes" : "no", console.c_str());
  abort();
}
