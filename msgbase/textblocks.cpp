#include <cstring>

#include "msgbase/msgbase.h"

Result TextBlocksFit(uint64_t blocks, uint64_t records) {
  if (blocks > MaxTextBlocks) return ResultBodyTooLong;
  if (records > MaxStartBlock) return ResultTextFileFull;
  return 0;
}

// The whole text goes out at the end of msgtxt.bbs in one write instead of
// one write per block.
Result WriteTextBlocks(MsgHdrRecord *hdr, const TextImage *body) {
  HostFile *txt = &MessageBase.Files[MsgTxtFile];
  uint64_t bytes;
  if (Result r = HostFileBytes(txt, &bytes)) return r;
  uint64_t records = bytes / MsgTxtSize;
  uint64_t count = TextRecordCount(body);
  if (Result r = TextBlocksFit(count, records)) return r;
  hdr->NumBlocks = static_cast<int16_t>(count);
  hdr->StartBlock = static_cast<uint16_t>(records);
  if (count > 0)
    if (Result r = NoteFile(txt, records * MsgTxtSize, bytes, nullptr)) return r;
  if (Result r = HostSeek(txt, records)) return r;
  if (count == 0) return 0;
  return HostWrite(txt, body->Records, static_cast<uint32_t>(count));
}
