/*
 * Refuses text that NumBlocks or StartBlock could not describe; both limits themselves pass.
 */
#include "msgbase/msgbase.h"

Result TextBlocksFit(uint64_t blocks, uint64_t records) {
  if (blocks > MaxTextBlocks) return ResultBodyTooLong;
  if (records > MaxStartBlock) return ResultTextFileFull;
  return 0;
}
