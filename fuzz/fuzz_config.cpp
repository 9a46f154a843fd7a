// CONFIG.RA as the fuzzer makes it, under a real post to an echomail board.
#include <algorithm>

#include "fuzz_common.h"

// MsgBaseDir names where the post writes the base: it is kept naming the
// board directory, so that every post of the fuzzer writes where it is
// checked, and nowhere else on the machine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResetBoard();
  Bytes config(data, data + size);
  const std::string &dir = BoardDir();
  if (config.size() >= 995 + 1 + dir.size()) {
    config[995] = static_cast<uint8_t>(dir.size());
    std::copy(dir.begin(), dir.end(), config.begin() + 996);
  }
  WriteBytes(dir + "/CONFIG.RA", config);
  std::vector<Bytes> before = BaseBytes();
  PostOutcome r = RunMain({"Anna_Korvel", "Fuzzed_config", "3", "msg.txt"});
  if (r.Code != 0 && r.Code != 1) FuzzFail("exit code other than 0 or 1");
  if (r.Code == 0 && !r.Stored) FuzzFail("success without a stored message");
  if (r.Code == 0 && !BaseConsistent()) FuzzFail("a post left the base inconsistent");
  if (r.Code != 0 && BaseBytes() != before) FuzzFail("a refused post changed the base");
  return 0;
}
