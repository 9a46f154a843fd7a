// A journal as the fuzzer makes it, left in a whole base: the post either
// rolls back what the base proves to be that post's, goes ahead over a
// torn journal, or refuses; a refused post changes nothing, and the repair
// then leads back to posts. The first byte's low bit makes the checksum
// hold (so that the entries, not only the checksum, are tried).
#include <cstring>

#include "fuzz_common.h"
#include "inspect/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ResetBoard();
  const std::string &dir = BoardDir();
  Bytes journal(data + 1, data + size);
  if ((data[0] & 1) && journal.size() >= 12) journal = FixtureResealed(journal);
  WriteBytes(dir + "/dropnote.jnl", journal);
  std::vector<Bytes> before = BaseBytes();
  PostOutcome r = RunMain({"All", "Fuzzed_journal", "1", "msg.txt"});
  if (r.Code != 0 && r.Code != 1) FuzzFail("exit code other than 0 or 1");
  if (r.Code == 0 && !r.Stored) FuzzFail("success without a stored message");
  if (r.Code == 0 && !BaseConsistent()) FuzzFail("a post left the base inconsistent");
  if (r.Code == 0) return 0;
  if (BaseBytes() != before) FuzzFail("a refused post changed the base");
  if (RunRepair() != InspectConsistent) FuzzFail("the repair left the base inconsistent");
  r = RunMain({"All", "After_the_repair", "1", "msg.txt"});
  if (r.Code != 0 || !r.Stored) FuzzFail("a post after the repair failed");
  return 0;
}
