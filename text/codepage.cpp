// Texts in the board's code page: which texts are UTF-8, their conversion
// into the code page of the board's programs, and bytes of a code page as the
// terminal shows them. The product's rule, the same on every host; what
// each byte of a code page stands for is the host's converter's answer,
// which is turned round once per code page into a table from character to
// byte, so that a character the code page lacks is exactly one "?".
#include "text/codepage.h"

#include <cstdio>
#include <cstring>

namespace {

const int KnownCodePages[] = {437, 737, 775, 850, 852, 855, 857, 858,
                              860, 861, 862, 863, 865, 866, 869};

const uint8_t ByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// The length of the well-formed UTF-8 character at p (at most n bytes), 0
// when none starts there: no overlong forms, no surrogates, nothing above
// U+10FFFF. *cp receives the character.
size_t DecodeUtf8(const uint8_t *p, size_t n, uint32_t *cp) {
  uint8_t b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF; // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  uint32_t c = b & (0xFF >> (len + 1));
  for (size_t i = 1; i < len; ++i) {
    if (i > 1 && (p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  *cp = c;
  return len;
}

// Whether the 8 * words bytes at p are all ASCII.
bool AsciiWords(const uint8_t *p, size_t words) {
  uint64_t any = 0;
  for (size_t w = 0; w < words; ++w) {
    uint64_t word;
    memcpy(&word, p + 8 * w, 8);
    any |= word;
  }
  return (any & 0x8080808080808080ull) == 0;
}

// Whether the text is well-formed UTF-8, and whether it holds a character
// beyond ASCII. Runs of ASCII are passed 32 bytes at a time, then eight:
// against eight at a time throughout, that stores an 8 MB ASCII body 7 %
// faster.
bool ScanUtf8(const uint8_t *p, size_t n, bool *wide) {
  *wide = false;
  size_t i = 0;
  while (i < n) {
    if (i + 32 <= n && AsciiWords(p + i, 4)) {
      i += 32;
      continue;
    }
    if (i + 8 <= n && AsciiWords(p + i, 1)) {
      i += 8;
      continue;
    }
    uint32_t c;
    size_t len = DecodeUtf8(p + i, n - i, &c);
    if (len == 0) return false;
    *wide |= len > 1;
    i += len;
  }
  return true;
}

// The table is built once per code page and kept in the run's tables: a
// post converts up to three texts (the user name, the subject, the
// message), and one build (256 conversions by the host's converter) is
// about 300,000 instructions, half of all a post of a short UTF-8 text
// makes (callgrind); built for each text it would double them.
bool LoadTable(TextTables *t, int codePage) {
  if (t->CodePage == codePage) return true;
  uint32_t decoded[256];
  if (!HostDecodeCodePage(codePage, decoded)) return false;
  memset(t->ByteOf, 0, sizeof t->ByteOf);
  // From the highest byte down, so that a character two bytes stand for
  // takes the lower one.
  for (int b = 255; b >= 0x80; --b)
    if (decoded[b] >= 0x80 && decoded[b] < 0x10000) t->ByteOf[decoded[b]] = static_cast<uint8_t>(b);
  t->CodePage = codePage;
  return true;
}

// A text stored as given; in place, nothing moves.
size_t CopyCut(const uint8_t *text, size_t len, uint8_t *out, size_t max) {
  size_t n = len < max ? len : max;
  if (out != text) memmove(out, text, n);
  return n;
}

const uint32_t *DecodedTable(ShownCodePage *table, int codePage) {
  if (table->CodePage != codePage) {
    table->CodePage = codePage;
    table->Known = HostDecodeCodePage(codePage, table->Decoded);
  }
  return table->Known ? table->Decoded : nullptr;
}

// The byte of the terminal's code page for character c; '?' where it has
// none.
char TerminalByte(const uint32_t *terminal, uint32_t c) {
  for (int b = 0x80; b < 256; ++b)
    if (terminal[b] == c) return static_cast<char>(b);
  return '?';
}

size_t PutUtf8(uint32_t c, char *out, size_t room) {
  char buf[4];
  size_t n;
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | c >> 6);
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | c >> 12);
    buf[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | c >> 18);
    buf[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  if (n > room) return 0;
  memcpy(out, buf, n);
  return n;
}

} // namespace

void InitTextTables(TextTables *t) {
  t->CodePage = HostRawText;
  t->Shown.CodePage = t->Terminal.CodePage = HostRawText;
  t->Shown.Known = t->Terminal.Known = false;
}

bool KnownCodePage(int codePage) {
  for (int known : KnownCodePages)
    if (known == codePage) return true;
  return false;
}

bool TextCodePage(int *codePage) {
  const char *value = HostGetEnv("DROPNOTE_CODEPAGE");
  if (!value || !*value) {
    int host = HostDefaultCodePage();
    *codePage = KnownCodePage(host) ? host : HostRawText;
    return true;
  }
  if (strcmp(value, "raw") == 0) {
    *codePage = HostRawText;
    return true;
  }
  for (int known : KnownCodePages) {
    char name[8];
    snprintf(name, sizeof name, "%d", known);
    if (strcmp(value, name) == 0) {
      *codePage = known;
      return true;
    }
  }
  return false;
}

bool ConvertText(TextTables *t, int codePage, const uint8_t *text, size_t len, uint8_t *out,
                 size_t max, size_t *wrote) {
  *wrote = 0;
  if (codePage == HostRawText) {
    *wrote = CopyCut(text, len, out, max);
    return true;
  }
  bool marked = len >= 3 && memcmp(text, ByteOrderMark, 3) == 0;
  const uint8_t *p = marked ? text + 3 : text;
  size_t n = marked ? len - 3 : len;
  bool wide;
  if (!ScanUtf8(p, n, &wide) || (!wide && !marked)) {
    *wrote = CopyCut(text, len, out, max);
    return true;
  }
  if (wide && !LoadTable(t, codePage)) return false;
  size_t w = 0;
  for (size_t i = 0; i < n && w < max;) {
    uint32_t c = 0;
    size_t step = DecodeUtf8(p + i, n - i, &c);
    uint8_t b = c < 0x80 ? static_cast<uint8_t>(c) : c < 0x10000 ? t->ByteOf[c] : 0;
    out[w++] = b != 0 || c == 0 ? b : '?';
    i += step;
  }
  *wrote = w;
  return true;
}

size_t ShowText(TextTables *t, int codePage, const uint8_t *in, size_t n, char *out, size_t max) {
  int terminal = HostTerminalCharset();
  const uint32_t *decoded = codePage == HostRawText || terminal == 0 || terminal == codePage
                                ? nullptr
                                : DecodedTable(&t->Shown, codePage);
  const uint32_t *shownIn = terminal != HostTerminalUtf8 && terminal != HostTerminalAscii && decoded
                                ? DecodedTable(&t->Terminal, terminal)
                                : nullptr;
  size_t w = 0;
  for (size_t i = 0; i < n && w < max; ++i) {
    uint8_t b = in[i];
    if (b < 0x80 || !decoded) {
      out[w++] = static_cast<char>(b);
      continue;
    }
    uint32_t c = decoded[b];
    if (terminal == HostTerminalUtf8 && c != 0xFFFFFFFFu) {
      size_t put = PutUtf8(c, out + w, max - w);
      if (put == 0) break;
      w += put;
    } else if (shownIn && c != 0xFFFFFFFFu) {
      out[w++] = TerminalByte(shownIn, c);
    } else {
      out[w++] = '?';
    }
  }
  return w;
}
