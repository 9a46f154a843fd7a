#include "msgbase/msgbase.h"

Result TextBlocksFit(uint64_t blocks, uint64_t records) {
  if (blocks > MaxTextBlocks) return ResultBodyTooLong;
  if (records > MaxStartBlock) return ResultTextFileFull;
  return 0;
}

// The chunks come as the image of their text records, so the whole text goes
// out at the end of msgtxt.bbs in one write instead of one write per block.
Result WriteChunks(MsgHdrRecord *hdr, const LineList *chunks) {
  uint64_t blocks;
  const uint8_t *image = ChunkImage(chunks, &blocks);
  HostFile *txt = &MessageBase.Files[MsgTxtFile];
  uint64_t records;
  if (Result r = HostFileRecords(txt, &records)) return r;
  if (Result r = TextBlocksFit(blocks, records)) return r;
  hdr->NumBlocks = static_cast<int16_t>(blocks);
  hdr->StartBlock = static_cast<uint16_t>(records);
  if (Result r = HostSeek(txt, records)) return r;
  if (blocks == 0) return 0;
  return HostWrite(txt, image, static_cast<uint32_t>(blocks));
}

Result WriteTextBlocks(MsgHdrRecord *hdr, const LineList *body) {
  LineList chunks;
  ChunkLines(body, &chunks);
  Result r = WriteChunks(hdr, &chunks);
  FreeLineList(&chunks);
  return r;
}
