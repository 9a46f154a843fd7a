// The core of the host layer over a table of primitives that a test makes:
// the answers a host rarely gives (reads and writes of a few bytes, a write
// that takes nothing, a refused lock, a directory or a device where a file
// belongs) show what the core does with them, the same on every host.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "host/host_private.h"
#include "support/support.h"

namespace {

// The files of the fake host, by handle, and what it was asked.
struct FakeFile {
  std::string Data;
  HostOpened Kind;
};
std::map<intptr_t, FakeFile> Files;
intptr_t NextFd = 100;
HostOpened NextKind;
size_t Most = 0; // the most bytes one read or write moves; 0 for all
int Closes = 0, Probes = 0;
intptr_t LastProbeFd = 0;
DosCode LockAnswer = 0;

DosCode FakeOpen(const char *path, HostAccess, bool, HostOpened *out, int *) {
  intptr_t fd = NextFd++;
  FakeFile &f = Files[fd];
  f.Kind = NextKind;
  f.Kind.Fd = fd;
  f.Kind.Ino = static_cast<uint64_t>(fd);
  f.Kind.Length = f.Data.size();
  *out = f.Kind;
  snprintf(out->Spelled, sizeof out->Spelled, "%s", path);
  return 0;
}

DosCode FakeSeek(intptr_t, uint64_t, HostOp, int *) {
  return 0;
}

size_t Part(size_t n) {
  return Most && n > Most ? Most : n;
}

DosCode FakeRead(intptr_t fd, bool, uint64_t pos, void *buf, size_t n, size_t *done, int *) {
  const std::string &d = Files[fd].Data;
  size_t left = pos < d.size() ? d.size() - static_cast<size_t>(pos) : 0;
  *done = Part(n < left ? n : left);
  memcpy(buf, d.data() + pos, *done);
  return 0;
}

DosCode FakeWrite(intptr_t fd, bool, uint64_t pos, const void *buf, size_t n, size_t *done, int *) {
  std::string &d = Files[fd].Data;
  *done = Part(n);
  if (d.size() < pos + *done) d.resize(static_cast<size_t>(pos) + *done);
  memcpy(&d[static_cast<size_t>(pos)], buf, *done);
  return 0;
}

DosCode FakeLength(intptr_t fd, uint64_t *bytes, int *) {
  *bytes = Files[fd].Data.size();
  return 0;
}

DosCode FakeLock(intptr_t, HostLockKind, uint64_t, uint64_t, int *err) {
  *err = 77;
  return LockAnswer;
}

bool FakeLockedByOthers(intptr_t fd, uint64_t, uint64_t) {
  ++Probes;
  LastProbeFd = fd;
  return false;
}

DosCode FakeClose(intptr_t fd, int *) {
  ++Closes;
  Files.erase(fd);
  return 0;
}

class HostCore : public ::testing::Test {
protected:
  SeamGuard Seam;
  HostPrimitives Saved = Host;
  void SetUp() override {
    Files.clear();
    NextKind = HostOpened{0, false, true, false, 1, 1, 0, 0, {}};
    Most = 0;
    Closes = Probes = 0;
    LockAnswer = 0;
    Host.Open = FakeOpen;
    Host.Seek = FakeSeek;
    Host.Read = FakeRead;
    Host.Write = FakeWrite;
    Host.Length = FakeLength;
    Host.Lock = FakeLock;
    Host.LockedByOthers = FakeLockedByOthers;
    Host.PastHolder = true;
    Host.Close = FakeClose;
  }
  void TearDown() override {
    CloseOpenFiles();
    Host = Saved;
  }
  HostFile Open(const std::string &data, const char *name = "C:\\BBS\\MSGTXT.BBS",
                uint32_t recSize = 1) {
    Files[NextFd].Data = data;
    HostFile f;
    EXPECT_EQ(CodeOf(HostOpenFile(&f, name, recSize, HostReadWrite)), 0);
    return f;
  }
};

// A host that moves a few bytes per call (a network file system) is read
// and written on until the transfer is whole; a read ends at the length
// seen, and past it at the first empty answer.
TEST_F(HostCore, TransfersGoOnUntilWholeWhateverTheHostMovesPerCall) {
  for (size_t most : {size_t{0}, size_t{1}, size_t{3}, size_t{256}}) {
    Most = most;
    HostFile f = Open(std::string(1000, 'a'), "x", 10);
    char buf[1024];
    uint64_t got;
    EXPECT_EQ(CodeOf(HostRead(&f, buf, 100, &got)), 0) << most;
    EXPECT_EQ(got, 1000u) << most;
    EXPECT_EQ(CodeOf(HostRead(&f, buf, 1, &got)), DosShortRead) << most;
    EXPECT_EQ(CodeOf(HostSeek(&f, 50)), 0);
    EXPECT_EQ(CodeOf(HostWrite(&f, std::string(30, 'b').data(), 3)), 0) << most;
    EXPECT_EQ(Files[f.Fd].Data,
              std::string(500, 'a') + std::string(30, 'b') + std::string(470, 'a'));
    uint64_t bytes;
    EXPECT_EQ(CodeOf(HostFileBytes(&f, &bytes)), 0);
    EXPECT_EQ(bytes, 1000u) << "the length seen at the open is answered first";
    HostClose(&f);
  }
}

// A failure is a value that says what failed: the operation, the file as
// the host names it and the host's own error number; a run-time stop made
// of it keeps all three, so the program's entry can tell them.
TEST_F(HostCore, AFailureCarriesItsOperationFileAndErrorUpThroughAStop) {
  Host.Read = [](intptr_t, bool, uint64_t, void *, size_t, size_t *done, int *err) -> DosCode {
    *done = 0;
    *err = 5;
    return DosReadFault;
  };
  Host.Write = [](intptr_t, bool, uint64_t, const void *, size_t, size_t *done,
                  int *err) -> DosCode {
    *done = 0;
    *err = 28;
    return DosShortWrite;
  };
  Host.Length = [](intptr_t, uint64_t *, int *err) -> DosCode {
    *err = 13;
    return DosAccessDenied;
  };
  LockAnswer = DosLockViolation; // FakeLock's error is 77
  struct Case {
    const char *What;
    Result (*Run)(HostFile *f);
    DosCode Code;
    HostOp Op;
    int Errno;
  } cases[] = {
      {"a read",
       [](HostFile *f) {
         char b[4];
         uint64_t got;
         return HostRead(f, b, 4, &got);
       },
       DosReadFault, HostOpRead, 5},
      {"a write", [](HostFile *f) { return HostWrite(f, "abcd", 4); }, DosShortWrite, HostOpWrite,
       28},
      {"a length asked afresh",
       [](HostFile *f) {
         uint64_t n;
         HostFileBytes(f, &n); // the length seen at the open, no call
         return HostFileBytes(f, &n);
       },
       DosAccessDenied, HostOpSize, 13},
      {"a lock", [](HostFile *f) { return HostLockRegion(f, 407, 1); }, DosLockViolation,
       HostOpLock, 77},
      {"a file already closed",
       [](HostFile *f) {
         HostClose(f);
         return HostSeek(f, 1);
       },
       DosFileNotOpen, HostOpSeek, 0},
  };
  for (const Case &c : cases) {
    HostFile f = Open("", "C:\\BBS\\MSGHDR.BBS");
    Result r = c.Run(&f);
    EXPECT_EQ(ResultFacts(r).Code, c.Code) << c.What;
    EXPECT_EQ(ResultFacts(r).Op, c.Op) << c.What;
    EXPECT_EQ(ResultFacts(r).Errno, c.Errno) << c.What;
    EXPECT_STREQ(ResultFacts(r).File, "C:\\BBS\\MSGHDR.BBS") << c.What;
    EXPECT_EQ(ResultKindOf(r), ResultDosError) << c.What;
    Result stop = Stopped(r, StopInfoRead);
    EXPECT_EQ(ResultKindOf(stop), ResultRunTimeStop) << c.What;
    EXPECT_EQ(ResultStopCode(stop), c.Code & 0xFF) << c.What;
    EXPECT_EQ(ResultStopLocation(stop), StopInfoRead) << c.What;
    EXPECT_EQ(ResultFacts(stop).Op, c.Op) << c.What;
    EXPECT_EQ(ResultFacts(stop).Errno, c.Errno) << c.What;
    EXPECT_STREQ(ResultFacts(stop).File, ResultFacts(r).File) << c.What;
    if (f.IsOpen) HostClose(&f);
  }
  // A code alone is a result that names nothing; a refusal is no failure
  // of the host.
  Result rule = Refused(ResultIndexFull);
  EXPECT_EQ(ResultFacts(rule).Op, HostOpCount);
  EXPECT_STREQ(ResultFacts(rule).File, "");
  EXPECT_EQ(ResultKindOf(rule), ResultRefusal);
  EXPECT_EQ(ResultKindOf(Result()), ResultWentThrough);
}

// An open that fails names the file as the host would have opened it, its
// end kept when the name is longer than a failure holds.
TEST_F(HostCore, AFailedOpenNamesTheFileItsEndKeptWhenLong) {
  Host.Open = [](const char *, HostAccess, bool, HostOpened *, int *err) -> DosCode {
    *err = 2;
    return DosFileNotFound;
  };
  HostFile f;
  Result r = HostOpenFile(&f, "C:\\BBS\\CONFIG.RA", 1, HostReadRecords);
  EXPECT_EQ(ResultFacts(r).Code, DosFileNotFound);
  EXPECT_EQ(ResultFacts(r).Op, HostOpOpen);
  EXPECT_EQ(ResultFacts(r).Errno, 2);
  char named[HostPathBytes];
  HostNameOf("C:\\BBS\\CONFIG.RA", named, sizeof named);
  EXPECT_STREQ(ResultFacts(r).File, named);
  std::string deep = "D/" + std::string(2000, 'd') + "/MSGINFO.BBS";
  r = HostCreateFile(&f, deep.c_str(), 1);
  EXPECT_EQ(ResultFacts(r).Op, HostOpCreate);
  std::string told = ResultFacts(r).File;
  EXPECT_EQ(told.size(), FailedFileBytes - 1);
  EXPECT_EQ(told.substr(0, 3), "...");
  EXPECT_EQ(told.substr(told.size() - 12), "/MSGINFO.BBS");
}

TEST_F(HostCore, AWriteTheHostTakesNothingOfIsAShortWrite) {
  HostFile f = Open("");
  Host.Write = [](intptr_t, bool, uint64_t, const void *, size_t, size_t *done, int *) -> DosCode {
    *done = 0;
    return 0;
  };
  EXPECT_EQ(CodeOf(HostWrite(&f, "abc", 3)), DosShortWrite);
  HostClose(&f);
}

// What is not a regular file, or is read-only, is refused for a record
// file, and its handle given back; a directory is never a file.
TEST_F(HostCore, AnOpenOfWhatIsNoRecordFileIsRefusedAndItsHandleClosed) {
  struct Case {
    const char *What;
    bool Directory, Regular, ReadOnly;
    HostAccess Access;
    DosCode Expected;
  } cases[] = {
      {"a regular file", false, true, false, HostReadWrite, 0},
      {"a directory", true, false, false, HostReadOnly, DosAccessDenied},
      {"a device, read and written", false, false, false, HostReadWrite, DosAccessDenied},
      {"a device, its records read", false, false, false, HostReadRecords, DosAccessDenied},
      {"a pipe as the message text", false, false, false, HostReadOnly, 0},
      {"a read-only file, written", false, true, true, HostReadWrite, DosAccessDenied},
      {"a read-only file, read", false, true, true, HostReadRecords, 0},
  };
  for (const Case &c : cases) {
    NextKind.Directory = c.Directory;
    NextKind.Regular = c.Regular;
    NextKind.ReadOnly = c.ReadOnly;
    Closes = 0;
    HostFile f;
    EXPECT_EQ(CodeOf(HostOpenFile(&f, "D:\\BBS\\msgtxt.bbs", 1, c.Access)), c.Expected) << c.What;
    EXPECT_EQ(f.IsOpen, !c.Expected) << c.What;
    EXPECT_EQ(Closes, !c.Expected ? 0 : 1) << c.What;
    if (f.IsOpen) {
      EXPECT_STREQ(f.Name, "msgtxt.bbs") << c.What;
      HostClose(&f);
    }
  }
}

TEST_F(HostCore, PastTheTableOfOpenFilesAnOpenIsTooManyFiles) {
  HostFile files[33];
  int opened = 0;
  Result r;
  for (HostFile &f : files) {
    r = HostOpenFile(&f, "f", 1, HostReadWrite);
    if (r) break;
    ++opened;
  }
  EXPECT_EQ(opened, 32);
  EXPECT_EQ(CodeOf(r), DosTooManyFiles);
  EXPECT_EQ(Files.size(), 32u) << "the refused handle is given back";
  CloseOpenFiles();
  EXPECT_TRUE(Files.empty()) << "every file of the table is closed";
}

// A lock the host refuses is not kept as this process's own; one it takes
// is, and the sharing check of another open of that file then asks through
// the descriptor that holds it.
TEST_F(HostCore, OnlyALockTheHostTookIsKeptAsThisProcesssOwn) {
  HostFile lock = Open(std::string(408, '\0'));
  uint8_t buf[406];
  uint64_t got;
  LockAnswer = DosLockViolation;
  Result refused = HostLockRegion(&lock, 407, 1);
  EXPECT_EQ(CodeOf(refused), DosLockViolation);
  EXPECT_EQ(ResultFacts(refused).Errno, 77) << "the host's own error is kept";
  HostFile before = Open(std::string(406, '\0'));
  before.Ino = lock.Ino; // another open of the same file
  EXPECT_EQ(CodeOf(HostRead(&before, buf, 406, &got)), 0);
  EXPECT_EQ(LastProbeFd, before.Fd) << "no region held: asked through its own open";
  LockAnswer = 0;
  EXPECT_EQ(CodeOf(HostLockRegion(&lock, 407, 1)), 0);
  HostFile after = Open(std::string(406, '\0'));
  after.Ino = lock.Ino;
  EXPECT_EQ(CodeOf(HostRead(&after, buf, 406, &got)), 0);
  EXPECT_EQ(LastProbeFd, lock.Fd) << "asked through the holder of the region";
  EXPECT_EQ(CodeOf(HostUnlockRegion(&lock, 407, 1)), 0);
  HostFile last = Open(std::string(406, '\0'));
  last.Ino = lock.Ino;
  EXPECT_EQ(CodeOf(HostRead(&last, buf, 406, &got)), 0);
  EXPECT_EQ(LastProbeFd, last.Fd) << "the region given back is no longer this process's";
  for (HostFile *f : {&last, &after, &before, &lock})
    HostClose(f);
}

} // namespace
