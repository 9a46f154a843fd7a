/*
 * Runs the two steps of a post, PrepareMessage and then DeliverMessage, in forked children against
 * the fixture's board. SetUp picks a zone and a sender name too large for their header fields, so
 * the first test can check the stored bytes for the cut. The second provokes failures and inspects
 * the returned PostResult. A child reports through its exit code, where each nonzero number marks
 * a different failed check.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "posting/posting.h"
#include "support/basetest.h"

namespace {

bool EndsWith(const char *s, const char *end) {
  size_t n = strlen(s), m = strlen(end);
  // The length test must come first: with a shorter s, n - m would wrap around, since both are
  // unsigned.
  return n >= m && strcmp(s + n - m, end) == 0;
}

class DriverTest : public BaseTest {
protected:
  void SetUp() override {
    BaseTest::SetUp();
    FixtureConfig fc;
    fc.Zone = 300;
    fc.Net = 280;
    fc.Node = 5;
    fc.Point = 9;
    fc.SenderName = std::string(40, 'S');
    MakeBoard(Dir, fc, "Hello");
  }
};

TEST_F(DriverTest, TheHeaderCarriesTheSystemAddressOnEveryKindOfBoard) {
  InDirectory here(Dir.Path);
  for (uint8_t board : {1, 2, 3}) {
    // Each child begins with a zeroed static post, but the files it writes stay, so the three
    // posts add up to three headers.
    RunResult r = RunForked([board] {
      static PostRequest post;
      PStrSetC(&post.UserName, 255, "Anna Korvel");
      PStrSetC(&post.Subject, 255, "Hi");
      PathSet(&post.FileName, "msg.txt", 7);
      post.Board = static_cast<int16_t>(board + 256);
      if (!PostWentThrough(PrepareMessage(&post))) return 1;
      return PostWentThrough(DeliverMessage(&post)) ? 0 : 2;
    });
    ASSERT_EQ(r.Code, 0) << r.Output;
  }
  Bytes hdr = File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 3 * 187u);
  for (int m = 0; m < 3; ++m) {
    // Headers are 187 bytes each, so message 2 starts at byte 374.
    const uint8_t *h = hdr.data() + m * 187;
    EXPECT_EQ(h[26], m + 1) << "board 256 + b posts to board b";
    EXPECT_EQ(h[20], 44) << "zone 300 keeps its low 8 bits";
    EXPECT_EQ(h[21], 44);
    EXPECT_EQ(GetU16(h + 12), 280);
    EXPECT_EQ(GetU16(h + 16), 280);
    EXPECT_EQ(GetU16(h + 14), 5);
    EXPECT_EQ(GetU16(h + 18), 5);
    EXPECT_EQ(h[78], 35) << "sender cut to 35";
  }
}

// A step that fails says so as a value: the text of its line, or its stop,
// with what failed (the operation, the file, the host's error), and
// nothing on the console.
TEST_F(DriverTest, AFailedStepIsItsLinesTextOrItsStop) {
  InDirectory here(Dir.Path);
  RunResult r = RunForked([] {
    static PostRequest post;
    PathSet(&post.FileName, "msg.txt", 7);
    post.Board = 0;
    PostResult p = PrepareMessage(&post);
    if (PostStopped(p) || !p.Error || strcmp(p.Error, "Invalid message board") != 0) return 1;
    // The board is valid again, so the next failure can come only from the missing file.
    post.Board = 1;
    PathSet(&post.FileName, "missing.txt", 11);
    p = PrepareMessage(&post);
    if (p.Error || !ResultIsStop(p.Failure) || ResultStopCode(p.Failure) != DosFileNotFound ||
        ResultStopLocation(p.Failure) != StopMessageFileOpen)
      return 2;
    if (ResultFacts(p.Failure).Op != HostOpOpen || ResultFacts(p.Failure).Errno != ENOENT ||
        !EndsWith(ResultFacts(p.Failure).File, "missing.txt"))
      return 5;
    PathSet(&post.FileName, "msg.txt", 7);
    // Preparing must succeed while the index is still a file, so that the failure below belongs to
    // DeliverMessage.
    if (!PostWentThrough(PrepareMessage(&post))) return 3;
    std::filesystem::remove("msgidx.bbs");
    std::filesystem::create_directory("msgidx.bbs"); // a directory where a base file belongs
    p = DeliverMessage(&post);
    if (PostStopped(p) || !p.Error || strcmp(p.Error, "Cannot open message base") != 0) return 4;
    if (!ResultIs(p.Failure, DosAccessDenied) || ResultFacts(p.Failure).Op != HostOpOpen ||
        !EndsWith(ResultFacts(p.Failure).File, "msgidx.bbs"))
      return 6;
    return 0;
  });
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output, "");
}

} // namespace
