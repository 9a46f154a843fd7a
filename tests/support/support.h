// Shared helpers of the tests: temporary board directories, running the
// built programs as processes, running the program's main sequence in a
// forked child with the host layer's seam set, and snapshots of directories.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "host/seam.h"

struct RunResult {
  int Code;           // exit code, or 128 + signal
  std::string Output; // standard output
  std::string Errors; // standard error: the line that says why a run failed
};

// Runs a program with the given arguments. env entries "NAME=value" are set,
// "NAME=" entries unset NAME; the rest of the environment is kept.
// inChild, when given, runs in the child just before the program starts (to
// set a resource limit or close a descriptor).
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env = {}, const std::string &cwd = "",
                     const std::function<void()> &inChild = {});
RunResult RunDropnote(const std::vector<std::string> &args, const std::vector<std::string> &env,
                      const std::string &cwd = "", const std::function<void()> &inChild = {});
// Runs body in a forked child (on Windows, in this process) with standard
// output captured, and ends the run with what body returns, as the
// program's entry does: an exit code, or a run-time stop with its line.
RunResult RunForked(const std::function<int()> &body);
// The same, for a body whose result is the run's: a stop ends it as the
// program's entry ends a run (its line, its code).
inline RunResult RunForked(const std::function<Result()> &body) {
  return RunForked([&] { return ResultOutcome(body()); });
}

// The lines of a console output.
std::vector<std::string> Lines(const std::string &output);

// The regular files of a directory by name, an empty journal file left out.
typedef std::map<std::string, Bytes> Snapshot;
Snapshot TakeSnapshot(const std::string &dir);

// A temporary board directory, removed at the end of the test.
struct TempDir {
  std::string Path;
  explicit TempDir(const char *tag) : Path(MakeTempDir(tag)) {}
  ~TempDir() { RemoveTree(Path); }
  std::string operator/(const std::string &name) const { return Path + "/" + name; }
};

// A board with CONFIG.RA, MESSAGES.RA (1 local, 2 netmail, 3 echomail) and an
// empty base of five files; the message file "msg.txt" holds body.
void MakeBoard(const TempDir &dir, const FixtureConfig &config, const std::string &body,
               const FixtureBase &base = FixtureBase());

// A board's first post: CONFIG.RA (locking on, the base in dir itself),
// MESSAGES.RA as MakeBoard writes it and the empty lock file msginfo.bbs,
// but no other file of the base yet; "msg.txt" holds body.
void MakeFirstPostBoard(const TempDir &dir, const std::string &body);

// Another process that holds a POSIX write lock on [start, start + len) of
// path (len 0: to the end and beyond) until it is killed or ms have passed.
// Returns its process id once the lock is held.
int HoldPosixLock(const std::string &path, long start, long len, int ms);
// Whether another process is refused a POSIX write lock on that region.
bool LockedForOthers(const std::string &path, long start, long len);
// The build tree may lie where another user cannot reach it (a checkout
// under /root, or any home of mode 0700): a copy of the program in place,
// which every user may search. Empty when user 65534 cannot run even that
// copy (the temporary directory is out of its reach).
std::string CopyForAnyUser(const TempDir &place, const std::string &program);
// Makes the calling process user and group 65534; ends it with 126 if not.
void BecomeNobody();

// A base holding one echomail message, as the posts of many tests find it.
FixtureBase OneEchoBase();
// A board whose MsgBaseDir is the board directory itself, with locking on,
// and a base of one echomail message; returns that base.
FixtureBase MakeLockedBoard(const TempDir &dir, const std::string &body);

// Clears the host layer's test hooks and puts its system calls back when it
// goes out of scope, however the test ends.
struct SeamGuard {
  SeamGuard() = default;
  SeamGuard(const SeamGuard &) = delete;
  SeamGuard &operator=(const SeamGuard &) = delete;
  ~SeamGuard();
};

// Makes dir the current directory while it lives: message file names are
// short names, relative to it, as a sysop's script gives them.
struct InDirectory {
  explicit InDirectory(const std::string &dir);
  ~InDirectory();
  InDirectory(const InDirectory &) = delete;
  InDirectory &operator=(const InDirectory &) = delete;
  std::string Saved;
};

// The environment and file lengths, as each host sets them.
void SetEnv(const std::string &name, const std::string &value);
void UnsetEnv(const std::string &name);
bool SetFileLength(const std::string &path, long long bytes);

// A message of the base as its files hold it: its position, subject, text
// (from its header's block range) and attributes; deleted entries left out.
struct Stored {
  int Position;
  std::string Subject, Text;
  uint8_t Attr;
};
std::vector<Stored> Messages(const std::string &dir);
// The values an export list holds.
std::set<int> Listed(const std::string &path);

std::string Hex(const Bytes &b);
Bytes Slice(const Bytes &b, size_t offset, size_t len);
