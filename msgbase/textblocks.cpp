// The text blocks of msgtxt.bbs: whether a text fits where it must start.
#include "msgbase/msgbase.h"

Result TextBlocksFit(uint64_t blocks, uint64_t records) {
  if (blocks > MaxTextBlocks) return Refused(ResultBodyTooLong);
  if (records > MaxStartBlock) return Refused(ResultTextFileFull);
  return {};
}
