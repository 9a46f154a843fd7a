// The message file as the fuzzer makes it: the stored text must be what the
// reading rules give, on an echomail board with its endings, in code page
// 437 where the text is UTF-8.
#include <cstring>
#include <iconv.h>

#include "fuzz_common.h"
#include "msgbase/msgbase.h"

namespace {

// The length of the UTF-8 character at p, by the table of well-formed byte
// sequences (first byte, then the range of the second; the rest 80 to BF);
// 0 for none.
size_t Utf8Length(const uint8_t *p, size_t n) {
  struct Form {
    uint8_t First, Last, Lo, Hi;
    size_t Len;
  } forms[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
  for (const Form &f : forms) {
    if (p[0] < f.First || p[0] > f.Last) continue;
    if (f.Len == 1) return 1;
    if (n < f.Len || p[1] < f.Lo || p[1] > f.Hi) return 0;
    for (size_t i = 2; i < f.Len; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return f.Len;
  }
  return 0;
}

// The code page rule, written out plainly: a text of well-formed UTF-8
// with a character beyond ASCII, or led by the byte-order mark, is stored
// in code page 437, each character as the C library's converter gives it
// one byte, or "?" where it gives none.
std::string InCodePage(const std::string &text) {
  bool marked = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::string rest = marked ? text.substr(3) : text;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(rest.data());
  bool wide = false;
  for (size_t i = 0; i < rest.size();) {
    size_t len = Utf8Length(p + i, rest.size() - i);
    if (len == 0) return text;
    wide = wide || len > 1;
    i += len;
  }
  if (!wide && !marked) return text;
  static iconv_t cd = iconv_open("CP437", "UTF-8");
  std::string out;
  for (size_t i = 0; i < rest.size();) {
    size_t len = Utf8Length(p + i, rest.size() - i);
    char in[4], got[8];
    memcpy(in, p + i, len);
    char *ip = in, *op = got;
    size_t il = len, ol = sizeof got;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    bool one = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == sizeof got - 1;
    out += one ? got[0] : '?';
    i += len;
  }
  return out;
}

// The reading rules, written out plainly.
std::string ExpectedText(const uint8_t *raw, size_t rawSize) {
  size_t textEnd = 0;
  while (textEnd < rawSize && raw[textEnd] != 26)
    ++textEnd;
  std::string converted = InCodePage(std::string(reinterpret_cast<const char *>(raw), textEnd));
  const uint8_t *data = reinterpret_cast<const uint8_t *>(converted.data());
  size_t size = converted.size();
  std::string text;
  bool tear = false, origin = false;
  size_t pos = 0;
  while (pos < size && data[pos] != 26) {
    size_t start = pos;
    while (pos < size && data[pos] != 13 && data[pos] != 10 && data[pos] != 26)
      ++pos;
    std::string line(reinterpret_cast<const char *>(data + start), pos - start);
    if (line.size() > 255) line.resize(255);
    if (pos < size && data[pos] == 13) {
      ++pos;
      if (pos < size && data[pos] == 10) ++pos;
    } else if (pos < size && data[pos] == 10) {
      ++pos;
    }
    text += line + "\r\n";
    origin = origin || line.compare(0, 11, " * Origin: ") == 0;
    tear = tear || line.compare(0, 4, "--- ") == 0;
  }
  if (!tear && !origin) text += "\r\n";
  if (!tear) text += "--- Bexora 2.10 \r\n";
  if (!origin) text += " * Origin: The Demo Board (2:280/5.0)\r\n";
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResetBoard();
  const std::string &dir = BoardDir();
  WriteBytes(dir + "/msg.txt", Bytes(data, data + size));
  PostOutcome r = RunMain({"All", "Fuzzed_body", "3", "msg.txt"});
  std::string expected = ExpectedText(data, size);
  bool tooLong = expected.size() > MaxBodyChars;
  if (tooLong) {
    if (r.Code != 1 || r.Stored) FuzzFail("an overlong body was not refused");
    return 0;
  }
  if (r.Code != 0 || !r.Stored) FuzzFail("the post failed");
  Bytes hdr = ReadBytes(dir + "/msghdr.bbs"), txt = ReadBytes(dir + "/msgtxt.bbs");
  const uint8_t *h = hdr.data() + hdr.size() - 187;
  std::string stored;
  for (int b = 0; b < GetI16(h + 10); ++b) {
    size_t at = (GetU16(h + 8) + static_cast<size_t>(b)) * 256;
    stored.append(reinterpret_cast<const char *>(txt.data() + at + 1), txt[at]);
  }
  if (stored != expected) FuzzFail("the stored text is not what the reading rules give");
  if (!BaseConsistent()) FuzzFail("a post left the base inconsistent");
  return 0;
}
