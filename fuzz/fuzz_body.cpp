// The message file as the fuzzer makes it: the stored text must be what the
// reading rules give, on an echomail board with its endings.
#include <cstring>

#include "fuzz_common.h"
#include "msgbase/msgbase.h"

namespace {

// The reading rules, written out plainly.
std::string ExpectedText(const uint8_t *data, size_t size) {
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
    std::string entry = line + "\r\n";
    if (entry.size() > 255) entry.resize(255);
    text += entry;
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
