// A post is whole or absent: stopped by a signal at any moment, failed by a
// full disk, or offered a base that an earlier stopped post left torn.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"

namespace {

// The base's files, with the stamp of each header (the minute of the post)
// blanked, so that two posts of the same message compare equal.
Snapshot Unstamped(const std::string &dir) {
  Snapshot s = TakeSnapshot(dir);
  auto it = s.find("msghdr.bbs");
  if (it != s.end())
    for (size_t at = 0; at + MsgHdrSize <= it->second.size(); at += MsgHdrSize)
      std::fill(it->second.begin() + static_cast<long>(at) + 27,
                it->second.begin() + static_cast<long>(at) + 42, 0);
  return s;
}

void Restore(const std::string &dir, const Snapshot &s) {
  for (auto &[name, bytes] : TakeSnapshot(dir))
    if (!s.count(name)) remove((dir + "/" + name).c_str());
  for (const auto &[name, bytes] : s)
    WriteBytes(dir + "/" + name, bytes);
}

pid_t StartPost(const Board &b, const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid == 0) {
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 1);
    setenv("RA", b.Dir.Path.c_str(), 1);
    if (chdir(b.Dir.Path.c_str()) != 0) _exit(126);
    std::vector<char *> argv = {const_cast<char *>(DROPNOTE_BIN)};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(DROPNOTE_BIN, argv.data());
    _exit(127);
  }
  return pid;
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT at moments spread over a long post:
// the base afterwards is exactly as before the post or exactly as after the
// whole post, and the next post finds it consistent.
TEST(WholePost, ASignalAtAnyMomentLeavesTheBaseBeforeOrAfterThePost) {
  Board b;
  b.Config.MsgBaseDir = "";
  std::string body;
  while (body.size() < 6000000)
    body += "A line of a long message, " + std::to_string(body.size()) + "\r\n";
  b.Make(body, OneEchoBase());
  Snapshot before = TakeSnapshot(b.Dir.Path);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(b.Post({"A", "B", "3", "msg.txt"}).Code, 0);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Snapshot after = Unstamped(b.Dir.Path);
  Snapshot unstampedBefore = Unstamped(b.Dir.Path);
  Restore(b.Dir.Path, before);
  unstampedBefore = Unstamped(b.Dir.Path);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  int stopped = 0, whole = 0;
  const int trials = 24;
  for (int i = 0; i < trials; ++i) {
    Restore(b.Dir.Path, before);
    pid_t pid = StartPost(b, {"A", "B", "3", "msg.txt"});
    std::this_thread::sleep_for(std::chrono::duration<double>(took * 1.2 * i / trials));
    kill(pid, signals[i % 4]);
    int status = 0;
    waitpid(pid, &status, 0);
    Snapshot now = Unstamped(b.Dir.Path);
    bool asBefore = now == unstampedBefore, asAfter = now == after;
    EXPECT_TRUE(asBefore || asAfter) << "signal " << signals[i % 4] << " at " << i << "/" << trials;
    // A signal that came too late to stop the post leaves it reported as
    // stored: a retry on failure would post it twice.
    if (asAfter) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "stored whole, yet ended with status " << status << " at " << i;
    }
    stopped += asBefore;
    whole += asAfter;
    if (!asBefore && !asAfter) break;
  }
  RecordProperty("stopped", stopped);
  RecordProperty("whole", whole);
  RunResult next = b.Post({"C", "D", "3", "msg.txt"});
  EXPECT_EQ(next.Code, 0) << next.Output;
  RunResult check = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  EXPECT_EQ(check.Output, "consistent\n");
}

// A small file system of its own, filled by the post's text: the post is
// refused with its line and code, every file is as before, and once there is
// room the next post is whole. Needs root, for the mount.
struct SmallFileSystem {
  TempDir Dir{"small"};
  bool Mounted = false;
  SmallFileSystem() {
    Mounted = geteuid() == 0 && mount("tmpfs", Dir.Path.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
  }
  ~SmallFileSystem() {
    if (Mounted) umount2(Dir.Path.c_str(), MNT_DETACH);
  }
};

TEST(WholePost, AFullDiskTakesThePostBackAndTheNextPostFitsOnceThereIsRoom) {
  SmallFileSystem fs;
  if (!fs.Mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  TempDir outside("body");
  std::string body;
  for (int i = 0; i < 2000; ++i)
    body += std::string(90, 'b') + "\r\n";
  WriteText(outside / "big.txt", body);
  std::string dir = fs.Dir.Path;
  FixtureConfig config;
  config.UseLocking = 1;
  WriteBytes(dir + "/CONFIG.RA", ConfigImage(config));
  WriteBytes(dir + "/MESSAGES.RA", BoardsImage({0, 1, 2}));
  FixtureSaveBase(dir, OneEchoBase());
  WriteBytes(dir + "/filler", Bytes(120 * 1024, 'f'));
  Snapshot before = TakeSnapshot(dir);
  RunResult r = RunDropnote({"A", "B", "3", outside / "big.txt"}, {"RA=" + dir}, dir);
  EXPECT_EQ(r.Output, "Error: Cannot write message\n");
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(TakeSnapshot(dir) == before) << "every file as it was";
  remove((dir + "/filler").c_str());
  RunResult next = RunDropnote({"A", "B", "3", outside / "big.txt"}, {"RA=" + dir}, dir);
  EXPECT_EQ(next.Code, 0) << next.Output;
  RunResult check = RunProgram(INSPECT_BIN, {"--check", dir});
  EXPECT_EQ(check.Output, "consistent\n");
}

// A base with index entries that have no header (what a post killed
// part-way by another program leaves) is refused, not written further out
// of step; the inspection tool says which file is longer and by how much.
TEST(WholePost, ATornBaseIsRefusedAndTheInspectionToolSaysWhere) {
  Board b;
  FixtureBase base = OneEchoBase();
  base.Idx.insert(base.Idx.end(), {2, 0, 3});
  base.ToIdx.resize(base.ToIdx.size() + 36, 0);
  b.Make("text\r\n", base);
  EXPECT_TRUE(RefusedAsIs(b, {"A", "B", "3", "msg.txt"}, "Error: Cannot write message\n", 1));
  RunResult check = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  EXPECT_EQ(check.Code, 1);
  EXPECT_NE(check.Output.find("inconsistent: msgidx.bbs is longer than msghdr.bbs by 1 record "
                              "(3 bytes)"),
            std::string::npos)
      << check.Output;
  EXPECT_NE(check.Output.find("inconsistent: msgtoidx.bbs is longer than msghdr.bbs by 1 record "
                              "(36 bytes)"),
            std::string::npos)
      << check.Output;
}

// The inspection tool reads under the lock and prints after releasing it: a
// reader that does not take its output (a pager left open) holds up no post.
TEST(WholePost, TheInspectionToolBehindAStalledPagerHoldsUpNoPost) {
  Board b;
  b.Config.UseLocking = 1;
  FixtureBase base;
  for (int i = 0; i < 400; ++i)
    FixtureAddMessage(base, 1, 2, "All", "Sysop", "Listing", std::string(400, 'l') + "\r\n");
  b.Make("text\r\n", base);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t inspect = fork();
  if (inspect == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(INSPECT_BIN, INSPECT_BIN, b.Dir.Path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the pipe is full by now
  auto start = std::chrono::steady_clock::now();
  RunResult r = b.Post({"A", "B", "1", "msg.txt"});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(inspect, SIGKILL);
  waitpid(inspect, nullptr, 0);
  close(out[0]);
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_LT(took, 3.0) << "the post got the lock at once, not after the pager";
}

// A user who may read the base but not write it checks it under a shared
// lock, through a read-only open; where even the lock file cannot be read,
// the tool says why, with its own exit code.
TEST(WholePost, AReadOnlyUserCanCheckTheBase) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir place("program");
  std::string inspect = CopyForAnyUser(place, INSPECT_BIN);
  if (inspect.empty()) GTEST_SKIP() << "user 65534 cannot reach the temporary directory";
  Board b;
  b.Config.UseLocking = 1;
  b.Make("text\r\n", OneEchoBase());
  chmod(b.Dir.Path.c_str(), 0755);
  for (auto &[name, bytes] : TakeSnapshot(b.Dir.Path))
    chmod((b.Dir / name).c_str(), 0644);
  RunResult r = RunProgram(inspect, {"--check", b.Dir.Path}, {}, "", BecomeNobody);
  EXPECT_EQ(r.Output, "consistent\n");
  EXPECT_EQ(r.Code, 0);
  chmod((b.Dir / "msginfo.bbs").c_str(), 0600);
  r = RunProgram(inspect, {"--check", b.Dir.Path}, {}, "", BecomeNobody);
  EXPECT_EQ(r.Output, "cannot lock the message base: " + (b.Dir / "MSGINFO.BBS") +
                          ": open: Permission denied\n");
  EXPECT_EQ(r.Code, 3);
}

} // namespace
