/*
 * Checks opening and closing the five files of a message base as one set. A test prepares files in
 * the fixture's directory, opens Base on them and inspects the info record and index held in
 * memory, or makes one host operation fail through HostFaultHook. The set counts as open only when
 * the whole open succeeded, and a close must release every file even when one of them reports an
 * error.
 */
#include <cstring>

#include "support/basetest.h"

namespace {

const char *const BaseFiles[] = {"msgidx.bbs", "msginfo.bbs", "msghdr.bbs", "msgtxt.bbs",
                                 "msgtoidx.bbs"};

class FileSetTest : public BaseTest {};

TEST_F(FileSetTest, AnEmptyDirectoryGetsFiveEmptyFiles) {
  ASSERT_EQ(CodeOf(OpenMessageBase(&Base, &Dirs.Messages)), 0);
  EXPECT_TRUE(Base.IsOpen);
  EXPECT_EQ(Base.Index.Count, 0);
  EXPECT_EQ(Base.Index.Capacity, 0);
  EXPECT_EQ(Base.Info.HighestMsgNum, 0);
  EXPECT_EQ(Base.Info.ActiveOnBoard[199], 0);
  for (const char *name : BaseFiles) {
    EXPECT_TRUE(FileExists(Dir / name)) << name;
    EXPECT_EQ(File(name).size(), 0u) << name;
  }
  EXPECT_EQ(CodeOf(CloseMessageBase(&Base)), 0);
  EXPECT_FALSE(Base.IsOpen);
}

TEST_F(FileSetTest, AShortInfoAndAnOddIndexAreTakenAsFarAsTheyGo) {
  Bytes info(100);
  for (size_t i = 0; i < info.size(); ++i)
    info[i] = static_cast<uint8_t>(i + 1);
  WriteBytes(Dir / "msginfo.bbs", info);
  // 301 bytes are 100 entries of three bytes and one odd byte, which is not counted as an entry.
  Bytes idx(301, 0);
  for (int i = 0; i < 100; ++i)
    PutIdxEntry(idx.data() + 3 * i, static_cast<int16_t>(i + 1), 1);
  WriteBytes(Dir / "msgidx.bbs", idx);
  ASSERT_EQ(CodeOf(OpenMessageBase(&Base, &Dirs.Messages)), 0);
  // Words are stored low byte first: bytes 0 and 1 hold 1 and 2, which gives 0x0201. The board
  // counts start at byte 6, so slot 46 lies at 6 + 2 * 46 = 98.
  EXPECT_EQ(Base.Info.LowestMsgNum, 0x0201);
  EXPECT_EQ(Base.Info.ActiveOnBoard[46], 0x6463) << "bytes 98 and 99";
  EXPECT_EQ(Base.Info.ActiveOnBoard[47], 0);
  EXPECT_EQ(Base.Index.Count, 100);
  // A filled index is given room for 16 more entries than it holds; the empty one in the test
  // above has no room at all.
  EXPECT_EQ(Base.Index.Capacity, 116);
  EXPECT_EQ(IdxMsgNum(Base.Index.Entries + 99 * 3), 100);
}

TEST_F(FileSetTest, OpenFailuresLeaveTheSetClosed) {
  BaseDirs missing;
  SetBoardDirectory(&missing, (Dir / "missing").c_str());
  EXPECT_EQ(CodeOf(OpenMessageBase(&Base, &missing.Messages)), DosPathNotFound);
  EXPECT_FALSE(Base.IsOpen);
  EXPECT_FALSE(FileExists(Dir / "missing"));
  // 32768 entries, one more than the largest int16_t, 32767.
  WriteBytes(Dir / "msgidx.bbs", Bytes(3 * 32768, 0));
  EXPECT_EQ(CodeOf(OpenMessageBase(&Base, &Dirs.Messages)), ResultIndexFull)
      << "more entries than positions can hold";
  EXPECT_FALSE(Base.IsOpen);
  CloseMessageBase(&Base);
  WriteBytes(Dir / "msgidx.bbs", Bytes(3 * 10, 0));
  HostFaultHook = [](HostOp op, const char *name) -> DosCode {
    return op == HostOpRead && strcmp(name, "msgidx.bbs") == 0 ? DosShortRead : 0;
  };
  EXPECT_EQ(CodeOf(OpenMessageBase(&Base, &Dirs.Messages)), DosShortRead);
  EXPECT_FALSE(Base.IsOpen);
}

// Any file's failed close is the result, the first one if several fail:
// none is hidden behind a later close that went through. Every file is
// closed either way.
TEST_F(FileSetTest, AnyFailedCloseIsTheResultAndEveryFileIsClosed) {
  for (const char *name : {"msgidx.bbs", "msgtxt.bbs", "msgtoidx.bbs"}) {
    // The hook's lambda captures nothing, so the name reaches it through a static. It is assigned
    // apart from its declaration because a static's initializer would run only on the first pass.
    static const char *failing;
    failing = name;
    ASSERT_EQ(CodeOf(OpenMessageBase(&Base, &Dirs.Messages)), 0);
    HostFaultHook = [](HostOp op, const char *n) -> DosCode {
      return op == HostOpClose && strcmp(n, failing) == 0 ? DosAccessDenied : 0;
    };
    EXPECT_EQ(CodeOf(CloseMessageBase(&Base)), DosAccessDenied) << name;
    HostFaultHook = nullptr;
    for (const HostFile &f : Base.Files)
      EXPECT_FALSE(f.IsOpen) << name;
    EXPECT_FALSE(Base.IsOpen);
    EXPECT_EQ(Base.Index.Capacity, 0);
  }
}

TEST_F(FileSetTest, FailedInfoReadIsARunTimeErrorStop) {
  // The hook is set inside the forked run, so it does not stay behind in the test process. The
  // host error 33 becomes both the exit code and the number in the message.
  RunResult r = RunForked([this] {
    HostFaultHook = [](HostOp op, const char *name) -> DosCode {
      return op == HostOpRead && strcmp(name, "msginfo.bbs") == 0 ? DosLockViolation : 0;
    };
    return OpenMessageBase(&Base, &Dirs.Messages);
  });
  EXPECT_EQ(r.Code, 33);
  EXPECT_EQ(r.Output, "Runtime error 033 at 0004:0012.\n");
}

} // namespace
