// What the host answers rarely, made to happen through the backend's table
// of system calls: error numbers, interrupted calls, a zero-length write, a
// lock refused with EACCES, a kernel without open-file-description locks,
// a listing that fails.
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "host/host.h"
#include "host/posix_calls.h"
#include "support/support.h"

namespace {

int FailWith; // the errno a replaced call fails with
int Calls;    // how often it was called

TEST(PosixCalls, HostErrorsBecomeDosErrorNumbers) {
  TempDir d("calls");
  WriteText(d / "f", "abcd");
  std::string path = d / "f";
  struct Case {
    const char *What;
    int Errno;
    DosCode Open, Read, Write;
  } cases[] = {
      {"EACCES", EACCES, DosAccessDenied, DosAccessDenied, DosAccessDenied},
      {"EROFS", EROFS, DosAccessDenied, DosAccessDenied, DosAccessDenied},
      {"EMFILE", EMFILE, DosTooManyFiles, DosTooManyFiles, DosTooManyFiles},
      {"ENAMETOOLONG", ENAMETOOLONG, DosPathNotFound, DosPathNotFound, DosPathNotFound},
      {"ENXIO", ENXIO, DosAccessDenied, DosGeneralFailure, DosGeneralFailure},
      {"ENOSPC", ENOSPC, DosShortWrite, DosShortWrite, DosShortWrite},
      {"EBADF", EBADF, DosInvalidHandle, DosInvalidHandle, DosInvalidHandle},
      {"EIO", EIO, DosGeneralFailure, DosReadFault, DosWriteFault},
  };
  SeamGuard guard;
  for (const Case &c : cases) {
    FailWith = c.Errno;
    HostFile f;
    Posix.Open = [](const char *, int, mode_t) -> int {
      errno = FailWith;
      return -1;
    };
    Result opened = HostOpenFile(&f, path.c_str(), 1, HostReadWrite);
    EXPECT_EQ(CodeOf(opened), c.Open) << c.What;
    EXPECT_EQ(ResultFacts(opened).Errno, c.Errno) << c.What;
    Posix.Open = PosixLibraryCalls.Open;
    ASSERT_EQ(CodeOf(HostOpenFile(&f, path.c_str(), 1, HostReadWrite)), 0);
    Posix.Read = [](int, void *, size_t) -> ssize_t {
      errno = FailWith;
      return -1;
    };
    Posix.Write = [](int, const void *, size_t) -> ssize_t {
      errno = FailWith;
      return -1;
    };
    char buf[4];
    uint64_t got;
    Result read = HostRead(&f, buf, 4, &got);
    EXPECT_EQ(CodeOf(read), c.Read) << c.What;
    EXPECT_EQ(ResultFacts(read).Errno, c.Errno) << c.What;
    EXPECT_EQ(CodeOf(HostWrite(&f, "x", 1)), c.Write) << c.What;
    Posix = PosixLibraryCalls;
    HostClose(&f);
  }
}

TEST(PosixCalls, InterruptedTransfersAreRepeatedAndAZeroWriteIsShort) {
  TempDir d("calls");
  WriteText(d / "f", "abcd");
  SeamGuard guard;
  HostFile f;
  ASSERT_EQ(CodeOf(HostOpenFile(&f, (d / "f").c_str(), 1, HostReadWrite)), 0);
  Calls = 0;
  Posix.Read = [](int fd, void *buf, size_t n) -> ssize_t {
    if (Calls++ == 0) {
      errno = EINTR;
      return -1;
    }
    return PosixLibraryCalls.Read(fd, buf, n);
  };
  char buf[4];
  uint64_t got;
  EXPECT_EQ(CodeOf(HostRead(&f, buf, 4, &got)), 0);
  EXPECT_EQ(std::string(buf, got), "abcd");
  EXPECT_EQ(Calls, 2);
  Calls = 0;
  Posix.Write = [](int fd, const void *buf, size_t n) -> ssize_t {
    if (Calls++ == 0) {
      errno = EINTR;
      return -1;
    }
    return PosixLibraryCalls.Write(fd, buf, n);
  };
  EXPECT_EQ(CodeOf(HostWrite(&f, "efgh", 4)), 0);
  EXPECT_EQ(Calls, 2);
  Posix.Write = [](int, const void *, size_t) -> ssize_t { return 0; };
  EXPECT_EQ(CodeOf(HostWrite(&f, "ijkl", 4)), DosShortWrite);
  // A transfer away from the host's offset first moves it; a failed move is
  // the transfer's failure.
  Posix.Seek = [](int, off_t, int) -> off_t {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(CodeOf(HostSeek(&f, 0)), 0);
  Result read = HostRead(&f, buf, 4, &got);
  EXPECT_EQ(CodeOf(read), DosReadFault);
  EXPECT_EQ(ResultFacts(read).Errno, EIO);
  Posix = PosixLibraryCalls;
  HostClose(&f);
  EXPECT_EQ(ReadBytes(d / "f"), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
}

// A network or FUSE file system may answer a read of a regular file with
// less than was asked: the read goes on up to the count or the length last
// seen of the file, and stops with no further call where it reaches it.
TEST(PosixCalls, AShortAnswerFromARegularFileIsReadOn) {
  TempDir d("calls");
  std::string text(5000, 'r');
  text[4999] = 'z';
  WriteText(d / "f", text);
  SeamGuard guard;
  Posix.Read = [](int fd, void *buf, size_t n) -> ssize_t {
    ++Calls;
    return PosixLibraryCalls.Read(fd, buf, n < 1000 ? n : 1000);
  };
  struct Case {
    const char *What;
    uint32_t Ask;
    DosCode Expected;
    uint64_t Got;
    int Reads;
  } cases[] = {
      {"less than the file", 2500, 0, 2500, 3},
      {"the whole file", 5000, 0, 5000, 5},
      {"past its end", 8000, DosShortRead, 5000, 5},
  };
  for (const Case &c : cases) {
    HostFile f;
    ASSERT_EQ(CodeOf(HostOpenFile(&f, (d / "f").c_str(), 1, HostReadOnly)), 0);
    std::vector<char> buf(c.Ask);
    uint64_t got;
    Calls = 0;
    EXPECT_EQ(CodeOf(HostRead(&f, buf.data(), c.Ask, &got)), c.Expected) << c.What;
    EXPECT_EQ(got, c.Got) << c.What;
    EXPECT_EQ(Calls, c.Reads) << c.What;
    EXPECT_EQ(std::string(buf.data(), got), text.substr(0, got)) << c.What;
    HostClose(&f);
  }
}

TEST(PosixCalls, LocksRefusedWithEaccesOrWithoutOfdSupport) {
  TempDir d("calls");
  WriteText(d / "MSGINFO.BBS", std::string(406, '\0'));
  SeamGuard guard;
  HostFile f;
  ASSERT_EQ(CodeOf(HostOpenFile(&f, (d / "MSGINFO.BBS").c_str(), 1, HostReadWrite)), 0);
  // POSIX lets a refused lock say EACCES as well as EAGAIN: both are 33.
  Posix.Lock = [](int, int, struct flock *) -> int {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(CodeOf(HostLockRegion(&f, 407, 1)), DosLockViolation);
  // A kernel without open-file-description locks answers EINVAL: the
  // classic lock is taken instead.
  Calls = 0;
  Posix.Lock = [](int fd, int cmd, struct flock *fl) -> int {
    if (cmd == F_OFD_SETLK) {
      errno = EINVAL;
      return -1;
    }
    if (cmd == F_SETLK) ++Calls;
    return PosixLibraryCalls.Lock(fd, cmd, fl);
  };
  EXPECT_EQ(CodeOf(HostLockRegion(&f, 407, 1)), 0);
  EXPECT_EQ(Calls, 1);
  EXPECT_TRUE(LockedForOthers(d / "MSGINFO.BBS", 407, 1));
  EXPECT_EQ(CodeOf(HostUnlockRegion(&f, 407, 1)), 0);
  EXPECT_FALSE(LockedForOthers(d / "MSGINFO.BBS", 407, 1));
  Posix = PosixLibraryCalls;
  HostClose(&f);
}

TEST(PosixCalls, AFailedListingIsItsErrorAndNeverNotFound) {
  TempDir d("calls");
  WriteText(d / "Config.Ra", "x"); // a spelling only a listing finds
  std::string misCased = d / "config.ra";
  SeamGuard guard;
  struct Case {
    const char *What;
    bool InOpen; // the listing fails at its start, or half-way
    int Errno;
    DosCode Expected;
  } cases[] = {
      {"cannot be opened for listing", true, EACCES, DosAccessDenied},
      {"read error half-way", false, EIO, DosGeneralFailure},
  };
  for (const Case &c : cases) {
    HostReset(); // nothing learnt of the directory before
    FailWith = c.Errno;
    if (c.InOpen) {
      Posix.OpenDir = [](const char *) -> DIR * {
        errno = FailWith;
        return nullptr;
      };
    } else {
      Posix.ReadDir = [](DIR *) -> struct dirent * {
        errno = FailWith;
        return nullptr;
      };
    }
    HostFile f;
    EXPECT_EQ(CodeOf(HostOpenFile(&f, misCased.c_str(), 1, HostReadWrite)), c.Expected) << c.What;
    EXPECT_EQ(CodeOf(HostCreateFile(&f, misCased.c_str(), 1)), c.Expected) << c.What;
    EXPECT_FALSE(FileExists(misCased)) << c.What << ": no lower-case twin";
    Posix = PosixLibraryCalls;
  }
  HostReset();
  RunResult r = RunForked([&] {
    Posix.OpenDir = [](const char *) -> DIR * {
      errno = ENOMEM;
      return nullptr;
    };
    HostFile f;
    return CodeOf(HostOpenFile(&f, misCased.c_str(), 1, HostReadWrite));
  });
  EXPECT_EQ(r.Code, 203);
  EXPECT_EQ(r.Output, "Runtime error 203 at 0005:0003.\n");
}

// The spellings DOS names are mostly stored in, capitals and small letters,
// are found with an open each, with no listing.
TEST(PosixCalls, NamesInCapitalsOrSmallLettersNeedNoListing) {
  TempDir d("calls");
  WriteText(d / "CONFIG.RA", "c");
  WriteText(d / "msginfo.bbs", "m");
  SeamGuard guard;
  HostReset();
  Posix.Open = [](const char *path, int flags, mode_t mode) -> int {
    ++Calls;
    return PosixLibraryCalls.Open(path, flags, mode);
  };
  Posix.OpenDir = [](const char *) -> DIR * {
    ADD_FAILURE() << "the directory was listed";
    errno = EACCES;
    return nullptr;
  };
  struct Case {
    const char *Asked, *Found;
    int Opens;
  } cases[] = {
      {"config.ra", "CONFIG.RA", 2},
      {"MSGINFO.BBS", "msginfo.bbs", 2}, // capitals are how it is asked for
  };
  for (const Case &c : cases) {
    Calls = 0;
    HostFile f;
    std::string asked = d / c.Asked;
    ASSERT_EQ(CodeOf(HostOpenFile(&f, asked.c_str(), 1, HostReadWrite)), 0) << c.Asked;
    EXPECT_EQ(Calls, c.Opens) << c.Asked;
    EXPECT_STREQ(f.Name, c.Found);
    HostClose(&f);
  }
  Posix.OpenDir = PosixLibraryCalls.OpenDir;
}

// A post into a base directory that holds none of the base's files yet (a
// board's first post) lists the directory once, under the lock, and makes
// each file by its name: no name the listing found missing is looked for
// again. Each missing name cost two listings more before.
TEST(PosixCalls, AFirstPostListsTheBaseDirectoryOnce) {
  TempDir d("calls");
  MakeFirstPostBoard(d, "The first post\r\n");
  static int listings;
  std::string dir = d.Path;
  RunResult r = RunForked([&] {
    listings = 0;
    Posix.OpenDir = [](const char *path) -> DIR * {
      ++listings;
      return PosixLibraryCalls.OpenDir(path);
    };
    setenv("RA", dir.c_str(), 1);
    if (chdir(dir.c_str()) != 0) return 126;
    const char *argv[] = {"dropnote", "All", "First", "1", "msg.txt", nullptr};
    int code = DropnoteMain(5, const_cast<char **>(argv));
    HostWriteText(("listings " + std::to_string(listings)).c_str());
    return code;
  });
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output, "listings 1\n");
  for (const char *name : {"msgidx.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs"})
    EXPECT_TRUE(FileExists(d / name)) << name;
  EXPECT_EQ(Messages(d.Path).size(), 1u);
}

// A file that another program makes, under another spelling, between the
// open that found its name missing and the create that follows, is opened
// by the create rather than doubled: the create lists the directory afresh.
TEST(PosixCalls, AFileMadeBetweenTheOpenAndTheCreateIsOpened) {
  TempDir d("calls");
  SeamGuard guard;
  HostReset();
  HostFile f;
  std::string path = d / "echomail.bbs";
  EXPECT_EQ(CodeOf(HostOpenFile(&f, path.c_str(), 1, HostReadWrite)), DosFileNotFound);
  WriteText(d / "EchoMail.bbs", "other");
  ASSERT_EQ(CodeOf(HostCreateFile(&f, path.c_str(), 1)), 0);
  EXPECT_STREQ(f.Name, "EchoMail.bbs");
  HostClose(&f);
  EXPECT_FALSE(FileExists(path)) << "no twin";
}

// On a file system with whole-second times, a file made in the same second
// as a listing leaves the directory's time as the listing saw it: the
// listing must not stand for the directory then.
TEST(PosixCalls, AListingDoesNotStandForAChangeInItsOwnSecond) {
  TempDir d("calls");
  SeamGuard guard;
  HostReset();
  auto wholeSecond = [&](time_t sec) {
    struct timespec times[2] = {{sec, 0}, {sec, 0}};
    utimensat(AT_FDCWD, d.Path.c_str(), times, 0);
  };
  time_t now = time(nullptr);
  wholeSecond(now);
  HostFile f;
  std::string other = d / "other.bbs";
  EXPECT_EQ(CodeOf(HostOpenFile(&f, other.c_str(), 1, HostReadWrite)), DosFileNotFound) << "listed";
  WriteText(d / "NetMail.bbs", "made");
  wholeSecond(now);
  std::string path = d / "netmail.bbs";
  ASSERT_EQ(CodeOf(HostOpenFile(&f, path.c_str(), 1, HostReadWrite)), 0);
  EXPECT_STREQ(f.Name, "NetMail.bbs");
  HostClose(&f);
}

} // namespace
