// MESSAGES.RA as the fuzzer makes it; the first byte picks the board.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResetBoard();
  int number = size > 0 ? 1 + data[0] % 200 : 1;
  std::string board = std::to_string(number);
  // A board past the file's whole records has none: it is refused.
  bool hasRecord = static_cast<size_t>(number) <= size / 128;
  WriteBytes(BoardDir() + "/MESSAGES.RA", Bytes(data, data + size));
  std::vector<Bytes> before = BaseBytes();
  PostOutcome r = RunMain({"All", "Fuzzed_boards", board, "msg.txt"});
  if (r.Code != 0 && r.Code != 1 && r.Code != 100) FuzzFail("exit code other than 0, 1 or 100");
  if (r.Code == 1 && hasRecord) FuzzFail("a board with its record was refused");
  if (r.Code == 0 && !hasRecord) FuzzFail("a board without a record was posted to");
  if (r.Code == 0 && !r.Stored) FuzzFail("success without a stored message");
  if (r.Code == 0 && !BaseConsistent()) FuzzFail("a post left the base inconsistent");
  if (r.Code != 0 && BaseBytes() != before) FuzzFail("a failed post changed the base");
  return 0;
}
