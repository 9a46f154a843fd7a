#include "fuzz_common.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "inspect/inspect.h"

namespace {

std::string Dir;
jmp_buf Back;
int ExitCode;
int QuietFd = -1, ConsoleFd = -1;

[[noreturn]] void JumpBack(int code) {
  ExitCode = code;
  longjmp(Back, 1);
}

void Quiet() {
  if (QuietFd < 0) {
    ConsoleFd = dup(1);
    QuietFd = open("/dev/null", O_WRONLY);
  }
  dup2(QuietFd, 1);
}

// A run ended part-way may leave files open; nothing of them is needed.
void CloseStrayFiles(int from) {
  for (int fd = from; fd < 256; ++fd)
    if (fd != QuietFd && fd != ConsoleFd) close(fd);
}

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

void ResetBoard() {
  const std::string &dir = BoardDir();
  RemoveTree(dir);
  mkdir(dir.c_str(), 0755);
  FixtureConfig c;
  c.MsgBaseDir = dir;
  c.UseLocking = 1;
  WriteBytes(dir + "/CONFIG.RA", ConfigImage(c));
  WriteBytes(dir + "/MESSAGES.RA", BoardsImage({0, 1, 2}));
  FixtureBase base;
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local text\r\n");
  FixtureAddMessage(base, 3, 1, "All", "Sysop", "Echo", std::string(300, 'e'));
  FixtureSaveBase(dir, base);
  WriteText(dir + "/msg.txt", "Hello\r\nWorld\r\n");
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
  int firstFree = open("/dev/null", O_RDONLY);
  close(firstFree);
  Quiet();
  HostExitHook = JumpBack;
  if (setjmp(Back) == 0) DropnoteMain(static_cast<int>(words.size()) + 1, argv.data());
  HostExitHook = nullptr;
  if (chdir(start) != 0) FuzzFail("chdir back");
  CloseStrayFiles(firstFree);
  HostResetSmallHeap();
  size_t after = ReadBytes(dir + "/msgidx.bbs").size();
  return PostOutcome{ExitCode, after / 3 == before / 3 + 1};
}

bool BaseConsistent() {
  Quiet();
  return InspectBase(BoardDir().c_str(), false) == InspectConsistent;
}

std::vector<Bytes> BaseFiles() {
  std::vector<Bytes> files;
  for (const char *name : {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs",
                           "netmail.bbs", "echomail.bbs"})
    files.push_back(ReadBytes(BoardDir() + "/" + name));
  return files;
}

void FuzzFail(const char *what) {
  if (ConsoleFd >= 0) dup2(ConsoleFd, 1);
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}
