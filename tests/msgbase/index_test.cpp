#include <vector>

#include "support/basetest.h"

namespace {

void LoadIndex(const std::vector<int16_t> &numbers) {
  EnsureIndexCapacity(0);
  EnsureIndexCapacity(static_cast<int32_t>(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i)
    PutIdxEntry(MessageBase.Index.Entries + 3 * i, numbers[i], 1);
}

class IndexTest : public BaseTest {
  void TearDown() override {
    BaseTest::TearDown();
    MessageBase.Info = MsgInfoRecord{};
  }
};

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
    LoadIndex(c.Numbers);
    bool found = !c.Found;
    EXPECT_EQ(FindIndexPosition(c.Target, &found), c.Position) << "target " << c.Target;
    EXPECT_EQ(found, c.Found) << "target " << c.Target;
  }
}

TEST_F(IndexTest, LookupAnswersOutsideTheRangeWithoutSearching) {
  LoadIndex({1, -1, -1, 4, 5});
  MessageBase.Info.LowestMsgNum = 1;
  MessageBase.Info.HighestMsgNum = 5;
  EXPECT_EQ(LookupMessage(4), 3);
  EXPECT_EQ(LookupMessage(3), -1);
  EXPECT_EQ(LookupMessage(6), -1);
  MessageBase.Info.LowestMsgNum = 2;
  EXPECT_EQ(LookupMessage(1), -1) << "below LowestMsgNum although listed";
  MessageBase.Info = MsgInfoRecord{};
  EXPECT_EQ(LookupMessage(1), -1);
  EXPECT_EQ(LookupMessage(0), -1);
}

TEST_F(IndexTest, StorageGrowsWithSixteenToSpareAndKeepsTheEntries) {
  LoadIndex(std::vector<int16_t>(100, 7));
  PutIdxEntry(MessageBase.Index.Entries + 3 * 99, 1234, 9);
  EXPECT_EQ(MessageBase.Index.Capacity, 116);
  for (int32_t n = 101; n <= 116; ++n)
    EnsureIndexCapacity(n);
  EXPECT_EQ(MessageBase.Index.Capacity, 116);
  EnsureIndexCapacity(117);
  EXPECT_EQ(MessageBase.Index.Capacity, 133);
  EXPECT_EQ(MessageBase.Index.Count, 117);
  EXPECT_EQ(IdxMsgNum(MessageBase.Index.Entries + 3 * 99), 1234);
  EXPECT_EQ(IdxBoard(MessageBase.Index.Entries + 3 * 99), 9);
  EXPECT_EQ(IdxMsgNum(MessageBase.Index.Entries + 3 * 116), 0) << "new slots are zero";
  EnsureIndexCapacity(0);
  EnsureIndexCapacity(1);
  EXPECT_EQ(MessageBase.Index.Capacity, 133);
}

} // namespace
