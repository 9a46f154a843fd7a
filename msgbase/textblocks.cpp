#include <cstring>

#include "msgbase/msgbase.h"

Result TextBlocksFit(uint64_t blocks, uint64_t records) {
  if (blocks > MaxTextBlocks) return ResultBodyTooLong;
  if (records > MaxStartBlock) return ResultTextFileFull;
  return 0;
}

// The chunks are laid out back to back, every one but the last 255
// characters and its length byte: exactly one record each. Zeros after the
// last one fill its record, and the whole is the records as stored.
Result CutTextRecords(const LineList *body, TextRecords *text) {
  text->Image = nullptr;
  text->Count = ChunkCount(LineListChars(body));
  if (text->Count == 0) return 0;
  size_t bytes = static_cast<size_t>(text->Count) * MsgTxtSize;
  uint8_t *image = static_cast<uint8_t *>(HostAllocSmall(bytes, 1));
  if (!image) return HostStop(DosHeapOverflow, StopLineMemory);
  size_t used = ChunkLinesInto(body, image);
  memset(image + used, 0, bytes - used);
  text->Image = image;
  return 0;
}

uint64_t TextRecordsSpace(uint64_t chars) {
  return ChunkCount(chars) * MsgTxtSize;
}

void FreeTextRecords(TextRecords *text) {
  text->Image = nullptr;
  text->Count = 0;
}

// The whole text goes out at the end of msgtxt.bbs in one write instead of
// one write per block.
Result WriteTextRecords(MsgHdrRecord *hdr, const TextRecords *text) {
  HostFile *txt = &MessageBase.Files[MsgTxtFile];
  uint64_t bytes;
  if (Result r = HostFileBytes(txt, &bytes)) return r;
  uint64_t records = bytes / MsgTxtSize;
  if (Result r = TextBlocksFit(text->Count, records)) return r;
  hdr->NumBlocks = static_cast<int16_t>(text->Count);
  hdr->StartBlock = static_cast<uint16_t>(records);
  if (text->Count > 0)
    if (Result r = NoteFile(txt, records * MsgTxtSize, bytes, nullptr)) return r;
  if (Result r = HostSeek(txt, records)) return r;
  if (text->Count == 0) return 0;
  return HostWrite(txt, text->Image, static_cast<uint32_t>(text->Count));
}

Result WriteTextBlocks(MsgHdrRecord *hdr, const LineList *body) {
  TextRecords text;
  Result r = CutTextRecords(body, &text);
  if (r == 0) r = WriteTextRecords(hdr, &text);
  FreeTextRecords(&text);
  return r;
}
