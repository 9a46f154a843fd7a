#include "msgbase/msgbase.h"

// The chunks come as the image of their text records, so the whole text goes
// out at the end of msgtxt.bbs in one write instead of one write per block.
Result WriteTextBlocks(MsgHdrRecord *hdr, const LineList *body) {
  LineList chunks;
  ChunkLines(body, &chunks);
  uint64_t blocks;
  const uint8_t *image = ChunkImage(&chunks, &blocks);
  if (blocks > MaxTextBlocks) return ResultBodyTooLong;
  hdr->NumBlocks = static_cast<int16_t>(blocks);
  HostFile *txt = &MessageBase.Files[MsgTxtFile];
  uint64_t records;
  if (Result r = HostFileSize(txt, &records)) return r;
  if (records > MaxStartBlock) return ResultTextFileFull;
  hdr->StartBlock = static_cast<uint16_t>(records);
  if (Result r = HostSeek(txt, records)) return r;
  if (blocks > 0)
    if (Result r = HostWrite(txt, image, static_cast<uint32_t>(blocks))) return r;
  FreeLineList(&chunks);
  return 0;
}
