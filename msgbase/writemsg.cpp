#include <cstring>

#include "msgbase/msgbase.h"

namespace {

// Each file of the base is written once per post, so its one write is
// noted in the journal first, against its length at the open.
Result WriteRecord(int slot, uint64_t record, const void *image) {
  HostFile *f = &MessageBase.Files[slot];
  const uint8_t *known = slot == MsgInfoFile ? MessageBase.InfoImage : nullptr;
  if (Result r = NoteFile(f, record * f->RecSize, MessageBase.OpenedBytes[slot], known)) return r;
  if (Result r = HostSeek(f, record)) return r;
  return HostWrite(f, image, 1);
}

// Whether the lookup of the header's position will find the new message
// at the new entry once the counters and the index entry are in: the lookup
// is made over the index with the new entry behind it and the new number as
// the highest. Another answer means the header would be written over another
// message's (a base whose msginfo.bbs lags behind its index already holds
// the new number).
bool NewNumberFindable(int16_t number, uint8_t board) {
  const MessageIndex &ix = MessageBase.Index;
  uint8_t tail[MsgIdxSize];
  PutIdxEntry(tail, number, board);
  IndexView v{ix.Entries, ix.Count, tail};
  return LookupIn(&v, MessageBase.Info.LowestMsgNum, number, number) == ix.Count;
}

// The three files that hold a record per message must hold the same number
// of whole records: a base that a stopped post left without some of them
// is refused rather than written further out of step.
Result CheckEven() {
  uint64_t hdrs, tos;
  if (Result r = HostFileRecords(&MessageBase.Files[MsgHdrFile], &hdrs)) return r;
  if (Result r = HostFileRecords(&MessageBase.Files[MsgToIdxFile], &tos)) return r;
  uint64_t count = static_cast<uint64_t>(MessageBase.Index.Count);
  return hdrs == count && tos == count ? 0 : ResultTornBase;
}

// Everything that would stop the sequence part-way is refused here, before
// the first write, so that a refused post leaves the base as it was.
Result CheckWritable(const MsgHdrRecord *hdr, const TextImage *body) {
  if (!IsBoard(hdr->Board)) return ResultBadBoard;
  if (MessageBase.Info.HighestMsgNum == 32767) return ResultNumbersExhausted;
  if (MessageBase.Index.Count >= MaxIndexEntries) return ResultIndexFull;
  if (Result r = CheckEven()) return r;
  uint64_t records;
  if (Result r = HostFileRecords(&MessageBase.Files[MsgTxtFile], &records)) return r;
  if (Result r = TextBlocksFit(TextRecordCount(body), records)) return r;
  if (!NewNumberFindable(hdr->MsgNum, hdr->Board)) return ResultNotFound;
  // The index's room for the new entry is made now, so that writing it
  // allocates nothing.
  return MakeIndexRoom(MessageBase.Index.Count + 1);
}

} // namespace

Result WriteRecipientEntry(int16_t position, const uint8_t whoTo[36]) {
  uint8_t entry[MsgToIdxSize];
  PutStringField(entry, 35, reinterpret_cast<const char *>(whoTo + 1), whoTo[0]);
  return WriteRecord(MsgToIdxFile, static_cast<uint64_t>(position), entry);
}

Result UpdateMsgInfoCounters(uint8_t board) {
  MsgInfoRecord &info = MessageBase.Info;
  info.HighestMsgNum = static_cast<int16_t>(info.HighestMsgNum + 1);
  info.ActiveTotal = static_cast<int16_t>(info.ActiveTotal + 1);
  info.ActiveOnBoard[board - 1] = static_cast<int16_t>(info.ActiveOnBoard[board - 1] + 1);
  uint8_t image[MsgInfoSize];
  EncodeMsgInfo(&info, image);
  return WriteRecord(MsgInfoFile, 0, image);
}

Result WriteIndexEntry(int16_t position, int16_t number, uint8_t board) {
  MessageIndex &ix = MessageBase.Index;
  if (position >= ix.Count)
    if (Result r = EnsureIndexCapacity(position + 1)) return r;
  uint8_t *entry = ix.Entries + position * MsgIdxSize;
  PutIdxEntry(entry, number, board);
  return WriteRecord(MsgIdxFile, static_cast<uint64_t>(position), entry);
}

Result WriteHeaderRecord(const MsgHdrRecord *hdr) {
  int16_t position = LookupMessage(hdr->MsgNum);
  if (position == -1) return ResultNotFound;
  uint8_t image[MsgHdrSize];
  EncodeMsgHdr(hdr, image);
  return WriteRecord(MsgHdrFile, static_cast<uint64_t>(position), image);
}

namespace {

Result WriteSequence(MsgHdrRecord *hdr, const TextImage *body) {
  int16_t position = static_cast<int16_t>(MessageBase.Index.Count);
  if (Result r = WriteRecipientEntry(position, hdr->WhoTo)) return r;
  if (Result r = UpdateMsgInfoCounters(hdr->Board)) return r;
  if (Result r = WriteIndexEntry(position, hdr->MsgNum, hdr->Board)) return r;
  if (Result r = WriteTextBlocks(hdr, body)) return r;
  if (Result r = WriteHeaderRecord(hdr)) return r;
  ExportKind list;
  return ExportListOf(hdr->MsgAttr, &list) ? UpdateExportList(&MessageBase.Dir, position, list) : 0;
}

} // namespace

// The writes run with the outside signals held and under the journal: a
// post is stored whole or, when one of its writes fails, taken back whole
// before the failure is reported. The signals stay held for the rest of
// the run: once the writes have begun, the post's own outcome is the run's
// (a post stored whole and then ended by a late Ctrl-C would be reported
// failed, and posted twice by a retry). The in-memory counters and index
// are not put back; the base is closed after a failure.
Result WriteMessage(MsgHdrRecord *hdr, const TextImage *body) {
  if (Result r = CheckWritable(hdr, body)) return r;
  HostHoldSignals();
  BeginJournal();
  Result r = WriteSequence(hdr, body);
  if (r == 0)
    CommitJournal();
  else
    UndoJournal();
  return r;
}
