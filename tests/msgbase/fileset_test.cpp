#include <cstring>

#include "support/basetest.h"

namespace {

const char *const BaseFiles[] = {"msgidx.bbs", "msginfo.bbs", "msghdr.bbs", "msgtxt.bbs",
                                 "msgtoidx.bbs"};

class FileSetTest : public BaseTest {};

TEST_F(FileSetTest, AnEmptyDirectoryGetsFiveEmptyFiles) {
  ASSERT_EQ(OpenMessageBase(&Dirs.Messages), 0);
  EXPECT_TRUE(MessageBase.IsOpen);
  EXPECT_EQ(MessageBase.Index.Count, 0);
  EXPECT_EQ(MessageBase.Index.Capacity, 0);
  EXPECT_EQ(MessageBase.Info.HighestMsgNum, 0);
  EXPECT_EQ(MessageBase.Info.ActiveOnBoard[199], 0);
  for (const char *name : BaseFiles) {
    EXPECT_TRUE(FileExists(Dir / name)) << name;
    EXPECT_EQ(File(name).size(), 0u) << name;
  }
  EXPECT_EQ(CloseMessageBase(), 0);
  EXPECT_FALSE(MessageBase.IsOpen);
}

TEST_F(FileSetTest, AShortInfoAndAnOddIndexAreTakenAsFarAsTheyGo) {
  Bytes info(100);
  for (size_t i = 0; i < info.size(); ++i)
    info[i] = static_cast<uint8_t>(i + 1);
  WriteBytes(Dir / "msginfo.bbs", info);
  Bytes idx(301, 0);
  for (int i = 0; i < 100; ++i)
    PutIdxEntry(idx.data() + 3 * i, static_cast<int16_t>(i + 1), 1);
  WriteBytes(Dir / "msgidx.bbs", idx);
  ASSERT_EQ(OpenMessageBase(&Dirs.Messages), 0);
  EXPECT_EQ(MessageBase.Info.LowestMsgNum, 0x0201);
  EXPECT_EQ(MessageBase.Info.ActiveOnBoard[46], 0x6463) << "bytes 98 and 99";
  EXPECT_EQ(MessageBase.Info.ActiveOnBoard[47], 0);
  EXPECT_EQ(MessageBase.Index.Count, 100);
  EXPECT_EQ(MessageBase.Index.Capacity, 116);
  EXPECT_EQ(IdxMsgNum(MessageBase.Index.Entries + 99 * 3), 100);
}

TEST_F(FileSetTest, OpenFailuresLeaveTheSetClosed) {
  BaseDirs missing;
  SetBoardDirectory(&missing, (Dir / "missing").c_str());
  EXPECT_EQ(OpenMessageBase(&missing.Messages), DosPathNotFound);
  EXPECT_FALSE(MessageBase.IsOpen);
  EXPECT_FALSE(FileExists(Dir / "missing"));
  WriteBytes(Dir / "msgidx.bbs", Bytes(3 * 32768, 0));
  EXPECT_EQ(OpenMessageBase(&Dirs.Messages), ResultIndexFull)
      << "more entries than positions can hold";
  EXPECT_FALSE(MessageBase.IsOpen);
  CloseMessageBase();
  WriteBytes(Dir / "msgidx.bbs", Bytes(3 * 10, 0));
  HostFaultHook = [](HostOp op, const char *name) -> Result {
    return op == HostOpRead && strcmp(name, "msgidx.bbs") == 0 ? DosShortRead : 0;
  };
  EXPECT_EQ(OpenMessageBase(&Dirs.Messages), DosShortRead);
  EXPECT_FALSE(MessageBase.IsOpen);
}

TEST_F(FileSetTest, OnlyTheLastCloseDecidesTheResult) {
  ASSERT_EQ(OpenMessageBase(&Dirs.Messages), 0);
  HostFaultHook = [](HostOp op, const char *name) -> Result {
    return op == HostOpClose && strcmp(name, "msgidx.bbs") == 0 ? DosAccessDenied : 0;
  };
  EXPECT_EQ(CloseMessageBase(), 0);
  ASSERT_EQ(OpenMessageBase(&Dirs.Messages), 0);
  HostFaultHook = [](HostOp op, const char *name) -> Result {
    return op == HostOpClose && strcmp(name, "msgtoidx.bbs") == 0 ? DosAccessDenied : 0;
  };
  EXPECT_EQ(CloseMessageBase(), DosAccessDenied);
  EXPECT_FALSE(MessageBase.IsOpen);
  EXPECT_EQ(MessageBase.Index.Capacity, 0);
}

TEST_F(FileSetTest, FailedInfoReadIsARunTimeErrorStop) {
  RunResult r = RunForked([this] {
    HostFaultHook = [](HostOp op, const char *name) -> Result {
      return op == HostOpRead && strcmp(name, "msginfo.bbs") == 0 ? DosLockViolation : 0;
    };
    return OpenMessageBase(&Dirs.Messages);
  });
  EXPECT_EQ(r.Code, 33);
  EXPECT_EQ(r.Output, "Runtime error 033 at 0004:0012.\n");
}

} // namespace
