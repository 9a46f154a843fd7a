// The write sequence: the checks before anything is written, the plan of
// every record of the run's messages, the journal, the writes in order,
// the syncs, and the undo of a post that failed part-way.
#include <cstring>

#include "msgbase/msgbase.h"

namespace {

// Whether the lookup of the header's position will find the new message
// at the new entry once the counters and the index entry are in: the lookup
// is made over the index with the new entry behind it and the new number as
// the highest. Another answer means the header would be written over another
// message's (a base whose msginfo.bbs lags behind its index already holds
// the new number).
bool NewNumberFindable(const MessageBaseState *base, int16_t number, uint8_t board) {
  const MessageIndex &ix = base->Index;
  uint8_t tail[MsgIdxSize];
  PutIdxEntry(tail, number, board);
  IndexView v{ix.Entries, ix.Count, tail};
  return LookupIn(&v, base->Info.LowestMsgNum, number, number) == ix.Count;
}

// The three files that hold a record per message must hold the same number
// of whole records: a base that a stopped post left without some of them
// is refused rather than written further out of step.
Result CheckEven(MessageBaseState *base) {
  uint64_t hdrs, tos;
  if (Result r = BaseRecords(&base->Files[MsgHdrFile], &hdrs)) return r;
  if (Result r = BaseRecords(&base->Files[MsgToIdxFile], &tos)) return r;
  uint64_t count = static_cast<uint64_t>(base->Index.Count);
  base->Records[0] = count;
  base->Records[1] = hdrs;
  base->Records[2] = tos;
  return hdrs == count && tos == count ? Result() : Refused(ResultTornBase);
}

// The last message's text must lie inside msgtxt.bbs: a text file cut
// short (a crash of another program, a restore) would have the new text
// written into blocks that message names. Only a header that its index
// entry vouches for (the same number) is evidence; one record is read.
Result CheckLastText(MessageBaseState *base, uint64_t textRecords) {
  const MessageIndex &ix = base->Index;
  if (ix.Count == 0) return {};
  uint64_t last = static_cast<uint64_t>(ix.Count - 1);
  HostFile *hdrs = &base->Files[MsgHdrFile];
  uint8_t image[MsgHdrSize];
  uint64_t got;
  if (Result r = HostSeek(hdrs, last)) return r;
  if (Result r = HostRead(hdrs, image, 1, &got)) return r;
  MsgHdrRecord h;
  DecodeMsgHdr(image, &h);
  if (h.MsgNum != IdxMsgNum(ix.Entries + last * MsgIdxSize) || h.NumBlocks <= 0) return {};
  base->LastTextEnd = uint64_t{h.StartBlock} + static_cast<uint64_t>(h.NumBlocks);
  return base->LastTextEnd > textRecords ? Refused(ResultTextShort) : Result();
}

// Everything that would stop the sequence part-way is refused here, before
// the first write, so that a refused post leaves the base as it was.
// *textBytes receives the bytes msgtxt.bbs holds. The numbers of a run of
// several messages are checked as each is planned, before any write.
Result CheckWritable(MessageBaseState *base, const OutMessage *m, int n, uint64_t *textBytes) {
  for (int k = 0; k < n; ++k)
    if (!IsBoard(m[k].Hdr.Board)) return Refused(ResultBadBoard);
  // A highest number below 0 would give the new message a number that is
  // none (0 for -1): msginfo.bbs does not fit any index, as a lowest number
  // above the new one does not.
  if (base->Info.HighestMsgNum < 0) return Refused(ResultNotFound);
  if (base->Info.HighestMsgNum > 32767 - n) return Refused(ResultNumbersExhausted);
  if (base->Index.Count > MaxIndexEntries - n) return Refused(ResultIndexFull);
  if (Result r = CheckEven(base)) return r;
  HostFile *text = &base->Files[MsgTxtFile];
  *textBytes = 0;
  if (text->IsOpen)
    if (Result r = HostFileBytes(text, textBytes)) return r;
  base->TextRecords = *textBytes / MsgTxtSize;
  if (Result r = CheckLastText(base, base->TextRecords)) return r;
  uint64_t records = *textBytes / MsgTxtSize;
  for (int k = 0; k < n; ++k) {
    if (Result r = TextBlocksFit(TextRecordCount(m[k].Body), records)) return r;
    records += TextRecordCount(m[k].Body);
  }
  if (!NewNumberFindable(base, m[0].Hdr.MsgNum, m[0].Hdr.Board)) return Refused(ResultNotFound);
  // The index's room for the new entries is made now, so that writing them
  // allocates nothing.
  return MakeIndexRoom(&base->Index, base->Index.Count + n);
}

// One write of a post: count records of the file at a record, each file
// written once (the text once a message).
struct PlannedWrite {
  HostFile *File;
  uint64_t Record;
  const void *Data;
  uint32_t Count;
};

constexpr int MaxPlannedWrites = 6 + MaxRunMessages;

// Every write of the post, made before any of them, so that the journal
// can hold them all before the first: the images, where they go, and the
// export lists, opened and searched.
struct PostPlan {
  PlannedWrite Writes[MaxPlannedWrites];
  int Count;
  uint8_t ToEntries[MaxRunMessages * MsgToIdxSize];
  uint8_t Info[MsgInfoSize];
  uint8_t Hdrs[MaxRunMessages * MsgHdrSize];
  uint8_t ExportEntries[2][MaxRunMessages * ExportValueSize];
};

// Plans the write of count records at record of f, and notes it in the
// journal against f's length before the post: the records as the post's
// own, where own is set (the text's blocks are not kept), and as the
// file's new image where image is.
Result Plan(MessageBaseState *base, PostPlan *plan, HostFile *f, uint64_t before, uint64_t record,
            const void *data, uint32_t count, const uint8_t *known = nullptr, bool own = true,
            bool image = false) {
  uint64_t at = record * f->RecSize;
  uint64_t after = at + uint64_t{count} * f->RecSize;
  const uint8_t *bytes = own ? static_cast<const uint8_t *>(data) : nullptr;
  uint32_t len = own ? count * f->RecSize : 0;
  if (Result r = NoteFile(&base->Journal, f, at, before, after, known, bytes, len, image)) return r;
  plan->Writes[plan->Count++] = PlannedWrite{f, record, data, count};
  return {};
}

Result PlanRecords(MessageBaseState *base, PostPlan *plan, int slot, uint64_t record,
                   const void *image, uint32_t count) {
  bool info = slot == MsgInfoFile;
  const uint8_t *known = info ? base->InfoImage : nullptr;
  return Plan(base, plan, &base->Files[slot], base->OpenedBytes[slot], record, image, count, known,
              true, info);
}

// The export list of that kind, opened (created where missing) and
// searched: values listed already are not listed again.
Result PlanExport(MessageBaseState *base, PostPlan *plan, ExportKind kind, const int16_t *values,
                  int n) {
  HostFile *f = &base->Lists[kind];
  bool absent = (base->KnownAbsent >> (static_cast<int>(FileNetmail) + kind) & 1) != 0;
  if (Result r = OpenBaseFile(f, base->Dir, ExportListNames[kind], 1,
                              absent ? BaseMake : BaseOpenOrMake, &base->Created))
    return r;
  uint64_t length;
  if (Result r = HostFileBytes(f, &length)) return Stopped(r, StopExportLength);
  uint8_t *entries = plan->ExportEntries[kind];
  int count = 0;
  for (int k = 0; k < n; ++k) {
    bool listed;
    if (Result r = ExportListed(f, length, values[k], &listed)) return r;
    if (!listed) PutI16(entries + ExportValueSize * count++, values[k]);
  }
  if (count == 0) return {};
  return Plan(base, plan, f, length, length, entries,
              static_cast<uint32_t>(count) * ExportValueSize);
}

// The counters raised and the index entries added in memory, as the write
// sequence of the base has them: the recipient entries, the counters, the
// index entries, the texts, the headers, the export list entries.
Result PlanPost(MessageBaseState *base, PostPlan *plan, OutMessage *m, int n, uint64_t textBytes) {
  plan->Count = 0;
  MessageIndex &ix = base->Index;
  int32_t position = ix.Count;
  for (int k = 0; k < n; ++k)
    PutStringField(plan->ToEntries + k * MsgToIdxSize, 35,
                   reinterpret_cast<const char *>(m[k].Hdr.WhoTo + 1), m[k].Hdr.WhoTo[0]);
  if (Result r = PlanRecords(base, plan, MsgToIdxFile, position, plan->ToEntries, n)) return r;
  MsgInfoRecord &info = base->Info;
  for (int k = 0; k < n; ++k) {
    info.HighestMsgNum = static_cast<int16_t>(info.HighestMsgNum + 1);
    info.ActiveTotal = static_cast<int16_t>(info.ActiveTotal + 1);
    int16_t &onBoard = info.ActiveOnBoard[m[k].Hdr.Board - 1];
    onBoard = static_cast<int16_t>(onBoard + 1);
  }
  EncodeMsgInfo(&info, plan->Info);
  if (Result r = PlanRecords(base, plan, MsgInfoFile, 0, plan->Info, 1)) return r;
  if (Result r = EnsureIndexCapacity(&ix, position + n)) return r;
  for (int k = 0; k < n; ++k)
    PutIdxEntry(ix.Entries + (position + k) * MsgIdxSize, m[k].Hdr.MsgNum, m[k].Hdr.Board);
  if (Result r =
          PlanRecords(base, plan, MsgIdxFile, position, ix.Entries + position * MsgIdxSize, n))
    return r;
  uint64_t records = textBytes / MsgTxtSize;
  for (int k = 0; k < n; ++k) {
    uint64_t blocks = TextRecordCount(m[k].Body);
    if (Result r = TextBlocksFit(blocks, records)) return r;
    m[k].Hdr.NumBlocks = static_cast<int16_t>(blocks);
    m[k].Hdr.StartBlock = static_cast<uint16_t>(records);
    if (blocks > 0)
      if (Result r = Plan(base, plan, &base->Files[MsgTxtFile], textBytes, records,
                          m[k].Body->Records, static_cast<uint32_t>(blocks), nullptr, false))
        return r;
    records += blocks;
  }
  int16_t values[2][MaxRunMessages];
  int listed[2] = {0, 0};
  for (int k = 0; k < n; ++k) {
    // The header goes where the lookup finds its number: one position
    // after the other, or the post would write over another message.
    if (LookupMessage(base, m[k].Hdr.MsgNum) != position + k) return Refused(ResultNotFound);
    EncodeMsgHdr(&m[k].Hdr, plan->Hdrs + k * MsgHdrSize);
    ExportKind list;
    if (ExportListOf(m[k].Hdr.MsgAttr, &list))
      values[list][listed[list]++] = static_cast<int16_t>(position + k);
  }
  if (Result r = PlanRecords(base, plan, MsgHdrFile, position, plan->Hdrs, n)) return r;
  for (int list = 0; list < 2; ++list)
    if (listed[list] > 0)
      if (Result r =
              PlanExport(base, plan, static_cast<ExportKind>(list), values[list], listed[list]))
        return r;
  return {};
}

Result ApplyPlan(const PostPlan *plan) {
  for (int i = 0; i < plan->Count; ++i) {
    const PlannedWrite &w = plan->Writes[i];
    if (Result r = HostSeek(w.File, w.Record)) return r;
    if (Result r = HostWrite(w.File, w.Data, w.Count)) return r;
  }
  return {};
}

// The journal written, the writes, then every changed file synced and the
// journal emptied: the post is stored. A failure of any of them takes the
// post back.
Result StorePlanned(MessageBaseState *base, const PostPlan *plan) {
  PostJournal *j = &base->Journal;
  if (Result r = WriteJournal(j, base->Dir, base->Created, &base->Files[MsgInfoFile])) {
    DropJournal(j); // nothing of the base is written yet
    return r;
  }
  Result r = ApplyPlan(plan);
  if (!r) r = CommitJournal(j);
  // The failure told is the write's; the undo says how far it took the
  // post back.
  if (r) base->Undo = UndoJournal(j);
  return r;
}

void CloseLists(MessageBaseState *base) {
  for (HostFile &list : base->Lists)
    if (list.IsOpen) HostClose(&list);
}

} // namespace

// The writes run with the outside signals held and under the journal: a
// post is stored whole or, when one of its writes fails, taken back whole
// before the failure is reported; a crash part-way is taken back by the
// next post. The signals stay held for the rest of the run: once the
// writes have begun, the post's own outcome is the run's (a post stored
// whole and then ended by a late Ctrl-C would be reported failed, and
// posted twice by a retry). The in-memory counters and index are not put
// back; the base is closed after a failure. All the messages of a run
// are stored, or none.
Result WriteMessages(MessageBaseState *base, OutMessage *m, int n) {
  uint64_t textBytes;
  base->Undo = UndoTakenBack;
  if (Result r = CheckWritable(base, m, n, &textBytes)) return r;
  BeginJournal(&base->Journal, base->Sync);
  PostPlan plan;
  Result r = PlanPost(base, &plan, m, n, textBytes);
  if (!r) {
    HostHoldSignals();
    r = StorePlanned(base, &plan);
  } else {
    base->Journal.Open = false; // nothing was written
    base->Journal.Count = 0;
  }
  // The lists' close comes after the post is stored (and synced): its
  // error changes nothing of what the lists hold.
  CloseLists(base);
  return r;
}

Result CheckMessages(MessageBaseState *base, OutMessage *m, int n) {
  uint64_t textBytes;
  if (Result r = CheckWritable(base, m, n, &textBytes)) return r;
  uint64_t records = textBytes / MsgTxtSize;
  for (int k = 0; k < n; ++k) {
    uint64_t blocks = TextRecordCount(m[k].Body);
    m[k].Hdr.NumBlocks = static_cast<int16_t>(blocks);
    m[k].Hdr.StartBlock = static_cast<uint16_t>(records);
    records += blocks;
  }
  return {};
}
