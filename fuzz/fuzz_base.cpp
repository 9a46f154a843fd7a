// A whole message base as the fuzzer makes it. The input is six sections,
// each a 16-bit little-endian length and its bytes (msginfo.bbs, msgidx.bbs,
// msghdr.bbs, msgtoidx.bbs, netmail.bbs, echomail.bbs), then the number of
// records of msgtxt.bbs (16 bits, +65530 when the high bit of the board byte
// is set) and a board byte.
#include <unistd.h>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResetBoard();
  Reader in{data, size, 0};
  const std::string &dir = BoardDir();
  const char *names[] = {"msginfo.bbs",  "msgidx.bbs",  "msghdr.bbs",
                         "msgtoidx.bbs", "netmail.bbs", "echomail.bbs"};
  for (const char *name : names)
    WriteBytes(dir + "/" + name, in.Section());
  uint32_t records = in.Word() % 400;
  size_t at = in.Take(1);
  uint8_t boardByte = at < size ? data[at] : 0;
  if (boardByte & 0x80) records += 65530;
  WriteBytes(dir + "/msgtxt.bbs", {});
  if (truncate((dir + "/msgtxt.bbs").c_str(), static_cast<off_t>(records) * 256) != 0)
    FuzzFail("truncate");
  bool consistent = records < 1000 && BaseConsistent();
  std::vector<Bytes> before = BaseBytes();
  std::string board = std::to_string(1 + (boardByte & 0x7F) % 3);
  PostOutcome r = RunMain({"All", "Fuzzed_base", board, "msg.txt"});
  if (r.Code != 0 && r.Code != 1) FuzzFail("exit code other than 0 or 1");
  if (r.Code == 0 && !r.Stored) FuzzFail("success without a stored message");
  if (r.Code == 0 && consistent && !BaseConsistent())
    FuzzFail("a post into a consistent base left it inconsistent");
  if (r.Code != 0 && BaseBytes() != before) FuzzFail("a refused post changed the base");
  return 0;
}
