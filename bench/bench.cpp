// The benchmark of a post: each scenario posts into a base brought back to
// its copy's state before each run (not timed), alternating dropnote with
// the floor program, and reports the median and spread of the whole-process
// wall time, the ratio of each pair, the system calls of one post and the
// peak resident memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixture/fixture.h"

namespace {

std::string Dropnote, Floor, Work;
// DROPNOTE_SYNC of the runs, and the floor's same setting: "off" or "full".
std::string SyncMode = "off";

struct Sample {
  double Ms;
  long MaxRssKb;
};

Sample Spawn(const std::vector<std::string> &argv, const std::string &cwd, const std::string &ra) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("RA", ra.c_str(), 1);
    setenv("DROPNOTE_SYNC", SyncMode.c_str(), 1);
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed with %d\n", argv[0].c_str(), status);
    exit(1);
  }
  return Sample{ms, ru.ru_maxrss};
}

void CopyTree(const std::string &from, const std::string &to) {
  RemoveTree(to);
  std::string cmd = "cp -r '" + from + "' '" + to + "'";
  if (system(cmd.c_str()) != 0) exit(1);
}

// A post appends to the base files and rewrites msginfo.bbs in place, so a
// base is brought back to its copy's state by cutting every file back to
// its length there and rewriting the short ones; files the post made are
// removed. This costs far less than copying a base of many megabytes
// before each run, whose write-back would otherwise run during the timing.
struct BaseFile {
  std::string Name;
  off_t Length;
  Bytes Head; // the whole file where it is short
};

std::vector<BaseFile> TakeBase(const std::string &dir) {
  std::vector<BaseFile> files;
  DIR *d = opendir(dir.c_str());
  if (!d) exit(1);
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Bytes head = st.st_size <= 65536 ? ReadBytes(dir + "/" + name) : Bytes{};
    files.push_back(BaseFile{name, st.st_size, head});
  }
  closedir(d);
  return files;
}

void RestoreBase(const std::string &dir, const std::vector<BaseFile> &files) {
  DIR *d = opendir(dir.c_str());
  if (!d) exit(1);
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    bool known = false;
    for (const BaseFile &f : files)
      known = known || f.Name == name;
    if (!known && name != "." && name != "..") unlink((dir + "/" + name).c_str());
  }
  closedir(d);
  for (const BaseFile &f : files) {
    std::string path = dir + "/" + f.Name;
    if (f.Length > 65536) {
      if (truncate(path.c_str(), f.Length) != 0) exit(1);
      continue;
    }
    // A short file is written anew under another name and put in place, as
    // a copy would make it: the post then never meets pages of the file it
    // wrote before still being written back.
    WriteBytes(path + ".new", f.Head);
    if (rename((path + ".new").c_str(), path.c_str()) != 0) exit(1);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(q * (v.size() - 1))];
}

long Syscalls(const std::string &base, const std::vector<std::string> &argv) {
  std::string dir = Work + "/strace";
  CopyTree(base, dir);
  std::string cmd = "cd '" + dir + "' && RA='" + dir + "' DROPNOTE_SYNC=" + SyncMode +
                    " strace -c -f -o '" + Work + "/strace.txt'";
  for (const std::string &a : argv)
    cmd += " '" + a + "'";
  cmd += " >/dev/null";
  if (system(cmd.c_str()) != 0) return -1;
  Bytes out = ReadBytes(Work + "/strace.txt");
  std::string text(out.begin(), out.end());
  size_t at = text.rfind("total");
  if (at == std::string::npos) return -1;
  size_t line = text.rfind('\n', at);
  std::string row = text.substr(line + 1, at - line - 1);
  // The columns are: % time, seconds, usecs/call, calls, errors.
  std::vector<std::string> cols;
  char *save = nullptr;
  std::vector<char> buf(row.begin(), row.end());
  buf.push_back(0);
  for (char *t = strtok_r(buf.data(), " ", &save); t; t = strtok_r(nullptr, " ", &save))
    cols.push_back(t);
  return cols.size() >= 4 ? atol(cols[3].c_str()) : -1;
}

struct Scenario {
  const char *Name;
  std::string Base; // a prepared board directory
  std::string Board;
  int Kind;
  std::string Body;
  int Pairs;
  bool Batch; // posts one after another into one base
};

void Run(const Scenario &s, double *dropnoteMedian, double *ratioMedian) {
  // Each program posts into a base of its own; a pair's two runs follow
  // each other, the one that goes first alternating, so that a drift of the
  // machine's speed weighs on both alike.
  std::string postDir = Work + "/run", floorDir = Work + "/run-floor";
  std::vector<double> a, b, ratio;
  long rssA = 0, rssB = 0;
  std::vector<std::string> post = {Dropnote, "All", "Bench", s.Board, s.Body};
  std::vector<std::string> floor = {Floor, floorDir, s.Body, std::to_string(s.Kind), SyncMode};
  CopyTree(s.Base, postDir);
  CopyTree(s.Base, floorDir);
  std::vector<BaseFile> base = TakeBase(s.Base);
  for (int i = 0; i < s.Pairs; ++i) {
    Sample x{}, y{};
    for (int turn = 0; turn < 2; ++turn) {
      bool postTurn = (turn == 0) == (i % 2 == 0);
      const std::string &dir = postTurn ? postDir : floorDir;
      if (!s.Batch) RestoreBase(dir, base);
      (postTurn ? x : y) = Spawn(postTurn ? post : floor, dir, dir);
    }
    a.push_back(x.Ms);
    b.push_back(y.Ms);
    ratio.push_back(x.Ms / y.Ms);
    rssA = std::max(rssA, x.MaxRssKb);
    rssB = std::max(rssB, y.MaxRssKb);
  }
  long calls = Syscalls(s.Base, {Dropnote, "All", "Bench", s.Board, s.Body});
  long floorCalls =
      Syscalls(s.Base, {Floor, Work + "/strace", s.Body, std::to_string(s.Kind), SyncMode});
  printf("%-3s %5d  %8.3f %8.3f-%-8.3f %8.3f  %6.2f  %6ld %6ld  %8ld %8ld\n", s.Name, s.Pairs,
         Median(a), Quantile(a, 0.1), Quantile(a, 0.9), Median(b), Median(ratio), calls, floorCalls,
         rssA, rssB);
  fflush(stdout);
  *dropnoteMedian = Median(a);
  *ratioMedian = Median(ratio);
}

std::string Lines(size_t bytes) {
  std::string text;
  std::string line(78, 'x');
  while (text.size() + 80 <= bytes)
    text += line + "\r\n";
  text += std::string(bytes - text.size(), 'y');
  return text;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bench DROPNOTE FLOOR WORKDIR\n");
    return 2;
  }
  Work = argv[3];
  // The benchmark and every program it starts run on the processor it
  // started on: a program started on another processor, woken from idle,
  // takes tens of microseconds longer at random, which spread the times of
  // one scenario over twice their median.
  cpu_set_t one;
  CPU_ZERO(&one);
  int cpu = sched_getcpu();
  CPU_SET(cpu >= 0 ? cpu : 0, &one);
  sched_setaffinity(0, sizeof one, &one);
  RemoveTree(Work);
  if (system(("mkdir -p '" + Work + "'").c_str()) != 0) return 1;
  // Both programs are timed from copies, written out and dropped from the
  // page cache, so that both come from the disk as an installed program
  // does: how a file came into the page cache (written piecemeal by the
  // linker, or whole by a copy) changes what its page faults cost by tens
  // of microseconds, and not alike for the two programs.
  Dropnote = Work + "/dropnote";
  Floor = Work + "/floor";
  if (system(("cp '" + std::string(argv[1]) + "' '" + Dropnote + "' && cp '" + argv[2] + "' '" +
              Floor + "'")
                 .c_str()) != 0)
    return 1;
  for (const std::string &program : {Dropnote, Floor}) {
    int fd = open(program.c_str(), O_RDONLY);
    if (fd < 0 || fdatasync(fd) != 0) return 1;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  auto board = [](const std::string &dir) {
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0) exit(1);
    // The base is in the board directory (MsgBaseDir empty), so that a
    // copy of the directory is a board of its own.
    FixtureConfig c;
    c.MsgBaseDir = "";
    WriteBytes(dir + "/CONFIG.RA", ConfigImage(c));
    WriteBytes(dir + "/MESSAGES.RA", BoardsImage({0, 1, 2}));
    // A board that has had a post keeps its journal, empty.
    WriteBytes(dir + "/dropnote.jnl", {});
  };
  std::string empty = Work + "/empty", large = Work + "/large", wide = Work + "/wide";
  std::string small = Work + "/body1k.txt", big = Work + "/body8m.txt";
  // The bases are made in a child, so that this process stays small: the
  // peak memory of a spawned post counts the spawner's pages until the exec.
  pid_t maker = fork();
  if (maker == 0) {
    board(empty);
    BuildBenchBase(empty, 0, 0, 0, 0);
    board(large);
    BuildBenchBase(large, 10000, 65000, 10000, 0);
    board(wide);
    BuildBenchBase(wide, 0, 0, 0, 32000);
    WriteText(small, Lines(1024));
    WriteText(big, Lines(8000000));
    _exit(0);
  }
  int status;
  waitpid(maker, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  // First without syncs (DROPNOTE_SYNC=off, and the floor likewise), the
  // program's own work against the floor's; then with the syncs of the
  // default, the floor making the same syncs.
  printf("-- DROPNOTE_SYNC=off\n");
  printf(
      "scn pairs  dropnote ms (p10-p90)     floor ms  ratio   calls  floor   rss KB   floor KB\n");
  double ta, tb, tc, td, te, ra, rb, rc, rd, re;
  Run({"a", empty, "1", 2, small, 600, false}, &ta, &ra);
  Run({"b", large, "3", 1, small, 150, false}, &tb, &rb);
  Run({"c", empty, "1", 2, big, 20, false}, &tc, &rc);
  Run({"d", wide, "1", 2, small, 300, false}, &td, &rd);
  Run({"e", empty, "1", 2, small, 600, true}, &te, &re);
  // a again with every control line: the serial file's lock, read, write
  // and the composed text are what they cost a post (the floor is as in a).
  setenv("DROPNOTE_KLUDGES", "all", 1);
  double tk, rk;
  Run({"ak", empty, "1", 2, small, 600, false}, &tk, &rk);
  unsetenv("DROPNOTE_KLUDGES");
  printf("the control lines cost a post %.3f ms (ak less a)\n", tk - ta);
  std::vector<double> cp;
  for (int i = 0; i < 20; ++i)
    cp.push_back(Spawn({"/bin/cp", big, Work + "/cp-copy"}, Work, Work).Ms);
  // How much more a large base costs dropnote than it costs the floor: the
  // ratio of b (or d) against the ratio of a.
  printf("ratio b/a %.2f   ratio d/a %.2f   time b/a %.2f   time d/a %.2f\n", rb / ra, rd / ra,
         tb / ta, td / ta);
  printf("c/cp %.2f (cp %.3f ms)\n", tc / Median(cp), Median(cp));
  // The syncs cost what the disk makes them cost: fewer pairs.
  SyncMode = "full";
  int pairs = getenv("BENCH_SYNC_PAIRS") ? atoi(getenv("BENCH_SYNC_PAIRS")) : 60;
  printf("-- DROPNOTE_SYNC unset (full): the floor makes the same syncs\n");
  double sa, sb, sd, se, qa, qb, qd, qe;
  Run({"a", empty, "1", 2, small, pairs, false}, &sa, &qa);
  Run({"b", large, "3", 1, small, pairs / 2, false}, &sb, &qb);
  Run({"d", wide, "1", 2, small, pairs, false}, &sd, &qd);
  Run({"e", empty, "1", 2, small, pairs, true}, &se, &qe);
  printf("the syncs cost a post %.3f ms (a, with the syncs less without)\n", sa - ta);
  if (!getenv("BENCH_KEEP")) RemoveTree(Work);
  return 0;
}
