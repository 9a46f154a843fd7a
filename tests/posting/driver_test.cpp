#include <cstring>

#include "posting/posting.h"
#include "support/basetest.h"

namespace {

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
    RunResult r = RunForked([board] {
      static PostRequest post;
      PStrSetC(&post.UserName, 255, "Anna Korvel");
      PStrSetC(&post.Subject, 255, "Hi");
      PathSet(&post.FileName, "msg.txt", 7);
      post.Board = static_cast<int16_t>(board + 256);
      PrepareMessage(&post);
      DeliverMessage(&post);
      EndForked(0);
    });
    ASSERT_EQ(r.Code, 0) << r.Output;
  }
  Bytes hdr = File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 3 * 187u);
  for (int m = 0; m < 3; ++m) {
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

TEST_F(DriverTest, FatalErrorIsOneLineAndExitCodeOne) {
  RunResult r = RunForked([] { FatalError("Cannot write message"); });
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Output, "Error: Cannot write message\n");
}

} // namespace
