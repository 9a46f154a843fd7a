/*
 * Checks how a message body is cut into the 256-byte blocks of msgtxt.bbs. Body makes a text
 * image, Store posts it as a local message, and the test compares the header's StartBlock and
 * NumBlocks with the bytes in the file. Store opens and closes the base around each post, so every
 * text is placed by what the files hold at that moment.
 */
#include <cstring>

#include "support/basetest.h"

namespace {

// The caller owns the image and releases it with FreeTextImage.
TextImage Body(const std::string &text) {
  TextImage t;
  MakeTextImage(&t, text.size());
  AppendChars(&t, text.data(), text.size());
  return t;
}

// Stores a local message of the text; its header as written.
class TextBlocksTest : public BaseTest {
protected:
  // The base must be open before BuildHeader, which takes the message number from Base.Info.
  // WriteMessage completes h with the block numbers that the tests look at.
  Result Store(const TextImage *body, MsgHdrRecord *h) {
    if (Result r = OpenMessageBase(&Base, &Dirs.Messages)) return r;
    PString from, to, subject;
    PStrSetC(&from, 255, "Sysop");
    PStrSetC(&to, 255, "All");
    PStrSetC(&subject, 255, "Text");
    BuildHeader(h, &Base.Info, &from, &to, &subject, 1, KindLocal);
    Result r = WriteMessage(&Base, h, body);
    CloseMessageBase(&Base);
    return r;
  }
};

TEST_F(TextBlocksTest, BlocksHoldALengthByteTheCharactersAndZeros) {
  struct Case {
    size_t Chars;
    int16_t Blocks;
  } cases[] = {{0, 0}, {255, 1}, {256, 2}, {510, 2}, {1000, 4}};
  // The expected start grows by each text's blocks: 0, 0, 1, 3, 5, and 9 at the end. An empty text
  // takes no block, so the one after it starts at the same place.
  uint16_t start = 0;
  std::string all;
  for (const Case &c : cases) {
    std::string text;
    for (size_t i = 0; i < c.Chars; ++i)
      text += static_cast<char>('a' + i % 26);
    TextImage body = Body(text);
    MsgHdrRecord h{};
    ASSERT_EQ(CodeOf(Store(&body, &h)), 0);
    EXPECT_EQ(h.NumBlocks, c.Blocks) << c.Chars;
    EXPECT_EQ(h.StartBlock, start) << "each text follows the one before";
    start = static_cast<uint16_t>(start + h.NumBlocks);
    all += text;
    FreeTextImage(&body);
  }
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

TEST_F(TextBlocksTest, ATrailingPieceOfTheFileIsOverwritten) {
  // 1000 bytes are three whole blocks (768 bytes) and a piece of 232. The new text starts at block
  // 3, over that piece, and the file ends at 4 * 256 = 1024.
  WriteBytes(Dir / "msgtxt.bbs", Bytes(1000, 0x55));
  TextImage body = Body("hello");
  MsgHdrRecord h{};
  ASSERT_EQ(CodeOf(Store(&body, &h)), 0);
  EXPECT_EQ(h.StartBlock, 3);
  FreeTextImage(&body);
  Bytes txt = File("msgtxt.bbs");
  ASSERT_EQ(txt.size(), 1024u);
  // The last byte of block 2 is untouched; the next one is the length byte of "hello".
  EXPECT_EQ(txt[767], 0x55);
  EXPECT_EQ(txt[768], 5);
  EXPECT_EQ(txt[1023], 0);
}

TEST_F(TextBlocksTest, AFailedWriteIsReportedAndWritesNothing) {
  TextImage body = Body(std::string(3000, 'x'));
  HostFaultHook = [](HostOp op, const char *name) -> DosCode {
    return op == HostOpWrite && strcmp(name, "msgtxt.bbs") == 0 ? DosShortWrite : 0;
  };
  MsgHdrRecord h{};
  EXPECT_EQ(CodeOf(Store(&body, &h)), DosShortWrite);
  HostFaultHook = nullptr;
  EXPECT_EQ(File("msgtxt.bbs").size(), 0u);
  EXPECT_EQ(File("msgidx.bbs").size(), 0u) << "the post taken back whole";
  FreeTextImage(&body);
}

} // namespace
