// The repair over a base as the fuzzer makes it (the sections of
// fuzz_base, then a journal): it never crashes and never ends in a dead
// end. A repair that reports the base consistent leaves it so, and a
// second repair leaves it byte for byte; a post then goes through, unless
// the base is full.
#include "fuzz_common.h"
#include "inspect/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResetBoard();
  Reader in{data, size, 0};
  const std::string &dir = BoardDir();
  const char *names[] = {"msginfo.bbs", "msgidx.bbs",   "msghdr.bbs", "msgtoidx.bbs",
                         "netmail.bbs", "echomail.bbs", "msgtxt.bbs", "dropnote.jnl"};
  for (const char *name : names)
    WriteBytes(dir + "/" + name, in.Section());
  int outcome = RunRepair();
  if (outcome < InspectConsistent || outcome > InspectNoLock) FuzzFail("an exit code not known");
  if (outcome != InspectConsistent) return 0;
  if (!BaseConsistent()) FuzzFail("a repair said consistent over an inconsistent base");
  std::vector<Bytes> repaired = BaseBytes();
  if (RunRepair() != InspectConsistent) FuzzFail("a second repair found more");
  if (BaseBytes() != repaired) FuzzFail("a second repair changed a consistent base");
  PostOutcome r = RunMain({"All", "After_the_repair", "1", "msg.txt"});
  if (r.Code != 0 && r.Code != 1) FuzzFail("a post after the repair stopped");
  if (r.Code == 0 && !BaseConsistent()) FuzzFail("a post after the repair left it inconsistent");
  return 0;
}
