/*
 * Checks the linked list of text lines and the cutting of its characters into length-prefixed
 * strings of up to 255. Make builds a list from strings, Texts walks its nodes back into strings,
 * and Chunks runs ChunkLinesInto on a buffer and decodes the result. Comparing these with the
 * input shows that order and characters survive and that the source list is left as it was.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "textlist/linelist.h"

namespace {

LineList Make(const std::vector<std::string> &lines) {
  LineList l;
  InitLineList(&l);
  for (const std::string &s : lines)
    AppendText(&l, s.data(), s.size());
  return l;
}

// The strings ChunkLinesInto lays out in its space, one after the other.
std::vector<std::string> Chunks(const LineList &source) {
  // One byte per character and one length byte per chunk; the extra byte keeps the buffer from
  // being empty when the source has no characters.
  std::vector<uint8_t> space(source.Chars + ChunkCount(source.Chars) + 1);
  size_t used = ChunkLinesInto(&source, space.data());
  std::vector<std::string> out;
  // Each step skips a length byte and its characters: lengths 255 and 55 put the strings at 0 and
  // 256 and end at 312.
  for (size_t at = 0; at < used; at += space[at] + 1u)
    out.emplace_back(reinterpret_cast<const char *>(space.data() + at + 1), space[at]);
  return out;
}

// Text[0] holds the length and the characters start at Text[1], so an empty line comes back as an
// empty string.
std::vector<std::string> Texts(const LineList &l) {
  std::vector<std::string> out;
  for (const LineNode *p = l.Head; p; p = p->Next)
    out.emplace_back(reinterpret_cast<const char *>(p->Text + 1), p->Text[0]);
  return out;
}

TEST(LineList, AppendKeepsOrderAndLinksBothWays) {
  LineList l = Make({"one", "", "three"});
  EXPECT_EQ(CountLines(&l), 3);
  EXPECT_EQ(Texts(l), (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(l.Tail->Prev->Prev, l.Head);
  EXPECT_EQ(l.Tail->Next, nullptr);
  FreeLineList(&l);
  EXPECT_EQ(l.Head, nullptr);
  EXPECT_EQ(l.Tail, nullptr);
  // A second free must be harmless, which depends on the first having cleared Head and Tail.
  FreeLineList(&l);
  EXPECT_EQ(CountLines(&l), 0);
}

// Chunks ignore line ends: 200 and 56 characters make 255 and 1, and a hundred lines of 4 make 255
// and 145. Empty lines add no chunk, and an exact multiple of 255 leaves no empty one behind.
TEST(LineList, ChunkingCutsAllCharactersInto255s) {
  std::vector<std::string> hundred(100, "ab\r\n");
  struct Case {
    std::vector<std::string> Source;
    std::vector<size_t> ChunkSizes;
  } cases[] = {
      {{}, {}},
      {{"", "", ""}, {}},
      {{std::string(255, 'x')}, {255}},
      {{std::string(200, 'x'), std::string(56, 'y')}, {255, 1}},
      {{std::string(510, 'x').substr(0, 255), std::string(255, 'y')}, {255, 255}},
      {hundred, {255, 145}},
  };
  for (const Case &c : cases) {
    LineList src = Make(c.Source);
    std::vector<std::string> chunks = Chunks(src);
    std::vector<size_t> sizes;
    std::string joined, original;
    for (const std::string &s : chunks) {
      sizes.push_back(s.size());
      joined += s;
    }
    for (const std::string &s : c.Source)
      original += s;
    EXPECT_EQ(sizes, c.ChunkSizes);
    EXPECT_EQ(joined, original);
    EXPECT_EQ(CountLines(&src), c.Source.size()) << "the source is unchanged";
    EXPECT_EQ(Texts(src), c.Source);
    FreeLineList(&src);
  }
}

// The first 63 lines take 252 characters, so the 64th contributes "ab\r" to the first chunk and
// its line feed opens the second.
TEST(LineList, ChunkBoundaryFallsBetweenCarriageReturnAndLineFeed) {
  LineList src = Make(std::vector<std::string>(100, "ab\r\n"));
  std::vector<std::string> chunks = Chunks(src);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].back(), '\r') << "the 64th line's carriage return ends the first";
  EXPECT_EQ(chunks[1].front(), '\n');
}

TEST(LineList, ChunksGivenTheirSpaceLieBackToBackInIt) {
  LineList src = Make({std::string(200, 'a'), std::string(110, 'b')});
  // The 0xEE fill makes a write past the end visible. The 310 characters need two length bytes, at
  // 0 and 256, so 312 bytes are used.
  std::vector<uint8_t> space(400, 0xEE);
  ASSERT_EQ(ChunkLinesInto(&src, space.data()), 312u);
  EXPECT_EQ(space[0], 255);
  EXPECT_EQ(space[200], 'a');
  EXPECT_EQ(space[201], 'b');
  EXPECT_EQ(space[256], 55);
  EXPECT_EQ(space[311], 'b');
  EXPECT_EQ(space[312], 0xEE) << "nothing is written past the last string";
  LineList none = Make({"", ""});
  EXPECT_EQ(ChunkLinesInto(&none, space.data()), 0u);
  // The 255 is still the length byte left by the first call.
  EXPECT_EQ(space[0], 255) << "an empty source writes nothing";
  FreeLineList(&src);
  FreeLineList(&none);
}

} // namespace
