// CONFIG.RA as the fuzzer makes it, under a real post to an echomail board.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResetBoard();
  WriteBytes(BoardDir() + "/CONFIG.RA", Bytes(data, data + size));
  std::vector<Bytes> before = BaseFiles();
  PostOutcome r = RunMain({"Anna_Korvel", "Fuzzed_config", "3", "msg.txt"});
  if (r.Code != 0 && r.Code != 1) FuzzFail("exit code other than 0 or 1");
  if (r.Code == 0 && !r.Stored) FuzzFail("success without a stored message");
  if (r.Code == 0 && !BaseConsistent()) FuzzFail("a post left the base inconsistent");
  if (r.Code != 0 && BaseFiles() != before) FuzzFail("a refused post changed the base");
  return 0;
}
