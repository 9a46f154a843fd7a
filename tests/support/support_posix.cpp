// The helpers of the tests that run programs as processes and hold locks
// from another process: POSIX forms.
#include "support/support.h"

#include "host/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads until read returns 0 or less. On a pipe, end of file comes only once every copy of the
// write end is closed, so callers must close their own copy first.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// Turns a waitpid status into one number: exit code 3 stays 3, death by signal 9 gives 128 + 9 =
// 137, anything else -1.
int Decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

} // namespace

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &cwd,
                     const std::function<void()> &inChild) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    for (const std::string &e : env) {
      size_t eq = e.find('=');
      std::string name = e.substr(0, eq), value = e.substr(eq + 1);
      if (value.empty() && e.back() == '=')
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The directory changes before inChild and execv, so a relative program path is looked up from
    // cwd. Code 126 means chdir failed, 127 below that execv did.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (inChild) inChild();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  RunResult r;
  r.Output = ReadAll(out[0]);
  r.Errors = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status;
  // Waited for only after both pipes are drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  r.Code = Decode(status);
  return r;
}

// With DROPNOTE_VALGRIND set, the program runs under valgrind memcheck, and
// any memory error or leak turns into exit code 99.
RunResult RunDropnote(const std::vector<std::string> &args, const std::vector<std::string> &env,
                      const std::string &cwd, const std::function<void()> &inChild) {
  const char *vg = getenv("DROPNOTE_VALGRIND");
  if (!vg || !*vg) return RunProgram(DROPNOTE_BIN, args, env, cwd, inChild);
  std::vector<std::string> all = {"--quiet",           "--error-exitcode=99",
                                  "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                                  "--log-fd=2",        DROPNOTE_DYNAMIC_BIN};
  // The arguments go after the program's path, so valgrind hands them on instead of reading them
  // as its own options.
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = RunProgram("/usr/bin/valgrind", all, env, cwd, inChild);
  if (r.Code == 99) ADD_FAILURE() << "valgrind found errors:\n" << r.Errors;
  return r;
}

RunResult RunForked(const std::function<int()> &body) {
  // Text still buffered here would be copied into the child by fork, and a flush there would put
  // it in the captured output.
  fflush(stdout);
  fflush(stderr);
  int out[2];
  if (pipe(out) != 0) abort();
  // Standard error goes to a file of its own, read once the child is done:
  // two pipes read one after the other could hold each other up.
  char name[] = "/tmp/dropnote-stderr-XXXXXX";
  int err = mkstemp(name);
  if (err < 0) abort();
  // Without a name the file lasts only as long as its descriptors, so no exit path leaves it
  // behind.
  unlink(name);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err, 2);
    close(out[0]);
    _exit(HostEndRun(body()));
  }
  close(out[1]);
  RunResult r;
  r.Output = ReadAll(out[0]);
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  r.Code = Decode(status);
  // Parent and child share one file offset across fork, and the child's writes have moved it to
  // the end.
  lseek(err, 0, SEEK_SET);
  r.Errors = ReadAll(err);
  close(err);
  return r;
}

namespace {

// F_SETLK does not wait: a conflicting lock makes this return false at once, as does a failed open
// passed in as fd -1.
bool SetPosixLock(int fd, long start, long len) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
}

} // namespace

int HoldPosixLock(const std::string &path, long start, long len, int ms) {
  int ready[2];
  if (pipe(ready) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    if (!SetPosixLock(open(path.c_str(), O_RDWR), start, len)) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(static_cast<useconds_t>(ms) * 1000);
    _exit(0);
  }
  // With this copy closed, a child that exits without its lock makes the read below return 0
  // instead of blocking forever.
  close(ready[1]);
  char c;
  bool held = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!held) abort();
  return pid;
}

// A process never conflicts with its own POSIX locks, so a child has to try. A lock it does get
// vanishes when it exits; a file it cannot open also counts as locked.
bool LockedForOthers(const std::string &path, long start, long len) {
  pid_t pid = fork();
  if (pid == 0) _exit(SetPosixLock(open(path.c_str(), O_RDWR), start, len) ? 0 : 1);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

std::string CopyForAnyUser(const TempDir &place, const std::string &program) {
  chmod(place.Path.c_str(), 0755);
  std::string copy = place / program.substr(program.rfind('/') + 1);
  WriteBytes(copy, ReadBytes(program));
  chmod(copy.c_str(), 0755);
  // Giving up root cannot be undone, so a child does it; access then checks the real user id,
  // which setuid has changed too.
  pid_t pid = fork();
  if (pid == 0) {
    BecomeNobody();
    _exit(access(copy.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? copy : "";
}

void BecomeNobody() {
  // Group first: once the user is no longer root, setgid would be refused.
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
}
