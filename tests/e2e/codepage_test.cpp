// Texts written on today's machines in UTF-8 are stored in the board's DOS
// code page; DOS text is stored exactly as it is.
#include "e2e.h"

namespace {

std::string Utf8Body(const std::string &body, std::vector<std::string> env = {},
                     int *code = nullptr) {
  Board b;
  b.Make(body);
  RunResult r = b.Post({"A", "B", "1", "msg.txt"}, env);
  if (code) *code = r.Code;
  EXPECT_EQ(r.Output, "") << body;
  Bytes hdr = b.File("msghdr.bbs");
  if (hdr.size() != MsgHdrSize) return "(no message)";
  return StoredText(b.File("msgtxt.bbs"), hdr.data());
}

TEST(CodePage, TextsAreConvertedOnlyWhenTheyAreUtf8) {
  std::string e255;
  for (int i = 0; i < 255; ++i)
    e255 += "\xC3\xA9"; // é
  struct Case {
    const char *What;
    std::string Body, Stored;
  } cases[] = {
      {"umlauts and typographic quotes",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x9Eja\xE2\x80\x9C \xE2\x80\x93 ok\n",
       "Gr\x81\xE1"
       "e ?ja? ? ok\r\n"},
      {"a byte-order mark and ASCII", "\xEF\xBB\xBFHello\r\n", "Hello\r\n"},
      {"a 437 text that is no UTF-8",
       "Gr\x81\xE1"
       "e\r\n",
       "Gr\x81\xE1"
       "e\r\n"},
      {"an invalid sequence in the middle",
       "Gr\xC3\xBC\xFF\xC3\x9F"
       "e\r\n",
       "Gr\xC3\xBC\xFF\xC3\x9F"
       "e\r\n"},
      {"a mark before text that is no UTF-8",
       "\xEF\xBB\xBFGr\x81"
       "e\r\n",
       "\xEF\xBB\xBFGr\x81"
       "e\r\n"},
      {"255 two-byte characters: 255 stored bytes", e255 + "\r\n",
       std::string(255, '\x82') + "\r\n"},
      {"a character beyond the plane", "x\xF0\x9F\x98\x80y\r\n", "x?y\r\n"},
      {"the text ends at Ctrl-Z, whatever follows", "\xC3\xA9\x1A\xFF", "\x82\r\n"},
      {"pure ASCII", "plain text\r\n", "plain text\r\n"},
  };
  for (const Case &c : cases) {
    std::string stored = Utf8Body(c.Body);
    EXPECT_EQ(Hex(Bytes(stored.begin(), stored.end())),
              Hex(Bytes(c.Stored.begin(), c.Stored.end())))
        << c.What;
  }
}

// é, Ж, €, Ω and ü in each code page; raw stores the UTF-8 bytes.
TEST(CodePage, EachCodePageAndRaw) {
  const std::string text = "\xC3\xA9\xD0\x96\xE2\x82\xAC\xCE\xA9\xC3\xBC";
  struct Case {
    const char *Value;
    std::string Stored;
  } cases[] = {
      {"", "\x82??\xEA\x81"},
      {"437", "\x82??\xEA\x81"},
      {"737", "???\x97?"},
      {"775", "\x82???\x81"},
      {"850", "\x82???\x81"},
      {"852", "\x82???\x81"},
      {"855", "?\xEA???"},
      {"857", "\x82???\x81"},
      {"858", "\x82?\xD5?\x81"},
      {"860", "\x82??\xEA\x81"},
      {"861", "\x82??\xEA\x81"},
      {"862", "???\xEA?"},
      {"863", "\x82??\xEA\x81"},
      {"865", "\x82??\xEA\x81"},
      {"866", "?\x86???"},
      {"869", "???\xD5?"},
      {"raw", text},
  };
  for (const Case &c : cases) {
    std::string stored = Utf8Body(text, {"DROPNOTE_CODEPAGE=" + std::string(c.Value)});
    EXPECT_EQ(Hex(Bytes(stored.begin(), stored.end())),
              Hex(Bytes(c.Stored.begin(), c.Stored.end())) + " 0D 0A")
        << "DROPNOTE_CODEPAGE=" << c.Value;
  }
}

// A value that names no code page is refused right after the usage check:
// before the board check and before the message file is looked at.
TEST(CodePage, AnUnknownValueIsRefusedBeforeAnythingIsRead) {
  for (const char *value : {"1252", "cp437", "utf8", "437 ", "RAW"}) {
    Board b;
    b.Make();
    Snapshot before = TakeSnapshot(b.Dir.Path);
    RunResult r =
        b.Post({"A", "B", "0", "missing.txt"}, {std::string("DROPNOTE_CODEPAGE=") + value});
    EXPECT_EQ(r.Output, "Error: DROPNOTE_CODEPAGE names no code page known here\n") << value;
    EXPECT_EQ(r.Code, 1) << value;
    EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << value;
    RunResult usage = b.Post({"A", "B"}, {std::string("DROPNOTE_CODEPAGE=") + value});
    EXPECT_EQ(Lines(usage.Output).size(), 10u) << "the usage check comes first";
  }
}

// The user name and the subject, each on its own, converted before their
// cuts: 40 and 80 characters of the code page, as the header then keeps
// 35 and 72 of them.
TEST(CodePage, UserNameAndSubjectAreConvertedBeforeTheirCuts) {
  std::string name, subject;
  for (int i = 0; i < 45; ++i)
    name += "\xC3\xBC"; // ü
  for (int i = 0; i < 90; ++i)
    subject += "\xC3\xA9"; // é
  Board b;
  b.Make();
  RunResult r = b.Post({name, "x_" + subject, "1", "msg.txt"});
  ASSERT_EQ(r.Code, 0) << r.Output;
  Bytes hdr = b.File("msghdr.bbs");
  ASSERT_EQ(hdr.size(), MsgHdrSize);
  EXPECT_EQ(Hex(Slice(hdr, 42, 36)), Hex(Slice(Bytes(1, 35), 0, 1)) + " " + Hex(Bytes(35, 0x81)));
  EXPECT_EQ(Hex(Slice(hdr, 114, 73)), Hex(Bytes{72, 'x', ' '}) + " " + Hex(Bytes(70, 0x82)));
  Bytes to = b.File("msgtoidx.bbs");
  EXPECT_EQ(Hex(Slice(to, 0, 36)), Hex(Slice(hdr, 42, 36)));
}

} // namespace
