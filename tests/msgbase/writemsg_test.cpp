/*
 * Checks a whole post, from opening the base to the bytes left in each of its files. Post builds a
 * header and writes it with the shared Body, so a test fills Body first and then compares files or
 * whole directory snapshots. The tests cover three outcomes: a post that succeeds and updates
 * every file, one that fails midway and is undone, and one that is refused before anything is
 * written. The clock is fixed, so headers don't depend on when the test runs.
 */
#include <cstring>

#include "support/basetest.h"

namespace {

HostDateTime Fixed = {1994, 1, 2, 12, 0};

class WriteMessageTest : public BaseTest {
protected:
  // Made empty in SetUp and freed in TearDown. A test that posts several texts must free and
  // remake it, because AddBody appends to what is there.
  TextImage Body;
  void SetUp() override {
    BaseTest::SetUp();
    HostClockHook = [](HostDateTime *t) { *t = Fixed; };
    MakeTextImage(&Body, 0);
  }
  void TearDown() override {
    FreeTextImage(&Body);
    BaseTest::TearDown();
  }
  // Appends in pieces of at most 200 characters, which don't line up with the 255 a block holds:
  // 1000 characters go in as five pieces and still have to fill their blocks.
  void AddBody(const std::string &text) {
    for (size_t i = 0; i < text.size(); i += 200)
      AppendChars(&Body, text.data() + i, text.size() - i < 200 ? text.size() - i : 200);
  }
  // Opens the base anew for each post, so the info record and index come from the files as the
  // test prepared them. An open that fails is returned at once; otherwise the result is that of
  // WriteMessage, and that of the close is not looked at.
  Result Post(uint8_t board, BoardKind kind, const char *to = "Anna Korvel") {
    if (Result r = OpenMessageBase(&Base, &Dirs.Messages)) return r;
    PString from, recipient, subject;
    PStrSetC(&from, 255, "Sysop");
    PStrSetC(&recipient, 255, to);
    PStrSetC(&subject, 255, "Subject");
    MsgHdrRecord h;
    BuildHeader(&h, &Base.Info, &from, &recipient, &subject, board, kind);
    Result r = WriteMessage(&Base, &h, &Body);
    CloseMessageBase(&Base);
    return r;
  }
};

TEST_F(WriteMessageTest, AnEmptyBaseGetsMessageOneAtPositionZero) {
  AddBody("Hello\r\n");
  ASSERT_EQ(CodeOf(Post(4, KindLocal)), 0);
  Bytes info = File("msginfo.bbs");
  ASSERT_EQ(info.size(), 406u);
  // The info words in order: the lowest number stays 0, the highest becomes 1, the total becomes
  // 1. Board 4 has the fourth count, at 6 + 2 * 3 = 12.
  EXPECT_EQ(GetI16(info.data()), 0);
  EXPECT_EQ(GetI16(info.data() + 2), 1);
  EXPECT_EQ(GetI16(info.data() + 4), 1);
  EXPECT_EQ(GetI16(info.data() + 6 + 2 * 3), 1);
  // An index entry is the message number, low byte first, and then the board.
  EXPECT_EQ(File("msgidx.bbs"), (Bytes{1, 0, 4}));
  Bytes to = File("msgtoidx.bbs");
  ASSERT_EQ(to.size(), 36u);
  EXPECT_EQ(to[0], 11);
  EXPECT_EQ(std::string(to.begin() + 1, to.begin() + 12), "Anna Korvel");
  for (size_t i = 12; i < 36; ++i)
    EXPECT_EQ(to[i], 0) << "zero behind the name";
  Bytes hdr = File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), 187u);
  EXPECT_EQ(GetU16(hdr.data() + 8), 0) << "StartBlock";
  EXPECT_EQ(GetI16(hdr.data() + 10), 1) << "NumBlocks";
  EXPECT_EQ(File("msgtxt.bbs").size(), 256u);
  EXPECT_FALSE(FileExists(Dir / "netmail.bbs"));
  EXPECT_FALSE(FileExists(Dir / "echomail.bbs"));
}

TEST_F(WriteMessageTest, TheExportListGetsThePositionNotTheNumber) {
  FixtureBase base;
  // Ten messages take positions 0 to 9, so the new one stands at position 10. With 57 as the
  // highest number it becomes message 58, and the two values can't be confused.
  for (int i = 0; i < 10; ++i)
    FixtureAddMessage(base, 2, 2, "x", "y", "z", "text");
  base.Info.HighestMsgNum = 57;
  // Every board gets a different count, so an increment that lands on the wrong slot is noticed;
  // only slot 2, board 3, may change.
  for (int b = 0; b < 200; ++b)
    base.Info.ActiveOnBoard[b] = static_cast<int16_t>(1000 + b);
  FixtureSaveBase(Dir.Path, base);
  WriteBytes(Dir / "netmail.bbs", {3, 0});
  AddBody("text");
  ASSERT_EQ(CodeOf(Post(3, KindEchomail)), 0);
  EXPECT_EQ(File("echomail.bbs"), (Bytes{10, 0}));
  EXPECT_EQ(File("netmail.bbs"), (Bytes{3, 0})) << "the other list is not touched";
  Bytes idx = File("msgidx.bbs");
  // Entry 10 starts at byte 10 * 3 = 30.
  EXPECT_EQ(Slice(idx, 30, 3), (Bytes{58, 0, 3}));
  Bytes hdr = File("msghdr.bbs");
  EXPECT_EQ(GetI16(hdr.data() + 10 * 187), 58);
  EXPECT_EQ(File("msgtoidx.bbs").size(), 11 * 36u);
  Bytes info = File("msginfo.bbs");
  EXPECT_EQ(GetI16(info.data() + 2), 58);
  for (int b = 0; b < 200; ++b)
    EXPECT_EQ(GetI16(info.data() + 6 + 2 * b), 1000 + b + (b == 2 ? 1 : 0)) << "board " << b + 1;
}

TEST_F(WriteMessageTest, DeletedEntriesCountAndTheMessageGoesBehindThem) {
  FixtureBase base;
  FixtureAddMessage(base, 1, 2, "x", "y", "z", "text");
  FixtureAddDeleted(base);
  FixtureAddDeleted(base);
  FixtureSaveBase(Dir.Path, base);
  AddBody("text");
  ASSERT_EQ(CodeOf(Post(2, KindNetmail)), 0);
  // One message and two deleted entries take positions 0 to 2, so the new entry is at byte 3 * 3 =
  // 9. Its number is 2, as deleted entries don't raise the highest number.
  EXPECT_EQ(Slice(File("msgidx.bbs"), 9, 3), (Bytes{2, 0, 2}));
  EXPECT_EQ(GetI16(File("msghdr.bbs").data() + 3 * 187), 2);
  EXPECT_EQ(File("netmail.bbs"), (Bytes{3, 0}));
}

// A failed write takes the whole post back: every file as it was, the
// bytes of a piece of a record at a file's end (which the new record starts
// over) put back too; an export list that the post created stays, empty.
TEST_F(WriteMessageTest, AFailedWriteTakesThePostBackByteForByte) {
  // Static, because the hook's lambda captures nothing and can read only what outlives the call.
  static const char *failing;
  static HostOp failOp;
  static DosCode failCode;
  struct Case {
    const char *Name;
    HostOp Op;
    DosCode Code;
  } cases[] = {
      {"msgtoidx.bbs", HostOpWrite, DosShortWrite},
      {"msginfo.bbs", HostOpWrite, DosWriteFault},
      {"msgidx.bbs", HostOpWrite, DosShortWrite},
      {"msgtxt.bbs", HostOpWrite, DosShortWrite},
      {"msgtxt.bbs", HostOpSync, DosWriteFault},
      {"msghdr.bbs", HostOpWrite, DosAccessDenied},
      {"echomail.bbs", HostOpWrite, DosShortWrite},
      {"echomail.bbs", HostOpSync, DosWriteFault},
      {"echomail.bbs", HostOpCreate, DosAccessDenied},
      {"dropnote.jnl", HostOpWrite, DosShortWrite},
      {"dropnote.jnl", HostOpSync, DosWriteFault},
      {"dropnote.jnl", HostOpTruncate, DosWriteFault},
  };
  for (const Case &c : cases) {
    FixtureBase base;
    FixtureAddMessage(base, 3, 1, "x", "y", "z", "text");
    base.Txt.resize(base.Txt.size() + 100, 'T'); // a piece of a record at the end
    base.ToIdx.resize(base.ToIdx.size() + 7, 'U');
    FixtureSaveBase(Dir.Path, base);
    // An export list left by the case before would be in the first snapshot, and the post would no
    // longer be the one to create it.
    remove((Dir / "echomail.bbs").c_str());
    Snapshot before = TakeSnapshot(Dir.Path);
    FreeTextImage(&Body);
    MakeTextImage(&Body, 0);
    // 1000 characters make four blocks, so the text goes well past the 100-byte piece it starts
    // over, and the undo has both to shorten the file and to restore that piece.
    AddBody(std::string(1000, 'x'));
    failing = c.Name;
    failOp = c.Op;
    failCode = c.Code;
    // The first such operation fails; the undo's own go through.
    static bool failed;
    failed = false;
    HostFaultHook = [](HostOp op, const char *name) -> DosCode {
      if (failed || op != failOp || strcmp(name, failing) != 0) return 0;
      failed = true;
      return failCode;
    };
    Result r = Post(3, KindEchomail);
    HostFaultHook = nullptr;
    EXPECT_NE(CodeOf(r), 0) << c.Name << " " << c.Op;
    Snapshot after = TakeSnapshot(Dir.Path);
    EXPECT_EQ(after.count("dropnote.jnl"), 0u) << c.Name << ": the journal emptied";
    // The list is there only if the post got as far as creating it. It is checked on its own and
    // then dropped, so that the comparison below covers all the other files.
    if (after.count("echomail.bbs")) {
      EXPECT_EQ(after["echomail.bbs"], Bytes()) << c.Name << ": created, and left empty";
      after.erase("echomail.bbs");
    }
    EXPECT_TRUE(after == before) << c.Name << " " << c.Op;
  }
}

TEST_F(WriteMessageTest, RefusalsLeaveTheBaseByteIdentical) {
  // Prepare changes a base that holds one message on board 1, and may replace the text "short".
  // The limits are each passed by one: number 32767 has no successor in an int16_t, and 32768 *
  // 255 characters would need 32768 blocks where NumBlocks holds at most 32767.
  struct Case {
    const char *What;
    std::function<void(FixtureBase &, std::string &)> Prepare;
    uint8_t Board;
    DosCode Expected;
  } cases[] = {
      {"numbers exhausted", [](FixtureBase &b, std::string &) { b.Info.HighestMsgNum = 32767; }, 1,
       ResultNumbersExhausted},
      {"index full",
       [](FixtureBase &b, std::string &) {
         for (int i = 0; i < 32766; ++i) // with the one message: 32,767
           FixtureAddDeleted(b);
       },
       1, ResultIndexFull},
      {"body too long", [](FixtureBase &, std::string &t) { t.assign(32768u * 255, 'b'); }, 1,
       ResultBodyTooLong},
      {"an empty base whose highest number is below 0: the new one would be 0",
       [](FixtureBase &b, std::string &) {
         b = FixtureBase();
         // The next number is the highest plus one, here -1 + 1 = 0.
         b.Info.HighestMsgNum = -1;
       },
       1, ResultNotFound},
      {"new number below LowestMsgNum",
       [](FixtureBase &b, std::string &) { b.Info.LowestMsgNum = 100; }, 1, ResultNotFound},
      {"msginfo.bbs behind the index: the new number is taken",
       [](FixtureBase &b, std::string &) {
         // The index holds messages 1 and 2 while the info record says 1, so the next number would
         // be 2 again.
         FixtureAddMessage(b, 1, 1, "x", "y", "z", "two");
         b.Info.HighestMsgNum = 1;
       },
       1, ResultNotFound},
      {"msghdr.bbs a record short of the index",
       [](FixtureBase &b, std::string &) { b.Hdr.resize(b.Hdr.size() - 187); }, 1, ResultTornBase},
      {"msgtoidx.bbs a record longer than the index",
       [](FixtureBase &b, std::string &) { b.ToIdx.resize(b.ToIdx.size() + 36); }, 1,
       ResultTornBase},
      {"msgidx.bbs a record longer than the others",
       [](FixtureBase &b, std::string &) {
         // An entry for number 2 on board 1 with no header or recipient record to go with it.
         b.Idx.insert(b.Idx.end(), {2, 0, 1});
       },
       1, ResultTornBase},
      {"board 0", [](FixtureBase &, std::string &) {}, 0, ResultBadBoard},
      {"board 201", [](FixtureBase &, std::string &) {}, 201, ResultBadBoard},
  };
  for (const Case &c : cases) {
    FixtureBase base;
    FixtureAddMessage(base, 1, 1, "x", "y", "z", "text");
    std::string text = "short";
    c.Prepare(base, text);
    FixtureSaveBase(Dir.Path, base);
    Snapshot before = TakeSnapshot(Dir.Path);
    FreeTextImage(&Body);
    MakeTextImage(&Body, 0);
    AddBody(text);
    EXPECT_EQ(CodeOf(Post(c.Board, KindEchomail)), c.Expected) << c.What;
    // The post is echomail, so equal snapshots also show that no export list was created.
    EXPECT_TRUE(TakeSnapshot(Dir.Path) == before) << c.What;
  }
}

TEST_F(WriteMessageTest, AFullTextFileIsRefusedBeforeTheFirstWrite) {
  FixtureBase base;
  FixtureSaveBase(Dir.Path, base);
  // With 65536 records the new text would start at record 65536, which the 16-bit StartBlock can't
  // hold.
  ASSERT_TRUE(SetFileLength(Dir / "msgtxt.bbs", 65536LL * 256));
  AddBody("x");
  EXPECT_EQ(CodeOf(Post(1, KindLocal)), ResultTextFileFull);
  EXPECT_EQ(File("msgtoidx.bbs").size(), 0u);
  EXPECT_EQ(File("msginfo.bbs"), Bytes(406, 0));
  // One record fewer leaves 65535 as the start, the largest value that fits. The limit is on where
  // a text starts, so the file may grow to 65536 records.
  ASSERT_TRUE(SetFileLength(Dir / "msgtxt.bbs", 65535LL * 256));
  EXPECT_EQ(CodeOf(Post(1, KindLocal)), 0) << "a text may still start at record 65535";
  EXPECT_EQ(GetU16(File("msghdr.bbs").data() + 8), 65535);
}

} // namespace
