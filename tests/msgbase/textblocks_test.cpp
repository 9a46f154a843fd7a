#include <cstring>

#include "support/basetest.h"

namespace {

LineList Body(const std::string &text, size_t lineLen = 80) {
  LineList l;
  InitLineList(&l);
  for (size_t i = 0; i < text.size(); i += lineLen)
    AppendText(&l, text.data() + i, text.size() - i < lineLen ? text.size() - i : lineLen);
  return l;
}

class TextBlocksTest : public BaseTest {
protected:
  void SetUp() override {
    BaseTest::SetUp();
    ASSERT_EQ(OpenMessageBase(&Dirs.Messages), 0);
  }
};

TEST_F(TextBlocksTest, BlocksHoldALengthByteTheCharactersAndZeros) {
  struct Case {
    size_t Chars;
    int16_t Blocks;
  } cases[] = {{0, 0}, {255, 1}, {256, 2}, {510, 2}, {1000, 4}};
  uint16_t start = 0;
  std::string all;
  for (const Case &c : cases) {
    std::string text;
    for (size_t i = 0; i < c.Chars; ++i)
      text += static_cast<char>('a' + i % 26);
    LineList body = Body(text);
    MsgHdrRecord h{};
    ASSERT_EQ(WriteTextBlocks(&h, &body), 0);
    EXPECT_EQ(h.NumBlocks, c.Blocks) << c.Chars;
    EXPECT_EQ(h.StartBlock, start) << "each text follows the one before";
    start = static_cast<uint16_t>(start + h.NumBlocks);
    all += text;
    FreeLineList(&body);
  }
  CloseMessageBase();
  Bytes txt = File("msgtxt.bbs");
  ASSERT_EQ(txt.size(), static_cast<size_t>(start) * 256);
  // Block 0 is the 255-character body: full, no zeros. Block 2 is the second
  // block of the 256-character body: one character, then 254 zeros.
  EXPECT_EQ(txt[0], 255);
  EXPECT_EQ(txt[256 * 2], 1);
  EXPECT_EQ(txt[256 * 2 + 1], 'a' + 255 % 26);
  for (int i = 2; i < 256; ++i)
    ASSERT_EQ(txt[256 * 2 + i], 0) << i;
  std::string joined;
  for (size_t r = 0; r < start; ++r)
    joined.append(reinterpret_cast<const char *>(txt.data() + r * 256 + 1), txt[r * 256]);
  EXPECT_EQ(joined, all);
}

TEST(TextRecords, EachChunkIsOneRecordOfTheImage) {
  for (size_t chars : {0u, 1u, 255u, 256u, 5000u}) {
    LineList body = Body(std::string(chars, 'q'), 77);
    TextRecords text;
    ASSERT_EQ(CutTextRecords(&body, &text), 0);
    EXPECT_EQ(text.Count, (chars + 254) / 255) << chars;
    EXPECT_EQ(text.Image == nullptr, chars == 0) << chars;
    for (uint64_t r = 0; r + 1 < text.Count; ++r)
      ASSERT_EQ(text.Image[r * 256], 255) << chars << " record " << r;
    if (text.Count > 0) {
      const uint8_t *last = text.Image + (text.Count - 1) * 256;
      for (size_t i = last[0] + 1u; i < 256; ++i)
        ASSERT_EQ(last[i], 0) << chars << " at " << i;
    }
    FreeTextRecords(&text);
    FreeLineList(&body);
  }
}

TEST_F(TextBlocksTest, ATrailingPieceOfTheFileIsOverwritten) {
  CloseMessageBase();
  WriteBytes(Dir / "msgtxt.bbs", Bytes(1000, 0x55));
  ASSERT_EQ(OpenMessageBase(&Dirs.Messages), 0);
  LineList body = Body("hello");
  MsgHdrRecord h{};
  ASSERT_EQ(WriteTextBlocks(&h, &body), 0);
  EXPECT_EQ(h.StartBlock, 3);
  CloseMessageBase();
  Bytes txt = File("msgtxt.bbs");
  ASSERT_EQ(txt.size(), 1024u);
  EXPECT_EQ(txt[767], 0x55);
  EXPECT_EQ(txt[768], 5);
  EXPECT_EQ(txt[1023], 0);
}

TEST_F(TextBlocksTest, AFailedWriteIsReportedAndWritesNothing) {
  LineList body = Body(std::string(3000, 'x'));
  HostFaultHook = [](HostOp op, const char *name) -> Result {
    return op == HostOpWrite && strcmp(name, "msgtxt.bbs") == 0 ? DosShortWrite : 0;
  };
  MsgHdrRecord h{};
  EXPECT_EQ(WriteTextBlocks(&h, &body), DosShortWrite);
  HostFaultHook = nullptr;
  CloseMessageBase();
  EXPECT_EQ(File("msgtxt.bbs").size(), 0u);
}

} // namespace
