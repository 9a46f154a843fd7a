#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "text/textimage.h"

namespace {

// The text the records hold, read back by their length bytes, and whether
// every record but the last is full and zeros follow the last character.
std::string Text(const TextImage &t, bool *wellFormed) {
  std::string out;
  *wellFormed = true;
  uint64_t count = TextRecordCount(&t);
  for (uint64_t r = 0; r < count; ++r) {
    const uint8_t *record = t.Records + r * TextRecordBytes;
    if (r + 1 < count && record[0] != 255) *wellFormed = false;
    out.append(reinterpret_cast<const char *>(record + 1), record[0]);
    for (size_t i = record[0] + 1u; i < TextRecordBytes; ++i)
      if (record[i] != 0) *wellFormed = false;
  }
  return out;
}

// Pieces of any length, across record boundaries and past the room first
// made, give the text they make, 255 characters to a record.
TEST(TextImage, PiecesFillTheRecordsInOrderWhateverTheirLengths) {
  struct Case {
    const char *What;
    uint64_t Room; // characters asked for at first
    std::vector<size_t> Pieces;
    uint64_t Records;
  } cases[] = {
      {"nothing", 100, {}, 0},
      {"empty pieces", 100, {0, 0}, 0},
      {"one record exactly", 255, {255}, 1},
      {"one character over", 256, {200, 56}, 2},
      {"a piece across three records", 1000, {10, 600, 3}, 3},
      {"short pieces", 1000, std::vector<size_t>(21, 2), 1},
      {"past the room first made", 10, {100, 300, 1000}, 6},
      {"no room at first", 0, {5, 255}, 2},
  };
  for (const Case &c : cases) {
    TextImage t;
    ASSERT_TRUE(MakeTextImage(&t, c.Room)) << c.What;
    std::string expected;
    char next = 'a';
    for (size_t n : c.Pieces) {
      std::string piece;
      for (size_t i = 0; i < n; ++i, next = next == 'z' ? 'a' : static_cast<char>(next + 1))
        piece += next;
      ASSERT_TRUE(AppendChars(&t, piece.data(), piece.size())) << c.What;
      expected += piece;
    }
    bool wellFormed;
    EXPECT_EQ(Text(t, &wellFormed), expected) << c.What;
    EXPECT_TRUE(wellFormed) << c.What;
    EXPECT_EQ(t.Chars, expected.size()) << c.What;
    EXPECT_EQ(TextRecordCount(&t), c.Records) << c.What;
    FreeTextImage(&t);
    EXPECT_EQ(t.Records, nullptr);
  }
}

} // namespace
