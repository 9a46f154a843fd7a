#include <cstring>
#include <sys/stat.h>

#include "support/basetest.h"

namespace {

// The list's search, and the list as the posts of the base write it: the
// export value is the new message's index position.
class ExportListTest : public BaseTest {
protected:
  // Whether value is listed in the list of that name, by the search posts
  // make.
  bool Listed(const char *name, int16_t value) {
    HostFile f;
    EXPECT_EQ(CodeOf(OpenBaseFile(&f, &Dirs.Messages, name, 1, BaseOpen)), 0);
    uint64_t length = 0;
    EXPECT_EQ(CodeOf(HostFileBytes(&f, &length)), 0);
    bool listed = false;
    EXPECT_EQ(CodeOf(ExportListed(&f, length, value, &listed)), 0);
    HostClose(&f);
    return listed;
  }
  // Posts a message of that kind into a base of messages messages.
  Result PostAt(int messages, ExportKind kind) {
    FixtureBase base;
    for (int i = 0; i < messages; ++i)
      FixtureAddMessage(base, 1, 2, "x", "y", "z", "t");
    FixtureSaveBase(Dir.Path, base);
    if (Result r = OpenMessageBase(&Base, &Dirs.Messages)) return r;
    PString from, to, subject;
    PStrSetC(&from, 255, "Sysop");
    PStrSetC(&to, 255, "All");
    PStrSetC(&subject, 255, "Listed");
    MsgHdrRecord h;
    BuildHeader(&h, &Base.Info, &from, &to, &subject, kind == ExportNetmail ? 2 : 3,
                kind == ExportNetmail ? KindNetmail : KindEchomail);
    TextImage body;
    MakeTextImage(&body, 0);
    Result r = WriteMessage(&Base, &h, &body);
    FreeTextImage(&body);
    CloseMessageBase(&Base);
    return r;
  }
};

TEST_F(ExportListTest, AValueIsAppendedOnce) {
  struct Case {
    bool Exists;
    Bytes Before;
    int16_t Value;
    Bytes After;
  } cases[] = {
      {false, {}, 0, {0x00, 0x00}},
      {true, {}, 10, {0x0A, 0x00}},
      {true, {5, 0, 9, 0, 12, 0}, 9, {5, 0, 9, 0, 12, 0}},
      {true, {5, 0, 9, 0, 12, 0}, 13, {5, 0, 9, 0, 12, 0, 13, 0}},
      {true, {}, 300, {0x2C, 0x01}},
      {true, {1, 0, 2, 0, 3}, 3, {1, 0, 2, 0, 3, 3, 0}},
      {true, {1, 0, 2, 0, 3}, 2, {1, 0, 2, 0, 3}},
  };
  for (const Case &c : cases) {
    for (ExportKind kind : {ExportNetmail, ExportEchomail}) {
      const char *name = kind == ExportNetmail ? "netmail.bbs" : "echomail.bbs";
      const char *other = kind == ExportNetmail ? "echomail.bbs" : "netmail.bbs";
      remove((Dir / name).c_str());
      remove((Dir / other).c_str());
      if (c.Exists) WriteBytes(Dir / name, c.Before);
      EXPECT_EQ(CodeOf(PostAt(c.Value, kind)), 0);
      EXPECT_EQ(File(name), c.After) << name << " value " << c.Value;
      EXPECT_FALSE(FileExists(Dir / other));
    }
  }
}

TEST_F(ExportListTest, ALongListIsSearchedWhole) {
  Bytes list;
  for (int i = 0; i < 40000; ++i)
    list.insert(list.end(), {static_cast<uint8_t>(i), 0x7F});
  list.insert(list.begin(), {0x34, 0x12});
  WriteBytes(Dir / "echomail.bbs", list);
  EXPECT_TRUE(Listed("echomail.bbs", 0x1234)) << "the first value, found from the end";
  EXPECT_FALSE(Listed("echomail.bbs", 0x1235));
}

// The search looks at many values at once; wherever the value stands (at
// either end, at the edges of those groups, at the edge of a piece read),
// it is found, and the same bytes across two values are not the value.
TEST_F(ExportListTest, AValueIsFoundWhereverItStandsAndOnlyWhole) {
  const int16_t value = 0x1234;
  struct Case {
    int Values;
    int At; // the position of the value, or -1 for none
  } cases[] = {
      {1, 0},     {1, -1},        {7, 0},         {7, 6},         {8, 0},      {8, 7},
      {9, 0},     {9, 1},         {9, 8},         {17, 0},        {17, 8},     {17, 9},
      {100, 37},  {100, -1},      {16384, 0},     {16384, 8191},  {16385, 0},  {16385, 16384},
      {40000, 0}, {40000, 23615}, {40000, 23616}, {40000, 39999}, {40000, -1},
  };
  for (const Case &c : cases) {
    for (bool oddTail : {false, true}) {
      Bytes list;
      for (int i = 0; i < c.Values; ++i) {
        // Every other value is 0x3400 then 0x0012, so that the bytes 34 12
        // stand across each such pair without being a value of the list.
        int16_t v = i == c.At ? value : (i % 2 == 0 ? 0x3400 : 0x0012);
        list.insert(list.end(), {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
      }
      if (oddTail) list.push_back(0x34); // half a value, not searched
      WriteBytes(Dir / "echomail.bbs", list);
      EXPECT_EQ(Listed("echomail.bbs", value), c.At >= 0)
          << c.Values << " values, the value at " << c.At << (oddTail ? ", odd tail" : "");
    }
  }
}

// An error of the list's open, search or write fails the post, which is
// taken back: the list as it was.
TEST_F(ExportListTest, ErrorsFailThePostAndLeaveTheListAsItWas) {
  static HostOp failing;
  HostFaultHook = [](HostOp op, const char *name) -> DosCode {
    return op == failing && strcmp(name, "netmail.bbs") == 0 ? 29 : 0;
  };
  for (HostOp op : {HostOpOpen, HostOpRead, HostOpSeek, HostOpWrite}) {
    failing = op;
    WriteBytes(Dir / "netmail.bbs", {7, 0});
    EXPECT_EQ(CodeOf(PostAt(1, ExportNetmail)), 29) << op;
    EXPECT_EQ(File("netmail.bbs"), (Bytes{7, 0})) << "nothing appended after a failure, op " << op;
    EXPECT_EQ(File("msgidx.bbs").size(), 3u) << "the post taken back, op " << op;
  }
  HostFaultHook = nullptr;
  WriteBytes(Dir / "netmail.bbs", {7, 0});
  chmod((Dir / "netmail.bbs").c_str(), 0444);
  EXPECT_EQ(CodeOf(PostAt(1, ExportNetmail)), DosAccessDenied);
}

} // namespace
