// Many posters at once on one base, with locking on: every post stored once.
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "support/support.h"

namespace {

// Even, so that the two boards get 20 posts each.
constexpr int Posters = 40;

// Depends on nothing but i, so the expected text can be made again from the poster number found in
// a stored header.
std::string BodyOf(int i) {
  std::string text = "Poster " + std::to_string(i) + " says hello\r\n";
  // Every third body needs more than one text record: for poster 0 it is 21 + 10 * 34 = 361
  // characters, against 255 in a record.
  if (i % 3 == 0)
    for (int k = 0; k < 10; ++k)
      text +=
          "Poster " + std::to_string(i) + " line " + std::to_string(k) + " of a longer body\r\n";
  return text;
}

TEST(Concurrency, FortyPostersAtOnceAreEachStoredOnce) {
  TempDir dir("many");
  MakeLockedBoard(dir, "");
  for (int i = 0; i < Posters; ++i)
    WriteText(dir / ("body" + std::to_string(i) + ".txt"), BodyOf(i));

  std::vector<pid_t> pids;
  for (int i = 0; i < Posters; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.Path.c_str()) != 0) _exit(126);
      setenv("RA", dir.Path.c_str(), 1);
      std::string board = i % 2 ? "3" : "1";
      std::string file = "body" + std::to_string(i) + ".txt";
      std::string user = "Poster_" + std::to_string(i);
      execl(DROPNOTE_BIN, DROPNOTE_BIN, user.c_str(), "Concurrent", board.c_str(), file.c_str(),
            static_cast<char *>(nullptr));
      // Reached only if execl fails. _exit keeps the child from running the test program's exit
      // handlers or flushing its copied buffers.
      _exit(127);
    }
    pids.push_back(pid);
  }
  // Waiting starts only once every poster has been forked, so that their runs can overlap.
  for (pid_t pid : pids) {
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a poster failed";
  }

  Bytes info = ReadBytes(dir / "msginfo.bbs");
  EXPECT_EQ(GetI16(info.data() + 2), 1 + Posters) << "HighestMsgNum";
  EXPECT_EQ(GetI16(info.data() + 4), 1 + Posters) << "ActiveTotal";
  EXPECT_EQ(GetI16(info.data() + 6), Posters / 2) << "board 1";
  // Board 3 already held one message before the posters ran, hence 21.
  EXPECT_EQ(GetI16(info.data() + 6 + 4), 1 + Posters / 2) << "board 3";
  Bytes idx = ReadBytes(dir / "msgidx.bbs"), hdr = ReadBytes(dir / "msghdr.bbs");
  Bytes txt = ReadBytes(dir / "msgtxt.bbs"), echo = ReadBytes(dir / "echomail.bbs");
  ASSERT_EQ(idx.size(), 3u * (1 + Posters));
  ASSERT_EQ(hdr.size(), 187u * (1 + Posters));
  ASSERT_EQ(ReadBytes(dir / "msgtoidx.bbs").size(), 36u * (1 + Posters));
  std::set<int> posters;
  // One flag for each text record, set by the message that claims it.
  std::vector<bool> used(txt.size() / 256, false);
  // Position 0 is the message that was there before, so the posts begin at 1.
  for (int p = 1; p <= Posters; ++p) {
    EXPECT_EQ(GetI16(idx.data() + 3 * p), p + 1) << "numbers unique and rising";
    const uint8_t *h = hdr.data() + 187 * p;
    EXPECT_EQ(GetI16(h), p + 1);
    std::string to(reinterpret_cast<const char *>(h + 43), h[42]);
    // Skips the 7 characters in front of the number in the recipient's name.
    int who = std::stoi(to.substr(7));
    EXPECT_TRUE(posters.insert(who).second) << "poster " << who << " stored twice";
    std::string text;
    for (int b = 0; b < GetI16(h + 10); ++b) {
      size_t r = GetU16(h + 8) + static_cast<size_t>(b);
      ASSERT_LT(r, used.size());
      EXPECT_FALSE(used[r]) << "text ranges overlap";
      used[r] = true;
      text.append(reinterpret_cast<const char *>(txt.data() + r * 256 + 1), txt[r * 256]);
    }
    std::string expected = BodyOf(who);
    // Odd posters wrote to board 3, where echomail gets a tear line and an origin line.
    if (who % 2) expected += "\r\n--- Bexora 2.10 \r\n * Origin: The Demo Board (2:280/5.0)\r\n";
    EXPECT_EQ(text, expected) << "poster " << who;
  }
  EXPECT_EQ(posters.size(), static_cast<size_t>(Posters));
  // A multiset, so that a position listed twice is counted twice.
  std::multiset<int> listed;
  for (size_t i = 0; i < echo.size() / 2; ++i)
    listed.insert(GetI16(echo.data() + 2 * i));
  EXPECT_EQ(listed.size(), 1u + Posters / 2);
  for (int p = 0; p <= Posters; ++p) {
    bool isEcho = p == 0 || (hdr[187 * p + 24] & 0x20);
    // Local posts must not be listed at all.
    EXPECT_EQ(listed.count(p), isEcho ? 1u : 0u) << "position " << p;
  }
  RunResult check = RunProgram(INSPECT_BIN, {"--check", dir.Path});
  EXPECT_EQ(check.Code, 0) << check.Output;
}

} // namespace
