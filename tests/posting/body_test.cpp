#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "posting/posting.h"
#include "support/basetest.h"

namespace {

std::vector<std::string> Entries(const LineList &l) {
  std::vector<std::string> out;
  for (const LineNode *p = l.Head; p; p = p->Next)
    out.emplace_back(reinterpret_cast<const char *>(p->Text + 1), p->Text[0]);
  return out;
}

class BodyTest : public BaseTest {
protected:
  ConfigRecord Config;
  BoardTable Table; // boards 1 to 3: local, netmail, echomail
  void SetUp() override {
    BaseTest::SetUp();
    FixtureConfig fc;
    fc.OriginLine = "My Board";
    Bytes image = ConfigImage(fc);
    memcpy(Config.Bytes, image.data(), ConfigSize);
    memset(&Table, 0, sizeof Table);
    Table.Boards[1].Bytes[BoardTypeOffset] = 0;
    Table.Boards[2].Bytes[BoardTypeOffset] = 1;
    Table.Boards[3].Bytes[BoardTypeOffset] = 2;
  }
  std::vector<std::string> Assemble(const std::string &file, uint8_t board) {
    WriteText(Dir / "msg.txt", file);
    return AssembleWritten(board);
  }
#ifndef _WIN32
  // The same text through a pipe, which is read 64 KiB at a time.
  std::vector<std::string> AssembleFromPipe(const std::string &file, uint8_t board) {
    std::string path = Dir / "msg.txt";
    remove(path.c_str());
    if (mkfifo(path.c_str(), 0644) != 0) return {"no fifo"};
    pid_t writer = fork();
    if (writer == 0) {
      FILE *f = fopen(path.c_str(), "wb");
      size_t put = f ? fwrite(file.data(), 1, file.size(), f) : 0;
      _exit(f && put == file.size() && fclose(f) == 0 ? 0 : 1);
    }
    std::vector<std::string> e = AssembleWritten(board);
    int status = 0;
    waitpid(writer, &status, 0);
    remove(path.c_str());
    return e;
  }
#endif
  std::vector<std::string> AssembleWritten(uint8_t board) {
    LineList body;
    PathName name;
    PathSet(&name, "msg.txt", 7);
    InDirectory here(Dir.Path);
    AssembleBody(&Config, &body, &name, BoardKindOf(&Table, board));
    std::vector<std::string> e = Entries(body);
    FreeLineList(&body);
    return e;
  }
};

const std::string Tear = "--- Bexora 2.10 \r\n";
const std::string Origin = " * Origin: My Board (2:280/5.0)\r\n";

TEST_F(BodyTest, LinesAreReadUpToCrLfCtrlZOrTheEnd) {
  typedef std::vector<std::string> V;
  struct Case {
    std::string File;
    V Entries;
  } cases[] = {
      {"", V{}},
      {"Hello", V{"Hello\r\n"}},
      {"Hello\r\n", V{"Hello\r\n"}},
      {"a\r\nb\rc\n\nd", V{"a\r\n", "b\r\n", "c\r\n", "\r\n", "d\r\n"}},
      {"a\nb\n", V{"a\r\n", "b\r\n"}},
      {"a\n\nb", V{"a\r\n", "\r\n", "b\r\n"}},
      {"a\r\n\nb", V{"a\r\n", "\r\n", "b\r\n"}},
      {"a\n\rb", V{"a\r\n", "\r\n", "b\r\n"}},
      {"a\r\r\nb", V{"a\r\n", "\r\n", "b\r\n"}},
      {std::string(300, 'a') + "\nnext", V{std::string(255, 'a'), "next\r\n"}},
      {"\r\n\r\n", V{"\r\n", "\r\n"}},
      {"one\r\ntwo\x1Athree\r\n", V{"one\r\n", "two\r\n"}},
      {"\x1A"
       "after",
       V{}},
      {"x\r\n\x1A", V{"x\r\n"}},
      {"\n\r\n", V{"\r\n", "\r\n"}},
      {std::string(254, 'a'), V{std::string(254, 'a') + "\r"}},
      {std::string(255, 'a'), V{std::string(255, 'a')}},
      {std::string(300, 'a') + "\r\nnext", V{std::string(255, 'a'), "next\r\n"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Assemble(c.File, 1), c.Entries) << c.File;
  // At the reader's 64 KiB buffer boundary: a line end, a long line or the
  // end of the text that falls across it comes out as anywhere else.
  const size_t B = 65536;
  struct Boundary {
    const char *What;
    std::string File;
    V Tail; // the last entries
    size_t Count;
  } boundaries[] = {
      {"CR at the last byte, its LF in the next buffer", std::string(B - 1, '\n') + "\r\nz",
       V{"\r\n", "z\r\n"}, B + 1},
      {"a 300-character line across it", std::string(B - 100, '\n') + std::string(300, 'a') + "\nz",
       V{std::string(255, 'a'), "z\r\n"}, B - 100 + 2},
      {"exactly one buffer", std::string(B - 1, 'a') + "\n", V{std::string(255, 'a')}, 1},
      {"Ctrl-Z as the first byte of the next buffer", std::string(B, '\n') + "\x1A" + "after\n",
       V{"\r\n"}, B},
  };
  // A regular file is read whole; a pipe goes through the buffer.
  for (const Boundary &c : boundaries) {
    std::vector<std::vector<std::string>> ways = {Assemble(c.File, 1)};
#ifndef _WIN32
    ways.push_back(AssembleFromPipe(c.File, 1));
#endif
    for (const std::vector<std::string> &e : ways) {
      ASSERT_GE(e.size(), c.Tail.size()) << c.What;
      EXPECT_EQ(V(e.end() - static_cast<long>(c.Tail.size()), e.end()), c.Tail) << c.What;
      EXPECT_EQ(e.size(), c.Count) << c.What;
    }
  }
  // Long text across the reader's buffer: every line comes through whole.
  std::string big;
  for (int i = 0; i < 5000; ++i)
    big += "line " + std::to_string(i) + "\r\n";
  std::vector<std::string> e = Assemble(big, 1);
  ASSERT_EQ(e.size(), 5000u);
  EXPECT_EQ(e[4999], "line 4999\r\n");
  EXPECT_EQ(e[2500], "line 2500\r\n");
}

// A regular message file is read in one read, whatever its length, up to
// the longest text a message holds; a longer one in reads of that size.
// The whole text in one read, and one more that finds the end: a regular
// file ends only where a read gives nothing.
TEST_F(BodyTest, ARegularFileIsReadInOneReadAndItsEndInAnother) {
  static int reads;
  SeamGuard guard;
  HostFaultHook = [](HostOp op, const char *name) -> Result {
    if (op == HostOpRead && strcmp(name, "msg.txt") == 0) ++reads;
    return 0;
  };
  struct Case {
    size_t Bytes;
    int Reads;
  } cases[] = {{1000, 2}, {200000, 2}, {MaxBodyChars, 2}, {MaxBodyChars + 5000, 2}};
  for (const Case &c : cases) {
    reads = 0;
    std::string text(c.Bytes, 'q'); // one long line, cut to 255
    std::vector<std::string> e = Assemble(text, 1);
    EXPECT_EQ(reads, c.Reads) << c.Bytes;
    ASSERT_EQ(e.size(), 1u) << c.Bytes;
  }
}

TEST_F(BodyTest, EchomailEndingsDependOnTheTearAndOriginLinesFound) {
  typedef std::vector<std::string> V;
  struct Case {
    std::string File;
    V Appended;
  } cases[] = {
      {"text", V{"\r\n", Tear, Origin}},
      {"", V{"\r\n", Tear, Origin}},
      {"--- my tosser\r\ntext", V{Origin}},
      {"text\r\n * Origin: Elsewhere (1:1/1)", V{Tear}},
      {"--- x\r\n * Origin: y", V{}},
      {"---", V{"\r\n", Tear, Origin}},
      {"* Origin: no leading blank", V{"\r\n", Tear, Origin}},
      {" * origin: lower case", V{"\r\n", Tear, Origin}},
      {"a\r\n--- \r\nb", V{Origin}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> e = Assemble(c.File, 3);
    std::vector<std::string> plain = Assemble(c.File, 1);
    ASSERT_GE(e.size(), plain.size());
    EXPECT_EQ(V(e.begin() + static_cast<long>(plain.size()), e.end()), c.Appended) << c.File;
    EXPECT_EQ(Assemble(c.File, 2), plain) << "netmail gets nothing appended";
  }
}

TEST_F(BodyTest, OriginLineCarriesTheWholeAddressAndIsCutTo255) {
  PutI16(Config.Bytes + CfgZone, 300);
  PutI16(Config.Bytes + CfgNet, -1);
  PutI16(Config.Bytes + CfgPoint, 7);
  std::vector<std::string> e = Assemble("", 3);
  EXPECT_EQ(e.back(), " * Origin: My Board (300:-1/5.7)\r\n");
  Config.Bytes[CfgOriginLine] = 250;
  memset(Config.Bytes + CfgOriginLine + 1, 'o', 250);
  e = Assemble("", 3);
  EXPECT_EQ(e.back().size(), 255u);
  EXPECT_EQ(e.back().substr(0, 15), " * Origin: oooo");
}

TEST_F(BodyTest, NumbersAndAddressesAndBoardKinds) {
  struct {
    int16_t Value;
    const char *Text;
  } numbers[] = {{0, "0"}, {280, "280"}, {-1, "-1"}, {-32768, "-32768"}, {32767, "32767"}};
  for (auto &n : numbers) {
    PString t = NumberText(n.Value);
    EXPECT_EQ(std::string(t.Ch, t.Len), n.Text);
  }
  PString a = FormatAddress(2, 280, 5, 0);
  EXPECT_EQ(std::string(a.Ch, a.Len), "(2:280/5.0)");
  struct {
    uint8_t Type;
    BoardKind Kind;
  } kinds[] = {
      {0, KindLocal}, {1, KindNetmail}, {2, KindEchomail}, {3, KindLocal}, {255, KindLocal}};
  for (auto &k : kinds) {
    Table.Boards[9].Bytes[BoardTypeOffset] = k.Type;
    EXPECT_EQ(BoardKindOf(&Table, 9), k.Kind) << int(k.Type);
  }
}

TEST_F(BodyTest, AMessageFileThatCannotBeReadIsARunTimeErrorStop) {
  struct Case {
    std::string Name;
    int Code;
  } cases[] = {{"missing.txt", 2}, {"nodir\\x.txt", 3}, {".", 5}};
  InDirectory here(Dir.Path);
  for (const Case &c : cases) {
    RunResult r = RunForked([&] {
      LineList body;
      PathName name;
      PathSet(&name, c.Name.data(), c.Name.size());
      return AssembleBody(&Config, &body, &name, KindLocal);
    });
    EXPECT_EQ(r.Code, c.Code) << c.Name;
    char expected[64];
    snprintf(expected, sizeof expected, "Runtime error %03d at 0002:0001.\n", c.Code);
    EXPECT_EQ(r.Output, expected);
  }
}

} // namespace
