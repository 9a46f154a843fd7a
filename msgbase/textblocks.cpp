#include "msgbase/msgbase.h"

namespace {
const uint8_t ZeroFill[MsgTxtSize] = {};
}

// Every chunk but the last holds 255 characters, so its string image (length
// byte and characters) is a whole 256-byte block as it stands; only the last
// block needs zero fill. The blocks go out as one gathered run at the end of
// msgtxt.bbs instead of one write per block.
Result WriteTextBlocks(MsgHdrRecord *hdr, const LineList *body) {
  LineList chunks;
  ChunkLines(body, &chunks);
  uint32_t blocks = 0;
  for (const LineNode *p = chunks.Head; p; p = p->Next)
    ++blocks;
  if (blocks > MaxTextBlocks) return ResultBodyTooLong;
  hdr->NumBlocks = static_cast<int16_t>(blocks);
  HostFile *txt = &MessageBase.Files[MsgTxtFile];
  uint64_t records;
  if (Result r = HostFileSize(txt, &records)) return r;
  if (records > MaxStartBlock) return ResultTextFileFull;
  hdr->StartBlock = static_cast<uint16_t>(records);
  if (Result r = HostSeek(txt, records)) return r;
  if (blocks > 0) {
    HostPart *parts = static_cast<HostPart *>(HostAlloc((blocks + 1) * sizeof(HostPart)));
    size_t n = 0;
    for (const LineNode *p = chunks.Head; p; p = p->Next)
      parts[n++] = HostPart{p->Text, static_cast<size_t>(p->Text[0]) + 1};
    size_t last = chunks.Tail->Text[0];
    if (last < 255) parts[n++] = HostPart{ZeroFill, 255 - last};
    Result r = HostWriteParts(txt, parts, n);
    HostFree(parts);
    if (r != 0) return r;
  }
  FreeLineList(&chunks);
  return 0;
}
