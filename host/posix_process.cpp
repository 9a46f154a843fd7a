// The process primitives of the POSIX host (the environment, code pages,
// the console, the delay, pages, the end of the process, what a reset
// forgets), the table of all its primitives, and what host.h asks of the
// host directly: start-up, held signals, the command line's form.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <initializer_list>
#include <langinfo.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/posix_private.h"

// A process started with one of its standard descriptors closed would hand
// that number to the first file it opens, and a console line would then be
// written into a file of the base. Each missing one is opened on /dev/null
// before any file is. A write past a file-size limit fails like a full disk
// instead of ending the process part-way through a post.
namespace {

void PosixStartup() {
  // One poll tells which of the three are closed (POLLNVAL), without
  // waiting on any of them.
  struct pollfd std[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  while (poll(std, 3, 0) < 0 && errno == EINTR) {
  }
  for (const struct pollfd &p : std) {
    if (!(p.revents & POLLNVAL)) continue;
    int nul = Posix.Open("/dev/null", O_RDWR | O_NOCTTY, 0);
    if (nul >= 0 && nul != p.fd) {
      Posix.Dup2(nul, p.fd);
      Posix.Close(nul);
    }
  }
  signal(SIGXFSZ, SIG_IGN);
  // A console line written into a closed pipe is lost quietly; the run
  // still ends with its own exit code.
  signal(SIGPIPE, SIG_IGN);
}

// The signals that end a program from outside. Blocked rather than caught:
// one that comes while the base is written stays pending and takes its
// ordinary effect (the process ends by it) as soon as it is unblocked.
sigset_t Stoppers() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaddset(&set, s);
  return set;
}

void PosixHoldSignals() {
  sigset_t set = Stoppers();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void PosixReleaseSignals() {
  sigset_t set = Stoppers();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

const char *PosixManualPointer(bool inspect) {
  return inspect ? "The manual page: man dropnote-inspect (and man dropnote)."
                 : "The manual page: man dropnote (and man dropnote-inspect).";
}

bool PosixSlashHelp() {
  return false;
}

// POSIX names and texts are in no double-byte code page of DOS.
bool PosixLeadByte(uint8_t) {
  return false;
}

// The program takes its argv: there is no tail.
const char *PosixCommandTail(int) {
  return nullptr;
}

const char *PosixGetEnv(const char *name) {
  return Posix.GetEnv(name);
}

// The environment's bytes are the text, as the command line's words are.
const char *PosixGetEnvText(const char *name, int) {
  return PosixGetEnv(name);
}

int PosixDefaultCodePage() {
  return 437;
}

bool PosixOpenDecoder(int codePage, intptr_t *decoder) {
  char name[16];
  snprintf(name, sizeof name, "CP%d", codePage);
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  *decoder = reinterpret_cast<intptr_t>(cd);
  return true;
}

uint32_t PosixDecodeByte(intptr_t decoder, uint8_t b) {
  iconv_t cd = reinterpret_cast<iconv_t>(decoder);
  char in = static_cast<char>(b);
  uint8_t out[8];
  char *ip = &in, *op = reinterpret_cast<char *>(out);
  size_t il = 1, ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == sizeof out - 4;
  return ok ? static_cast<uint32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24)
            : 0xFFFFFFFFu;
}

void PosixCloseDecoder(intptr_t decoder) {
  iconv_close(reinterpret_cast<iconv_t>(decoder));
}

void WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = Posix.Write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// The locale of the environment (LC_ALL, LC_CTYPE, LANG), looked at once;
// the program itself runs in the C locale throughout.
int PosixTerminalCharset() {
  static int charset = -1;
  if (charset >= 0) return charset;
  charset = 0;
  if (setlocale(LC_CTYPE, "")) {
    const char *set = nl_langinfo(CODESET);
    if (strcmp(set, "UTF-8") == 0 || strcmp(set, "utf8") == 0)
      charset = HostTerminalUtf8;
    else if (strcmp(set, "ANSI_X3.4-1968") == 0 || strcmp(set, "ASCII") == 0)
      charset = HostTerminalAscii;
    setlocale(LC_CTYPE, "C");
  }
  return charset;
}

void PosixConsole(const char *p, size_t n) {
  WriteAll(1, p, n);
}

void PosixErrorConsole(const char *p, size_t n) {
  WriteAll(2, p, n);
}

// O_APPEND: the host puts each write at the end as it is then, so whole
// lines of programs that append at once stay whole.
DosCode PosixAppend(const char *path, const char *p, size_t n, HostOp *op, int *err) {
  int fd = Posix.Open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  *op = fd < 0 ? HostOpOpen : HostOpWrite;
  if (fd < 0) return Failed(err, HostOpOpen);
  ssize_t w;
  while ((w = Posix.Write(fd, p, n)) < 0 && errno == EINTR) {
  }
  DosCode r = w < 0 ? Failed(err, HostOpWrite) : static_cast<size_t>(w) < n ? DosShortWrite : 0;
  Posix.Close(fd);
  return r;
}

void PosixErrorText(int err, char *out, size_t n) {
  snprintf(out, n, "%s", strerror(err));
}

void PosixNameOf(const char *path, char *out, size_t n) {
  char host[MaxHostPath];
  size_t rootLen;
  if (PosixPathOf(path, host, &rootLen) != 0) {
    snprintf(out, n, "%s", path);
    return;
  }
  snprintf(out, n, "%s", host);
}

void PosixPause(uint32_t ms) {
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A buffer's pages are filled in when it is made, which is cheaper than
// taking each page on first use. One of 2 MiB or more (the text of a long
// message, and its records) asks for huge pages, where the host gives them
// on request: filling in and giving back 2 MiB at a time costs a fraction
// of doing it 4 KiB at a time, and an 8 MB body is read and cut into its
// records in half the time.
constexpr size_t HugePageBytes = 2 << 20;

void *PosixNewPages(size_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
  if (size >= HugePageBytes) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, size, MADV_HUGEPAGE);
    madvise(p, size, MADV_POPULATE_WRITE); // where refused, pages come on first use
    return p;
  }
#endif
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PosixFreePages(void *p, size_t size) {
  munmap(p, size);
}

[[noreturn]] void PosixExit(int code) {
  exit(code);
}

void PosixForget() {
  PosixReleaseSignals();
  DropListing();
}

} // namespace

const HostPrimitives HostNativePrimitives = {
    .Startup = PosixStartup,
    .HoldSignals = PosixHoldSignals,
    .ReleaseSignals = PosixReleaseSignals,
    .LeadByte = PosixLeadByte,
    .CommandTail = PosixCommandTail,
    .ManualPointer = PosixManualPointer,
    .SlashHelp = PosixSlashHelp,
    .Open = PosixOpen,
    .OpenInput = PosixOpenInput,
    .Seek = PosixSeek,
    .Read = PosixRead,
    .Write = PosixWrite,
    .Length = PosixLength,
    .Cut = PosixCut,
    .Sync = PosixSync,
    .SyncDirectory = PosixSyncDirectory,
    .Lock = PosixLock,
    .LockedByOthers = PosixLockedByOthers,
    .PastHolder = true, // an OFD lock is not reported to the open that holds it
    .Close = PosixClose,
    .Remove = PosixRemove,
    .Rename = PosixRename,
    .ShareAs = PosixShareAs,
    .DirectoryOpenerThan = PosixDirectoryOpenerThan,
    .FindTwins = PosixFindTwins,
    .GetEnv = PosixGetEnv,
    .GetEnvText = PosixGetEnvText,
    .DefaultCodePage = PosixDefaultCodePage,
    .OpenDecoder = PosixOpenDecoder,
    .DecodeByte = PosixDecodeByte,
    .CloseDecoder = PosixCloseDecoder,
    .TerminalCharset = PosixTerminalCharset,
    .Clock = PosixClock,
    .Console = PosixConsole,
    .ErrorConsole = PosixErrorConsole,
    .Append = PosixAppend,
    .ErrorText = PosixErrorText,
    .NameOf = PosixNameOf,
    .LineEnd = "\n",
    .Pause = PosixPause,
    .NewPages = PosixNewPages,
    .FreePages = PosixFreePages,
    .Exit = PosixExit,
    .Forget = PosixForget,
};

HostPrimitives Host = HostNativePrimitives;
