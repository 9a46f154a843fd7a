#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "posting/posting.h"
#include "support/basetest.h"

namespace {

// The conversion tables of the tests' reads, as a run owns its own.
TextTables Texts = {HostRawText, {}, {}, {}};
TextReader Reader;

// The message file read and, on echomail, closed with its lines.
Result AssembleBody(const ConfigRecord *config, TextImage *body, const PathName *fileName,
                    BoardKind kind, int codePage = HostRawText) {
  BodyMarks marks;
  if (Result r = ReadMessageText(&Reader, fileName, &Texts, codePage, body, &marks)) return r;
  return CloseBody(config, body, kind, &marks);
}

// The body's text as its records hold it, read back by their length bytes.
std::string Text(const TextImage &t) {
  std::string out;
  for (uint64_t r = 0; r < TextRecordCount(&t); ++r) {
    const uint8_t *record = t.Records + r * TextRecordBytes;
    out.append(reinterpret_cast<const char *>(record + 1), record[0]);
  }
  return out;
}

// The text of entries one after the other.
std::string Join(const std::vector<std::string> &entries) {
  std::string out;
  for (const std::string &e : entries)
    out += e;
  return out;
}

std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

class BodyTest : public BaseTest {
protected:
  ConfigRecord Config;
  BoardRecord Records[MaxBoards];
  BoardTable Table{MaxBoards, Records}; // boards 1 to 3: local, netmail, echomail
  void SetUp() override {
    BaseTest::SetUp();
    FixtureConfig fc;
    fc.OriginLine = "My Board";
    Bytes image = ConfigImage(fc);
    memcpy(Config.Bytes, image.data(), ConfigSize);
    memset(Records, 0, sizeof Records);
    Records[1].Bytes[BoardTypeOffset] = 1;
    Records[2].Bytes[BoardTypeOffset] = 2;
  }
  std::string Assemble(const std::string &file, uint8_t board) {
    WriteText(Dir / "msg.txt", file);
    return AssembleWritten(board);
  }
#ifndef _WIN32
  // The same text through a pipe, which is read 64 KiB at a time.
  std::string AssembleFromPipe(const std::string &file, uint8_t board) {
    std::string path = Dir / "msg.txt";
    remove(path.c_str());
    if (mkfifo(path.c_str(), 0644) != 0) return "no fifo";
    pid_t writer = fork();
    if (writer == 0) {
      FILE *f = fopen(path.c_str(), "wb");
      size_t put = f ? fwrite(file.data(), 1, file.size(), f) : 0;
      _exit(f && put == file.size() && fclose(f) == 0 ? 0 : 1);
    }
    std::string e = AssembleWritten(board);
    int status = 0;
    waitpid(writer, &status, 0);
    remove(path.c_str());
    return e;
  }
#endif
  std::string AssembleWritten(uint8_t board) {
    TextImage body;
    PathName name;
    PathSet(&name, "msg.txt", 7);
    InDirectory here(Dir.Path);
    EXPECT_EQ(CodeOf(AssembleBody(&Config, &body, &name, BoardKindOf(&Table, board))), 0);
    std::string e = Text(body);
    FreeTextImage(&body);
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
      {std::string(300, 'a') + "\nnext", V{std::string(255, 'a') + "\r\n", "next\r\n"}},
      {"\r\n\r\n", V{"\r\n", "\r\n"}},
      {"one\r\ntwo\x1Athree\r\n", V{"one\r\n", "two\r\n"}},
      {"\x1A"
       "after",
       V{}},
      {"x\r\n\x1A", V{"x\r\n"}},
      {"\n\r\n", V{"\r\n", "\r\n"}},
      {std::string(300, 'a') + "\r\nnext", V{std::string(255, 'a') + "\r\n", "next\r\n"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Assemble(c.File, 1), Join(c.Entries)) << c.File;
  // At the reader's 64 KiB buffer boundary: a line end, a long line or the
  // end of the text that falls across it comes out as anywhere else.
  const size_t B = 65536;
  struct Boundary {
    const char *What;
    std::string File;
    std::string Text;
  } boundaries[] = {
      {"CR at the last byte, its LF in the next buffer", std::string(B - 1, '\n') + "\r\nz",
       Repeat("\r\n", B) + "z\r\n"},
      {"a 300-character line across it", std::string(B - 100, '\n') + std::string(300, 'a') + "\nz",
       Repeat("\r\n", B - 100) + std::string(255, 'a') + "\r\nz\r\n"},
      {"exactly one buffer", std::string(B - 1, 'a') + "\n", std::string(255, 'a') + "\r\n"},
      {"Ctrl-Z as the first byte of the next buffer", std::string(B, '\n') + "\x1A" + "after\n",
       Repeat("\r\n", B)},
      {"lines as stored, one across the boundary", Repeat("abc\r\n", B / 5 + 1),
       Repeat("abc\r\n", B / 5 + 1)},
  };
  // A regular file is read whole; a pipe goes through the buffer.
  for (const Boundary &c : boundaries) {
    std::vector<std::string> ways = {Assemble(c.File, 1)};
#ifndef _WIN32
    ways.push_back(AssembleFromPipe(c.File, 1));
#endif
    for (const std::string &e : ways)
      EXPECT_TRUE(e == c.Text) << c.What << ": " << e.size() << " characters";
  }
  // Long text across the reader's buffer, lines as stored among lines that
  // are not: every line comes through whole.
  std::string big, stored;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "line " + std::to_string(i);
    const char *end = i % 7 == 3 ? "\n" : i % 11 == 5 ? "\r" : "\r\n";
    big += line + end;
    stored += line + "\r\n";
  }
  EXPECT_TRUE(Assemble(big, 1) == stored);
}

// Every line keeps its CR LF, however long it was: a line of 255
// characters or more is its first 255 and CR LF, so no reader of the base
// runs it into the next line.
TEST_F(BodyTest, EveryLineKeepsItsLineEndWhateverItsLength) {
  for (size_t len = 253; len <= 300; ++len) {
    for (const char *end : {"\r\n", "\n", "\r", ""}) {
      std::string file = std::string(len, 'a') + end + "next\r\n";
      if (!*end) file = std::string(len, 'a');
      std::string kept = std::string(len < 255 ? len : 255, 'a') + "\r\n";
      std::string expected = *end ? kept + "next\r\n" : kept;
      EXPECT_EQ(Assemble(file, 1), expected) << len << " characters, end " << strlen(end);
    }
  }
  // Three long lines are three lines, each of 257 characters as stored.
  std::string three = Repeat(std::string(255, 'x') + "\r\n", 3);
  EXPECT_EQ(Assemble(three, 1), three);
}

// A text longer than any message can be made of is not read on without
// end: reading stops past 33,422,344 bytes and the text is marked too long,
// with nothing of it taken. A text of exactly that length is read whole.
TEST_F(BodyTest, ATextPastTheLongestReadableIsMarkedTooLongAndNotReadOn) {
  const size_t most = 4 * MaxBodyChars + 4;
  struct Case {
    size_t Bytes;
    bool TooLong;
  } cases[] = {{most, false}, {most + 1, true}, {34000000, true}};
  InDirectory here(Dir.Path);
  for (const Case &c : cases) {
    WriteText(Dir / "msg.txt", std::string(c.Bytes, 'z'));
    TextImage body;
    BodyMarks marks;
    PathName name;
    PathSet(&name, "msg.txt", 7);
    EXPECT_EQ(CodeOf(ReadMessageText(&Reader, &name, &Texts, HostRawText, &body, &marks)), 0);
    EXPECT_EQ(marks.TooLong, c.TooLong) << c.Bytes;
    EXPECT_EQ(Text(body), c.TooLong ? "" : std::string(255, 'z') + "\r\n") << c.Bytes;
    FreeTextImage(&body);
  }
}

// A regular message file is read in one read, whatever its length, up to
// the longest text a message holds: a read given less than it asked for
// that brings the text to the length the open saw has met the end. A file
// that has grown since its open gives more, and is read on to where a read
// gives nothing.
TEST_F(BodyTest, ARegularFileIsReadInOneReadAndOneThatGrewIsReadOn) {
  static int reads;
  static std::string grow;
  static std::string path;
  path = Dir / "msg.txt";
  SeamGuard guard;
  HostFaultHook = [](HostOp op, const char *name) -> DosCode {
    if (op != HostOpRead || strcmp(name, "msg.txt") != 0) return 0;
    if (++reads == 1 && !grow.empty()) {
      FILE *f = fopen(path.c_str(), "ab");
      fwrite(grow.data(), 1, grow.size(), f);
      fclose(f);
    }
    return 0;
  };
  struct Case {
    size_t Bytes;
    std::string Grown; // appended to the file after its open
    int Reads;
  } cases[] = {{1000, "", 1},
               {200000, "", 1},
               {MaxBodyChars, "", 1},
               {MaxBodyChars + 5000, "", 1},
               {10, "\r\nmore", 2}};
  for (const Case &c : cases) {
    reads = 0;
    grow = c.Grown;
    std::string text(c.Bytes, 'q'); // one long line, cut to 255
    std::string e = Assemble(text, 1);
    EXPECT_EQ(reads, c.Reads) << c.Bytes;
    std::string line(c.Bytes < 255 ? c.Bytes : 255, 'q');
    EXPECT_EQ(e, line + "\r\n" + (c.Grown.empty() ? "" : "more\r\n")) << c.Bytes;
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
    std::string e = Assemble(c.File, 3);
    std::string plain = Assemble(c.File, 1);
    ASSERT_GE(e.size(), plain.size());
    EXPECT_EQ(e.substr(0, plain.size()), plain) << c.File;
    EXPECT_EQ(e.substr(plain.size()), Join(c.Appended)) << c.File;
    EXPECT_EQ(Assemble(c.File, 2), plain) << "netmail gets nothing appended";
  }
}

TEST_F(BodyTest, OriginLineCarriesTheWholeAddressAndIsCutTo255) {
  PutI16(Config.Bytes + CfgZone, 300);
  PutI16(Config.Bytes + CfgNet, -1);
  PutI16(Config.Bytes + CfgPoint, 7);
  std::string e = Assemble("", 3);
  EXPECT_EQ(e, "\r\n" + Tear + " * Origin: My Board (300:-1/5.7)\r\n");
  Config.Bytes[CfgOriginLine] = 250;
  memset(Config.Bytes + CfgOriginLine + 1, 'o', 250);
  e = Assemble("", 3);
  ASSERT_EQ(e.size(), 2 + Tear.size() + 257) << "the origin line is cut to 255, then CR LF";
  EXPECT_EQ(e.substr(e.size() - 257, 15), " * Origin: oooo");
  EXPECT_EQ(e.substr(e.size() - 2), "\r\n");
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
    Records[8].Bytes[BoardTypeOffset] = k.Type;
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
      TextImage body;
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
