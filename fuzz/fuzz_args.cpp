// The command line as the fuzzer makes it: words separated by NUL bytes. The
// fourth word is a byte that picks one of a few files of the board
// directory, and no word names a path, so that no run reads a device or a
// pipe.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResetBoard();
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size && words.size() <= 6; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == 0)
      words.emplace_back();
    else
      words.back() += c == '/' || c == '\\' || c == ':' ? '_' : c;
  }
  if (words.size() >= 4) {
    static const char *const files[] = {"msg.txt",   "MSG.TXT",      "missing.txt",
                                        "CONFIG.RA", "nodir\\x.txt", "msghdr.bbs"};
    unsigned char pick = words[3].empty() ? 0 : static_cast<unsigned char>(words[3][0]);
    words[3] = files[pick % 6];
  }
  std::vector<Bytes> before = BaseBytes();
  PostOutcome r = RunMain(words);
  // 2 and 3: a message file or its directory missing; 5: the word named a
  // directory ("." and "..").
  if (r.Code != 0 && r.Code != 1 && r.Code != 2 && r.Code != 3 && r.Code != 5)
    FuzzFail("unexpected exit code");
  if (r.Stored && r.Code != 0) FuzzFail("a stored message with a failure code");
  if (r.Stored && !BaseConsistent()) FuzzFail("a post left the base inconsistent");
  if (!r.Stored && BaseBytes() != before) FuzzFail("a post that stored nothing changed the base");
  return 0;
}
