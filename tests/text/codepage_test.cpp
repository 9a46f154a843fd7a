// Which texts are UTF-8 and how they are stored in the board's code page:
// the same rules on every host.
#include <gtest/gtest.h>
#include <string>

#include "support/support.h"
#include "text/codepage.h"

namespace {

// Each conversion with tables of its own, as each run has.
std::string Convert(int codePage, const std::string &text, size_t max = 1000) {
  static TextTables tables;
  InitTextTables(&tables);
  uint8_t out[1000];
  size_t wrote = 0;
  EXPECT_TRUE(ConvertText(&tables, codePage, reinterpret_cast<const uint8_t *>(text.data()),
                          text.size(), out, max, &wrote));
  return std::string(reinterpret_cast<char *>(out), wrote);
}

// Only well-formed UTF-8 is converted: every other text, a single bad
// sequence anywhere making it so, is stored byte for byte.
TEST(Text, OnlyStrictUtf8IsConverted) {
  struct Case {
    const char *What;
    std::string Text, Stored;
  } cases[] = {
      {"two-byte", "a\xC3\xA9z", "a\x82z"},
      {"three-byte", "\xE2\x95\x90", "\xCD"}, // the double horizontal line
      {"four-byte, beyond the code page", "\xF0\x9F\x98\x80", "?"},
      {"highest character", "\xF4\x8F\xBF\xBF", "?"},
      {"overlong two-byte", "\xC0\xAF\xC3\xA9", "\xC0\xAF\xC3\xA9"},
      {"overlong three-byte", "\xE0\x80\xAF\xC3\xA9", "\xE0\x80\xAF\xC3\xA9"},
      {"overlong four-byte", "\xF0\x80\x80\xAF\xC3\xA9", "\xF0\x80\x80\xAF\xC3\xA9"},
      {"surrogate", "\xED\xA0\x80\xC3\xA9", "\xED\xA0\x80\xC3\xA9"},
      {"above U+10FFFF", "\xF4\x90\x80\x80\xC3\xA9", "\xF4\x90\x80\x80\xC3\xA9"},
      {"cut short at the end", "\xC3\xA9\xC3", "\xC3\xA9\xC3"},
      {"a lone continuation byte", "\x80\xC3\xA9", "\x80\xC3\xA9"},
      {"F5 and above", "\xF5\x80\x80\x80", "\xF5\x80\x80\x80"},
      {"ASCII", "plain", "plain"},
      {"mark and ASCII", "\xEF\xBB\xBFplain", "plain"},
      {"mark alone", "\xEF\xBB\xBF", ""},
      {"mark and a bad rest", "\xEF\xBB\xBF\xFF", "\xEF\xBB\xBF\xFF"},
      {"a mark inside is a character", "a\xEF\xBB\xBF", "a?"},
      {"NUL is kept", std::string("\xC3\xA9\0x", 4), std::string("\x82\0x", 3)},
  };
  for (const Case &c : cases) {
    std::string stored = Convert(437, c.Text);
    EXPECT_EQ(Hex(Bytes(stored.begin(), stored.end())),
              Hex(Bytes(c.Stored.begin(), c.Stored.end())))
        << c.What;
  }
}

TEST(Text, TheCutCountsStoredBytesAndRawConvertsNothing) {
  EXPECT_EQ(Convert(437, "\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\x82\x82");
  EXPECT_EQ(Convert(437, "\xC3\xA9\xC3\xA9", 3), "\x82\x82");
  EXPECT_EQ(Convert(HostRawText, "\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3");
  EXPECT_EQ(Convert(850, "\xE2\x82\xAC"), "?") << "850 has no euro sign";
  // Wine has no code page 858 (Windows has): the host's converter decides.
  uint8_t out[4];
  size_t wrote = 0;
  static TextTables tables;
  InitTextTables(&tables);
  bool has858 = ConvertText(&tables, 858, reinterpret_cast<const uint8_t *>("\xE2\x82\xAC"), 3, out,
                            sizeof out, &wrote);
#ifndef _WIN32
  EXPECT_TRUE(has858);
#endif
  if (has858) {
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), wrote), "\xD5") << "858 has";
  }
}

TEST(Text, TheVariableNamesTheCodePage) {
  struct Case {
    const char *Value; // nullptr: unset
    bool Known;
    int CodePage;
  } cases[] = {
      {nullptr, true, 437}, {"", true, 437},     {"866", true, 866}, {"raw", true, HostRawText},
      {"1252", false, 0},   {"0437", false, 0},  {"437 ", false, 0}, {"CP437", false, 0},
      {"Raw", false, 0},    {"65001", false, 0},
  };
  for (const Case &c : cases) {
    if (c.Value)
      SetEnv("DROPNOTE_CODEPAGE", c.Value);
    else
      UnsetEnv("DROPNOTE_CODEPAGE");
    int codePage = -1;
    EXPECT_EQ(TextCodePage(&codePage), c.Known) << (c.Value ? c.Value : "(unset)");
    if (c.Known) {
      int expected = c.CodePage;
#ifdef _WIN32
      if (!c.Value || !*c.Value) expected = codePage; // the console's OEM code page
#endif
      EXPECT_EQ(codePage, expected) << (c.Value ? c.Value : "(unset)");
    }
  }
  UnsetEnv("DROPNOTE_CODEPAGE");
}

} // namespace
