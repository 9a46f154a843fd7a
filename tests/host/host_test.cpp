// The host layer's DOS rules on a POSIX file system.
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/host.h"
#include "support/support.h"

namespace {

// With the default record size of 1, seeks and counts are in bytes; a test that passes another
// size works in records.
Result OpenRw(HostFile *f, const std::string &path, uint32_t rec = 1) {
  return HostOpenFile(f, path.c_str(), rec, HostReadWrite);
}

// Two of the three files differ only in case, so this needs a file system that tells case apart;
// elsewhere the second write would replace the first and the count of three would fail.
TEST(HostPaths, NamesMatchWhateverTheirCaseAndExactSpellingWins) {
  TempDir d("host");
  mkdir((d / "MsgBase").c_str(), 0755);
  WriteText(d / "MsgBase/MSGINFO.BBS", "upper");
  WriteText(d / "MsgBase/both.txt", "lower");
  WriteText(d / "MsgBase/BOTH.TXT", "upper");
  struct Case {
    std::string Path;
    std::string Content;
  } cases[] = {
      {d.Path + "/msgbase/msginfo.bbs", "upper"},
      {d.Path + "\\MSGBASE\\MsgInfo.Bbs", "upper"},
      {d.Path + "/MsgBase/both.txt", "lower"},
      {d.Path + "/MsgBase/BOTH.TXT", "upper"},
  };
  for (const Case &c : cases) {
    HostFile f;
    ASSERT_EQ(CodeOf(OpenRw(&f, c.Path)), 0) << c.Path;
    char buf[16] = {};
    uint64_t got;
    EXPECT_EQ(CodeOf(HostRead(&f, buf, 5, &got)), 0);
    EXPECT_EQ(std::string(buf, got), c.Content) << c.Path;
    EXPECT_EQ(CodeOf(HostClose(&f)), 0);
  }
  EXPECT_EQ(TakeSnapshot(d / "MsgBase").size(), 3u) << "no file was added";
}

TEST(HostPaths, OpenErrorsAreDosErrorNumbers) {
  TempDir d("host");
  WriteText(d / "file", "x");
  WriteText(d / "readonly", "x");
  chmod((d / "readonly").c_str(), 0444);
  mkdir((d / "dir").c_str(), 0755);
  mkfifo((d / "fifo").c_str(), 0644); // no writer: an open that waited would hang
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // A socket address holds only a short path and snprintf cuts a longer one, so the temporary
  // directory's path must be short for the socket to appear where the cases look for it.
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (d / "socket").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // A missing last name is a file not found, but a missing directory, a plain file used as a
  // directory or a drive without a mapping is a path not found. The access matters as well: a
  // device is refused for reading and writing yet accepted read-only, whereas a directory or a
  // socket is refused both ways.
  struct Case {
    std::string Path;
    HostAccess Access;
    DosCode Expected;
  } cases[] = {
      {d / "missing", HostReadWrite, DosFileNotFound},
      {d / "nodir/file", HostReadWrite, DosPathNotFound},
      {d / "file/below", HostReadWrite, DosPathNotFound},
      {d / "dir", HostReadWrite, DosAccessDenied},
      {d / "dir", HostReadOnly, DosAccessDenied},
      {d / "readonly", HostReadWrite, DosAccessDenied},
      {d / "readonly", HostReadOnly, 0},
      {d / "fifo", HostReadWrite, DosAccessDenied},
      {d / "socket", HostReadWrite, DosAccessDenied},
      {d / "socket", HostReadOnly, DosAccessDenied},
      {"/dev/null", HostReadWrite, DosAccessDenied},
      {"/dev/null", HostReadOnly, 0},
      {"Q:\\file", HostReadWrite, DosPathNotFound},
  };
  for (const Case &c : cases) {
    HostFile f;
    EXPECT_EQ(CodeOf(HostOpenFile(&f, c.Path.c_str(), 1, c.Access)), c.Expected) << c.Path;
    if (!c.Expected) HostClose(&f);
  }
  close(sock);
}

TEST(HostPaths, DriveLettersResolveThroughTheirMapping) {
  TempDir d("host");
  mkdir((d / "BBS").c_str(), 0755);
  WriteText(d / "BBS/CONFIG.RA", "cfg");
  setenv("DROPNOTE_DRIVE_C", d.Path.c_str(), 1);
  WriteText(d / "rootfile", "r");
  // Either slash works, the drive letter may be in either case, and a name straight after the
  // colon is looked up in the mapped directory itself.
  for (const char *path : {"C:\\BBS\\CONFIG.RA", "c:\\bbs\\config.ra", "C:/bbs/Config.Ra",
                           "C:\\ROOTFILE", "c:RootFile"}) {
    HostFile f;
    EXPECT_EQ(CodeOf(OpenRw(&f, path)), 0) << path;
    HostClose(&f);
  }
  HostFile f;
  EXPECT_EQ(CodeOf(OpenRw(&f, "D:\\BBS\\CONFIG.RA")), DosPathNotFound);
  // The same path opened a moment ago, so its failure now shows that the mapping is looked up at
  // each open and not remembered from the first.
  unsetenv("DROPNOTE_DRIVE_C");
  EXPECT_EQ(CodeOf(OpenRw(&f, "C:\\BBS\\CONFIG.RA")), DosPathNotFound);
}

TEST(HostPaths, CreateUsesTheSpellingGivenInTheDirectoryFound) {
  TempDir d("host");
  mkdir((d / "BASE").c_str(), 0755);
  HostFile f;
  // The directory is matched without regard to case and found as BASE, while the new file keeps
  // the lower case it was asked for.
  ASSERT_EQ(CodeOf(HostCreateFile(&f, (d.Path + "\\base\\msgtxt.bbs").c_str(), 256)), 0);
  HostClose(&f);
  EXPECT_TRUE(FileExists(d / "BASE/msgtxt.bbs"));
  EXPECT_EQ(CodeOf(HostCreateFile(&f, (d.Path + "/nodir/x").c_str(), 1)), DosPathNotFound);
  // An existing file is opened, not emptied.
  WriteText(d / "BASE/keep", "data");
  ASSERT_EQ(CodeOf(HostCreateFile(&f, (d / "BASE/keep").c_str(), 1)), 0);
  HostClose(&f);
  EXPECT_EQ(ReadBytes(d / "BASE/keep").size(), 4u);
}

TEST(HostFiles, RecordsReadWriteAndSize) {
  TempDir d("host");
  HostFile f;
  ASSERT_EQ(CodeOf(HostCreateFile(&f, (d / "recs").c_str(), 4)), 0);
  // The count is in records of 4 bytes, so 8 bytes are written and the trailing "cc" stays out.
  EXPECT_EQ(CodeOf(HostWrite(&f, "aaaabbbbcc", 2)), 0);
  uint64_t n;
  EXPECT_EQ(CodeOf(HostFileRecords(&f, &n)), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(CodeOf(HostSeek(&f, 1)), 0);
  char buf[12] = {};
  uint64_t got;
  // From record 1, at byte 4, only 4 of the 8 bytes asked for are left. The short read still
  // delivers them, and the amount returned is in bytes, not records.
  EXPECT_EQ(CodeOf(HostRead(&f, buf, 2, &got)), DosShortRead) << "one record of two";
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "bbbb");
  // Record 3 starts at byte 12, past the end at byte 8. The write there leaves bytes 8 to 11 as
  // zeros and makes the file 16 bytes, or 4 records.
  EXPECT_EQ(CodeOf(HostSeek(&f, 3)), 0);
  EXPECT_EQ(CodeOf(HostWrite(&f, "xyzw", 1)), 0);
  EXPECT_EQ(CodeOf(HostFileRecords(&f, &n)), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(CodeOf(HostClose(&f)), 0);
  EXPECT_EQ(CodeOf(HostClose(&f)), DosFileNotOpen);
  EXPECT_EQ(CodeOf(HostRead(&f, buf, 1, &got)), DosFileNotOpen);
  Bytes all = ReadBytes(d / "recs");
  // The length 16 is given because the text holds zero bytes, at the first of which a plain
  // literal would end.
  EXPECT_EQ(std::string(all.begin(), all.end()), std::string("aaaabbbb\0\0\0\0xyzw", 16));
}

TEST(HostFiles, AWritePastTheFileSizeLimitIsAShortWrite) {
  TempDir d("host");
  std::string path = d / "f";
  // The limit is set in a forked child, since it would otherwise hold for the later tests of this
  // process too.
  RunResult r = RunForked([&] {
    HostStartup();
    // Four of the eight bytes fit. A write that starts at the limit also raises SIGXFSZ, whose
    // default action ends the process, so the child can report its result only if that signal is
    // not left at its default.
    struct rlimit limit = {4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    HostFile f;
    if (HostCreateFile(&f, path.c_str(), 1)) return 2;
    return ResultIs(HostWrite(&f, "abcdefgh", 8), DosShortWrite) ? 0 : 1;
  });
  EXPECT_EQ(r.Code, 0);
}

TEST(HostLocks, ARegionLockExcludesOtherProcessesAndSurvivesOtherCloses) {
  TempDir d("host");
  WriteText(d / "MSGINFO.BBS", std::string(406, '\0'));
  HostFile lock;
  ASSERT_EQ(CodeOf(OpenRw(&lock, d / "MSGINFO.BBS")), 0);
  // Byte 407 lies past the end of this 406-byte file; a POSIX lock may cover bytes that do not
  // exist, and it does not lengthen the file.
  ASSERT_EQ(CodeOf(HostLockRegion(&lock, 407, 1)), 0);
  // The message base opens and closes the same file while the lock is held.
  HostFile other;
  // POSIX drops a process's locks on a file when the process closes any descriptor of that file.
  // This open and close would therefore lose the lock on byte 407 unless the host layer prevents
  // it.
  ASSERT_EQ(CodeOf(OpenRw(&other, d / "msginfo.bbs")), 0);
  ASSERT_EQ(CodeOf(HostClose(&other)), 0);
  // Another process, with the host's ordinary byte-range locks.
  EXPECT_TRUE(LockedForOthers(d / "MSGINFO.BBS", 407, 1));
  EXPECT_FALSE(LockedForOthers(d / "MSGINFO.BBS", 0, 406));
  EXPECT_EQ(CodeOf(HostUnlockRegion(&lock, 407, 1)), 0);
  EXPECT_FALSE(LockedForOthers(d / "MSGINFO.BBS", 407, 1));
  HostClose(&lock);
}

TEST(HostLocks, ThisProcesssOwnLockDoesNotStandInItsWay) {
  TempDir d("host");
  // The file is longer than in the test above, so that byte 407 lies inside the range that is
  // read.
  WriteText(d / "MSGINFO.BBS", std::string(1000, 'x'));
  HostFile lock, other;
  ASSERT_EQ(CodeOf(OpenRw(&lock, d / "MSGINFO.BBS")), 0);
  ASSERT_EQ(CodeOf(HostLockRegion(&lock, 407, 1)), 0);
  ASSERT_EQ(CodeOf(OpenRw(&other, d / "msginfo.bbs")), 0);
  char buf[1000];
  uint64_t got;
  EXPECT_EQ(CodeOf(HostRead(&other, buf, 1000, &got)), 0) << "the range holds our own byte 407";
  // Another program's lock, held when a file is first read, still counts.
  int holder = HoldPosixLock(d / "MSGINFO.BBS", 900, 10, 10000);
  HostFile third;
  ASSERT_EQ(CodeOf(OpenRw(&third, d / "msginfo.bbs")), 0);
  // Bytes 0 to 999 overlap the holder's region, 900 to 909; the 900 bytes read next end at 899,
  // just before it.
  EXPECT_EQ(CodeOf(HostRead(&third, buf, 1000, &got)), DosLockViolation)
      << "another's lock still counts";
  EXPECT_EQ(CodeOf(HostSeek(&third, 0)), 0);
  EXPECT_EQ(CodeOf(HostRead(&third, buf, 900, &got)), 0) << "but only over its region";
  // The kernel frees a process's locks when it ends, and the wait makes sure that it has ended
  // before the test goes on.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(CodeOf(HostUnlockRegion(&lock, 407, 1)), 0);
  HostClose(&third);
  HostClose(&other);
  HostClose(&lock);
}

// A process that runs the program many times starts each run afresh: what a
// run left open is closed, its locks with it, and its own regions forgotten.
TEST(HostReset, ClosesWhatARunLeftOpenAndFreesItsLocks) {
  TempDir d("host");
  WriteText(d / "MSGINFO.BBS", std::string(406, '\0'));
  HostFile lock;
  ASSERT_EQ(CodeOf(OpenRw(&lock, d / "MSGINFO.BBS")), 0);
  ASSERT_EQ(CodeOf(HostLockRegion(&lock, 407, 1)), 0);
  // The number is kept so that the descriptor can be asked about after the reset.
  int fd = lock.Fd;
  HostReset();
  // This comes before anything else is opened, because a new open could be given the same number
  // and make the old descriptor look alive.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_FALSE(LockedForOthers(d / "MSGINFO.BBS", 407, 1));
  // Regions that a run left behind no longer count as this process's own:
  // a lock held elsewhere on one of them refuses a read again.
  HostFile again;
  ASSERT_EQ(CodeOf(OpenRw(&again, d / "MSGINFO.BBS")), 0);
  // Bytes 400 to 409 include 407, the region this process held before the reset. Were it still
  // counted as its own, the read below would not be refused.
  int holder = HoldPosixLock(d / "MSGINFO.BBS", 400, 10, 10000);
  char buf[406];
  uint64_t got;
  EXPECT_EQ(CodeOf(HostSeek(&again, 407)), 0);
  // The file ends before byte 407, so the answer also shows that a lock is reported ahead of the
  // end of the file.
  EXPECT_EQ(CodeOf(HostRead(&again, buf, 1, &got)), DosLockViolation);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  HostClose(&again);
}

TEST(HostReset, FullTablesStopTheProgramInsteadOfDroppingEntries) {
  TempDir d("host");
  WriteText(d / "f", "x");
  std::string path = d / "f";
  // Each table is filled in a child of its own, which leaves this process's tables as they were.
  // The loops try 100 entries, and a child that returned 0 would mean that its table never filled
  // up.
  RunResult regions = RunForked([&] {
    HostFile f;
    if (HostOpenFile(&f, path.c_str(), 1, HostReadWrite)) return 2;
    for (uint32_t i = 0; i < 100; ++i)
      if (Result r = HostLockRegion(&f, i, 1)) return ResultOutcome(r);
    return 0;
  });
  EXPECT_EQ(regions.Code, 31);
  EXPECT_EQ(regions.Output, "Runtime error 031 at 0006:0001.\n");
  // The stop code is 31 for both tables; only the location, 0006:0001 or 0006:0002, tells which
  // one was full.
  RunResult handlers = RunForked([] {
    for (int i = 0; i < 100; ++i)
      if (Result r = HostAddExitHandler([] {})) return ResultOutcome(r);
    return 0;
  });
  EXPECT_EQ(handlers.Code, 31);
  EXPECT_EQ(Lines(handlers.Output).back(), "Runtime error 031 at 0006:0002.");
}

TEST(HostLocks, ARegionLockedElsewhereCannotBeReadOrWritten) {
  TempDir d("host");
  WriteText(d / "data", std::string(1000, 'x'));
  int holder = HoldPosixLock(d / "data", 100, 50, 10000);
  HostFile f;
  // With records of 50 bytes, the locked bytes 100 to 149 are exactly record 2, so records 0, 1
  // and 3 stay free.
  ASSERT_EQ(CodeOf(OpenRw(&f, d / "data", 50)), 0);
  char buf[100];
  uint64_t got;
  EXPECT_EQ(CodeOf(HostRead(&f, buf, 2, &got)), 0) << "bytes 0 to 99 are free";
  EXPECT_EQ(CodeOf(HostRead(&f, buf, 1, &got)), DosLockViolation);
  // The position is set anew before each further transfer, so the test does not depend on where a
  // refused one leaves it.
  EXPECT_EQ(CodeOf(HostSeek(&f, 2)), 0);
  EXPECT_EQ(CodeOf(HostWrite(&f, buf, 1)), DosLockViolation);
  EXPECT_EQ(CodeOf(HostSeek(&f, 3)), 0);
  EXPECT_EQ(CodeOf(HostWrite(&f, buf, 1)), 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(CodeOf(HostSeek(&f, 2)), 0);
  EXPECT_EQ(CodeOf(HostRead(&f, buf, 1, &got)), 0);
  HostClose(&f);
}

TEST(HostStop, TheEndOfARunRunsTheExitHandlersThenPrintsTheStopsLine) {
  // The handler is added in the child, so it does not run when the test program itself ends. Its
  // text has no line end, yet the stop's line must start on a line of its own.
  RunResult r = RunForked([] {
    HostAddExitHandler([] { HostWriteText("handler ran"); });
    return Stopped(HostFailed(HostOpOpen, DosFileNotFound, 0, "f"), StopBoardTableOpen);
  });
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.Output, "handler ran\nRuntime error 002 at 0004:0001.\n");
  r = RunForked([] { return OutOfMemory("a buffer", StopHeapMemory); });
  EXPECT_EQ(r.Code, 203);
  EXPECT_EQ(r.Output, "Runtime error 203 at 0005:0001.\n");
  // A plain number returned by the run becomes the exit code as it is, with nothing printed.
  r = RunForked([] { return 1; });
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Output, "") << "an exit code is no stop";
}

// A stop is a result apart from every DOS number and the program's own
// codes, it carries its code and location whatever they are, and a stop
// made again of a stop keeps where it came from.
TEST(HostStop, AStopCarriesItsCodeAndLocationUpAsOneResult) {
  for (uint32_t location : StopLocations)
    for (DosCode code : {2, 31, 100, 203, 255}) {
      Result stop = Stopped(HostFailed(HostOpRead, code, 5, "C:\\BBS\\X"), location);
      ASSERT_TRUE(ResultIsStop(stop));
      EXPECT_EQ(ResultStopCode(stop), code);
      EXPECT_EQ(ResultStopLocation(stop), location);
      EXPECT_STREQ(ResultFacts(stop).File, "C:\\BBS\\X") << "what failed is kept";
      EXPECT_EQ(ResultFacts(stop).Errno, 5);
      // Callers may pass a result up through several such calls; the innermost location wins, as
      // that is where the failure arose.
      Result again = Stopped(stop, StopBoardTableOpen);
      EXPECT_EQ(ResultStopLocation(again), location) << "a stop keeps its first place";
      EXPECT_EQ(ResultStopCode(again), code);
    }
  // These include numbers that also serve as stop codes, such as 2 and 203: the kind of the
  // result, not its number, makes it a stop.
  for (DosCode value : {1, 2, 33, 203, 255})
    EXPECT_FALSE(ResultIsStop(HostFailed(HostOpRead, value, 0, "x"))) << value;
  for (Refusal rule : {ResultNotFound, ResultTornBase, ResultNoConverter})
    EXPECT_FALSE(ResultIsStop(Refused(rule))) << rule;
  EXPECT_FALSE(ResultIsStop(Result()));
}

TEST(HostSeam, AnyOperationCanBeFailed) {
  TempDir d("host");
  WriteText(d / "f", "abc");
  // Being static, it is read by the hook without a capture, so assigning to it between steps moves
  // the fault to another operation.
  static HostOp failing;
  SeamGuard seam;
  HostFaultHook = [](HostOp op, const char *) -> DosCode { return op == failing ? 29 : 0; };
  HostFile f;
  failing = HostOpOpen;
  EXPECT_EQ(CodeOf(OpenRw(&f, d / "f")), 29);
  // Changed before the file is opened again, so that the open goes through and only the read
  // fails.
  failing = HostOpRead;
  ASSERT_EQ(CodeOf(OpenRw(&f, d / "f")), 0);
  uint64_t got;
  char buf[4];
  EXPECT_EQ(CodeOf(HostRead(&f, buf, 3, &got)), 29);
  failing = HostOpClose;
  EXPECT_EQ(CodeOf(HostClose(&f)), 29);
  EXPECT_EQ(CodeOf(HostClose(&f)), DosFileNotOpen) << "a failed close still releases the file";
}

} // namespace

namespace {

// Compares addresses as integers, since ordering pointers into different blocks is not defined by
// the language. The end is outside: in a block of 64 bytes, offset 63 is within and offset 64 is
// not.
bool Within(const void *p, const void *start, size_t size) {
  auto a = reinterpret_cast<uintptr_t>(p), s = reinterpret_cast<uintptr_t>(start);
  return a >= s && a < s + size;
}

// A block handed out where another was freed shows nothing of what the
// previous holder wrote, and two blocks held at once are apart.
TEST(HostHeap, BlocksAreZeroFilledAndDistinctWhateverWasFreedBefore) {
  struct Case {
    const char *What;
    size_t First, Second;
  } cases[] = {
      {"small blocks", 64, 64},
      {"an index-sized block, then a larger one", 100000, 300000},
      {"a block of no bytes", 0, 16},
  };
  for (const Case &c : cases) {
    // The first round leaves both blocks full of non-zero bytes and frees them; the second may be
    // handed the same memory, where any leftover byte would show.
    for (int round = 0; round < 2; ++round) {
      uint8_t *a = static_cast<uint8_t *>(HostAlloc(c.First));
      uint8_t *b = static_cast<uint8_t *>(HostAlloc(c.Second));
      // A block of no bytes is counted as one byte here, so that it too must have an address of
      // its own. Two ranges overlap only if one starts inside the other, which is why both
      // directions are checked.
      EXPECT_FALSE(Within(b, a, c.First ? c.First : 1)) << c.What;
      EXPECT_FALSE(Within(a, b, c.Second)) << c.What;
      for (size_t i = 0; i < c.First; ++i)
        ASSERT_EQ(a[i], 0) << c.What << ", round " << round << ", byte " << i;
      for (size_t i = 0; i < c.Second; ++i)
        ASSERT_EQ(b[i], 0) << c.What << ", round " << round << ", byte " << i;
      memset(a, 0xA5, c.First);
      memset(b, 0x5A, c.Second);
      HostFree(b);
      HostFree(a);
    }
  }
}

} // namespace
