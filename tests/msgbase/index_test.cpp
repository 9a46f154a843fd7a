/*
 * Checks the index held in memory: the search for a message number, the lookup built on it, and
 * the growth of the storage. An entry is three bytes, a 16-bit message number and a board, and a
 * deleted entry has the number -1 but keeps its place. LoadIndex fills Base.Index directly,
 * without files, and tests of LookupMessage must also set the lowest and highest number in
 * Base.Info.
 */
#include <vector>

#include "support/basetest.h"

namespace {

void LoadIndex(MessageBaseState *base, const std::vector<int16_t> &numbers) {
  EnsureIndexCapacity(&base->Index, 0);
  // The call sets Count as well as making room. Going through 0 first drops the entries of the row
  // before, but the storage is kept.
  EnsureIndexCapacity(&base->Index, static_cast<int32_t>(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i)
    PutIdxEntry(base->Index.Entries + 3 * i, numbers[i], 1);
}

// The search over the whole index.
int16_t FindPosition(const MessageBaseState *base, int16_t target, bool *found) {
  IndexView v{base->Index.Entries, base->Index.Count, nullptr};
  return FindInView(&v, target, found);
}

class IndexTest : public BaseTest {
  void TearDown() override {
    BaseTest::TearDown();
    Base.Info = MsgInfoRecord{};
  }
};

// A miss gives the place after the last smaller number: 3 in {1, -1, -1, 4, 5} gives 1, right
// after the 1, and not 3, where the 4 stands.
TEST_F(IndexTest, SearchFindsPositionsAroundDeletedEntries) {
  struct Case {
    std::vector<int16_t> Numbers;
    int16_t Target;
    int16_t Position;
    bool Found;
  } cases[] = {
      {{}, 5, 0, false},
      {{1, -1, -1, 4, 5}, 4, 3, true},
      {{1, -1, -1, 4, 5}, 1, 0, true},
      {{1, -1, -1, 4, 5}, 3, 1, false},
      {{-1, -1, -1}, 2, 0, false},
      {{1, 2, 3, 4, 5, 6, 7}, 6, 5, true},
      {{1, 2, 3, 4, 5, 6, 7}, 8, 7, false},
      {{1, 2, 3, 4, 5, 6, 7}, 0, 0, false},
      {{5, 5, 5, 5, 5}, 5, 2, true},
      {{1, -1, 3, 3}, 3, 2, true},
      {{2, -1, -1, -1, -1, -1, -1, 9}, 9, 7, true},
      // Where several entries hold the number, the probe order decides:
      // mid, mid + 1, mid - 1, mid + 2, ...
      {{3, -1, 3}, 3, 2, true},
      {{3, -1, -1, -1, 3}, 3, 4, true},
      {{3, 3, -1, -1, -1}, 3, 1, true},
  };
  for (const Case &c : cases) {
    LoadIndex(&Base, c.Numbers);
    // Starts as the wrong answer, so a search that does not set it fails.
    bool found = !c.Found;
    EXPECT_EQ(FindPosition(&Base, c.Target, &found), c.Position) << "target " << c.Target;
    EXPECT_EQ(found, c.Found) << "target " << c.Target;
  }
}

TEST_F(IndexTest, LookupAnswersOutsideTheRangeWithoutSearching) {
  LoadIndex(&Base, {1, -1, -1, 4, 5});
  Base.Info.LowestMsgNum = 1;
  Base.Info.HighestMsgNum = 5;
  EXPECT_EQ(LookupMessage(&Base, 4), 3);
  EXPECT_EQ(LookupMessage(&Base, 3), -1);
  EXPECT_EQ(LookupMessage(&Base, 6), -1);
  // Message 1 is still in the index, so -1 can come just from the range check.
  Base.Info.LowestMsgNum = 2;
  EXPECT_EQ(LookupMessage(&Base, 1), -1) << "below LowestMsgNum although listed";
  Base.Info = MsgInfoRecord{};
  EXPECT_EQ(LookupMessage(&Base, 1), -1);
  EXPECT_EQ(LookupMessage(&Base, 0), -1);
}

TEST_F(IndexTest, StorageGrowsWithSixteenToSpareAndKeepsTheEntries) {
  LoadIndex(&Base, std::vector<int16_t>(100, 7));
  PutIdxEntry(Base.Index.Entries + 3 * 99, 1234, 9);
  EXPECT_EQ(Base.Index.Capacity, 116);
  for (int32_t n = 101; n <= 116; ++n)
    EnsureIndexCapacity(&Base.Index, n);
  EXPECT_EQ(Base.Index.Capacity, 116);
  // One entry more than the 116 slots makes the storage grow to 117 + 16 = 133.
  EnsureIndexCapacity(&Base.Index, 117);
  EXPECT_EQ(Base.Index.Capacity, 133);
  EXPECT_EQ(Base.Index.Count, 117);
  EXPECT_EQ(IdxMsgNum(Base.Index.Entries + 3 * 99), 1234);
  EXPECT_EQ(IdxBoard(Base.Index.Entries + 3 * 99), 9);
  EXPECT_EQ(IdxMsgNum(Base.Index.Entries + 3 * 116), 0) << "new slots are zero";
  // Shrinking lowers the count alone; the 133 slots stay for later use.
  EnsureIndexCapacity(&Base.Index, 0);
  EnsureIndexCapacity(&Base.Index, 1);
  EXPECT_EQ(Base.Index.Capacity, 133);
}

} // namespace
