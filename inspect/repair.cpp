// dropnote-inspect --repair: a post that a crash stopped rolled back from
// its journal, and a base torn by any program cut back to its last whole
// message, under the posters' lock.
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "inspect/inspect.h"
#include "lock/lock.h"
#include "msgbase/msgbase.h"
#include "report/report.h"

namespace {

void Say(const char *text) {
  HostWriteText(text);
}

// One file of the base, open for reading and writing, its bytes in memory
// (at most what a base within its limits holds).
struct Part {
  const char *Name;
  uint32_t RecSize;
  uint64_t MaxBytes;
  HostFile File;
  uint8_t *Data;
  uint64_t Bytes; // the file's length (as the repair leaves it, once planned)
  uint64_t Held;  // the bytes in Data
  bool Present;
  // What the repair changes, planned in memory before anything is written:
  // the bytes from From on are Data's (to Bytes), and the file is cut to
  // Bytes; Create: the file is made (an export list a tosser deleted).
  bool Changed, Create;
  uint64_t From;
};

enum { PartIdx, PartHdr, PartToIdx, PartInfo, PartTxt, PartNetmail, PartEchomail, PartCount };

Result LoadPart(const PathName *dir, Part *p, bool readAll) {
  p->Data = nullptr;
  p->Bytes = p->Held = 0;
  p->Present = false;
  p->Changed = p->Create = false;
  p->From = UINT64_MAX;
  Result r = OpenBaseFile(&p->File, dir, p->Name, 1, BaseOpen);
  if (ResultIs(r, DosFileNotFound)) return {};
  if (r) return r;
  p->Present = true;
  if (!readAll) return HostFileBytes(&p->File, &p->Bytes);
  // msginfo.bbs may be rewritten whole, however short it is now.
  return CopyOfFile(&p->File, p->MaxBytes, MsgInfoSize, &p->Data, &p->Bytes, &p->Held);
}

void FreePart(Part *p) {
  if (p->Data) HostFree(p->Data);
  if (p->File.IsOpen) HostClose(&p->File);
  p->Data = nullptr;
}

// The change of a file from byte at on, planned: written once every change
// of the repair is known and journalled.
void PlanFrom(Part *p, uint64_t at, uint64_t bytes) {
  p->Changed = true;
  if (at < p->From) p->From = at;
  p->Bytes = bytes;
  if (p->Data && p->Held > bytes) p->Held = bytes;
}

// Cuts a file to bytes, and says so.
Result CutPart(Part *p, uint64_t bytes, const char *what) {
  if (!p->Present || p->Bytes <= bytes) return {};
  char t[300];
  snprintf(t, sizeof t, "repaired: %s cut from %llu to %llu %s", p->Name,
           static_cast<unsigned long long>(p->Bytes / p->RecSize),
           static_cast<unsigned long long>(bytes / p->RecSize), what);
  Say(t);
  PlanFrom(p, bytes, bytes);
  return {};
}

// The file rewritten whole as data holds it.
Result WriteWhole(Part *p, const uint8_t *data, uint64_t bytes) {
  if (data != p->Data) memcpy(p->Data, data, bytes);
  PlanFrom(p, 0, bytes);
  p->Held = bytes;
  return {};
}

struct Base {
  Part Parts[PartCount];
  uint64_t Common; // positions all three per-message files hold
  uint64_t TxtRecords;
  // A post taken out: msgtxt.bbs's length before it, in records (its
  // blocks past that are cut where no header names them), and its number,
  // given back.
  uint64_t TextBefore;
  int16_t NumberGiven;
  bool TookOut;
};

// Whether position p is a whole message: its index entry, header and
// recipient entry agree (the same number and board, the same recipient),
// and its text lies inside msgtxt.bbs. A deleted entry holds no message.
bool Whole(const Base *b, uint64_t p) {
  const uint8_t *entry = b->Parts[PartIdx].Data + p * MsgIdxSize;
  int16_t num = IdxMsgNum(entry);
  if (num == -1) return true;
  MsgHdrRecord h;
  DecodeMsgHdr(b->Parts[PartHdr].Data + p * MsgHdrSize, &h);
  if (h.MsgNum != num || h.Board != IdxBoard(entry) || num <= 0) return false;
  const uint8_t *to = b->Parts[PartToIdx].Data + p * MsgToIdxSize;
  if (memcmp(to, h.WhoTo, 1u + (h.WhoTo[0] > 35 ? 35 : h.WhoTo[0])) != 0) return false;
  return h.NumBlocks >= 0 && uint64_t{h.StartBlock} + uint64_t(h.NumBlocks) <= b->TxtRecords;
}

// The positions kept: up to the last whole message. What lies behind it
// is what a stopped post (or a program killed part-way) left; a damaged
// position in the middle, with whole messages behind it, is no torn end
// and stays for the check to report: cutting there would lose the
// messages behind it.
uint64_t KeptPositions(const Base *b) {
  for (uint64_t p = b->Common; p-- > 0;)
    if (Whole(b, p)) return p + 1;
  return 0;
}

// The end of the last text a kept header names, in records: a deleted
// message's header too, whose blocks the board's packer may still count.
uint64_t TextEnd(const Base *b, uint64_t kept) {
  uint64_t end = 0;
  for (uint64_t p = 0; p < kept; ++p) {
    MsgHdrRecord h;
    DecodeMsgHdr(b->Parts[PartHdr].Data + p * MsgHdrSize, &h);
    uint64_t last = uint64_t{h.StartBlock} + uint64_t(h.NumBlocks > 0 ? h.NumBlocks : 0);
    if (h.NumBlocks > 0 && last <= b->TxtRecords && last > end) end = last;
  }
  return end;
}

// The lowest number a live entry of the kept index holds; 0 for none.
int16_t LowestLive(const Base *b, uint64_t kept) {
  int16_t lowest = 0;
  for (uint64_t p = 0; p < kept; ++p) {
    int16_t num = IdxMsgNum(b->Parts[PartIdx].Data + p * MsgIdxSize);
    if (num > 0 && (lowest == 0 || num < lowest)) lowest = num;
  }
  return lowest;
}

// The counters as the kept index gives them: the live entries in all and
// per board. The highest number stays, raised where the index holds a
// higher one; the numbers of entries cut from the index's end are given
// back. The lowest number stays as it stands.
Result RecountInfo(Base *b, uint64_t kept, int16_t lowestCut) {
  Part *info = &b->Parts[PartInfo];
  uint8_t image[MsgInfoSize] = {};
  memcpy(image, info->Data, info->Held < MsgInfoSize ? info->Held : MsgInfoSize);
  MsgInfoRecord mi;
  DecodeMsgInfo(image, &mi);
  MsgInfoRecord fresh = mi;
  fresh.ActiveTotal = 0;
  memset(fresh.ActiveOnBoard, 0, sizeof fresh.ActiveOnBoard);
  int16_t highest = 0;
  for (uint64_t p = 0; p < kept; ++p) {
    const uint8_t *entry = b->Parts[PartIdx].Data + p * MsgIdxSize;
    int16_t num = IdxMsgNum(entry);
    if (num == -1) continue;
    ++fresh.ActiveTotal;
    if (IsBoard(IdxBoard(entry))) ++fresh.ActiveOnBoard[IdxBoard(entry) - 1];
    if (num > highest) highest = num;
  }
  if (lowestCut > 0 && fresh.HighestMsgNum >= lowestCut)
    fresh.HighestMsgNum = static_cast<int16_t>(lowestCut - 1);
  // A highest number below 0 (no number) becomes the index's highest, or 0.
  if (highest > fresh.HighestMsgNum || fresh.HighestMsgNum < 0) fresh.HighestMsgNum = highest;
  // A lowest number above the highest refuses every post: it becomes the
  // lowest live number of the index (0 when there is none).
  if (fresh.LowestMsgNum > fresh.HighestMsgNum) fresh.LowestMsgNum = LowestLive(b, kept);
  uint8_t out[MsgInfoSize];
  EncodeMsgInfo(&fresh, out);
  // A record of another length than the board's is rewritten whole.
  bool wrongLength = info->Bytes != 0 && info->Bytes != MsgInfoSize;
  if (memcmp(out, image, MsgInfoSize) == 0 && !wrongLength) return {};
  if (Result r = WriteWhole(info, out, MsgInfoSize)) return r;
  char t[400];
  snprintf(t, sizeof t,
           "repaired: msginfo.bbs counters recomputed from the index: lowest %d (was %d), "
           "highest %d (was %d), active %d (was %d)%s",
           fresh.LowestMsgNum, mi.LowestMsgNum, fresh.HighestMsgNum, mi.HighestMsgNum,
           fresh.ActiveTotal, mi.ActiveTotal,
           wrongLength ? "; the record rewritten to its 406 bytes" : "");
  Say(t);
  info->Bytes = MsgInfoSize;
  return {};
}

// Entries of an export list that name no kept position are dropped.
Result TrimList(Part *list, uint64_t kept) {
  // A list longer than any list can be is left to the check to report.
  if (!list->Present || list->Held < list->Bytes) return {};
  uint64_t n = 0, dropped = 0;
  for (uint64_t i = 0; i + ExportValueSize <= list->Held; i += ExportValueSize) {
    int16_t v = GetI16(list->Data + i);
    if (v >= 0 && static_cast<uint64_t>(v) < kept) {
      memmove(list->Data + n, list->Data + i, ExportValueSize);
      n += ExportValueSize;
    } else {
      ++dropped;
    }
  }
  if (dropped == 0 && n == list->Bytes) return {};
  if (Result r = WriteWhole(list, list->Data, n)) return r;
  char t[300];
  snprintf(t, sizeof t, "repaired: %s: dropped %llu entr%s past the index", list->Name,
           static_cast<unsigned long long>(dropped), dropped == 1 ? "y" : "ies");
  Say(t);
  return {};
}

// Each message whole in itself (its header and recipient entry agree, its
// text inside msgtxt.bbs) that the cut drops, as e2fsck tells what it
// drops: the index entries behind a record missing in the middle no longer
// line up with their headers, and those messages are lost to the board.
void TellDropped(const Base *b, uint64_t kept) {
  uint64_t hdrs = b->Parts[PartHdr].Held / MsgHdrSize;
  uint64_t tos = b->Parts[PartToIdx].Held / MsgToIdxSize;
  for (uint64_t p = kept; p < hdrs; ++p) {
    MsgHdrRecord h;
    DecodeMsgHdr(b->Parts[PartHdr].Data + p * MsgHdrSize, &h);
    if (h.MsgNum <= 0 || !IsBoard(h.Board)) continue;
    bool text = h.NumBlocks >= 0 && uint64_t{h.StartBlock} + uint64_t(h.NumBlocks) <= b->TxtRecords;
    bool to = p < tos && memcmp(b->Parts[PartToIdx].Data + p * MsgToIdxSize, h.WhoTo,
                                1u + (h.WhoTo[0] > 35 ? 35 : h.WhoTo[0])) == 0;
    if (!text) continue;
    char t[300];
    snprintf(t, sizeof t, "repaired: dropped message #%d board %u subject \"%.*s\"%s", h.MsgNum,
             h.Board, h.Subject[0] > 72 ? 72 : h.Subject[0],
             reinterpret_cast<const char *>(h.Subject + 1),
             to ? "" : " (its recipient entry out of step)");
    Say(t);
  }
}

Result CutBack(Base *b) {
  uint64_t idx = b->Parts[PartIdx].Bytes / MsgIdxSize;
  uint64_t hdrs = b->Parts[PartHdr].Bytes / MsgHdrSize;
  uint64_t tos = b->Parts[PartToIdx].Bytes / MsgToIdxSize;
  uint64_t c = idx < hdrs ? idx : hdrs;
  b->Common = tos < c ? tos : c;
  if (b->Common > MaxIndexEntries) b->Common = MaxIndexEntries;
  b->TxtRecords = b->Parts[PartTxt].Bytes / MsgTxtSize;
  uint64_t kept = KeptPositions(b);
  TellDropped(b, kept);
  int16_t lowestCut = 0;
  for (uint64_t p = kept; p < idx && (p + 1) * MsgIdxSize <= b->Parts[PartIdx].Held; ++p) {
    int16_t num = IdxMsgNum(b->Parts[PartIdx].Data + p * MsgIdxSize);
    if (num > 0 && (lowestCut == 0 || num < lowestCut)) lowestCut = num;
  }
  if (Result r = CutPart(&b->Parts[PartIdx], kept * MsgIdxSize, "records")) return r;
  if (Result r = CutPart(&b->Parts[PartHdr], kept * MsgHdrSize, "records")) return r;
  if (Result r = CutPart(&b->Parts[PartToIdx], kept * MsgToIdxSize, "records")) return r;
  // Text blocks another message's header names are kept; blocks behind
  // the last of them go, unless they were there before a post taken out.
  uint64_t textEnd = TextEnd(b, kept);
  if (b->TookOut && textEnd < b->TextBefore) textEnd = b->TextBefore;
  if (!b->TookOut && textEnd * MsgTxtSize < b->Parts[PartTxt].Bytes && kept == b->Common &&
      kept * MsgIdxSize == b->Parts[PartIdx].Bytes)
    textEnd = b->Parts[PartTxt].Bytes / MsgTxtSize; // a whole base keeps its text as it is
  if (Result r = CutPart(&b->Parts[PartTxt], textEnd * MsgTxtSize, "text records")) return r;
  if (b->NumberGiven > 0 && (lowestCut == 0 || b->NumberGiven < lowestCut))
    lowestCut = b->NumberGiven;
  if (Result r = RecountInfo(b, kept, lowestCut)) return r;
  if (Result r = TrimList(&b->Parts[PartNetmail], kept)) return r;
  return TrimList(&b->Parts[PartEchomail], kept);
}

// ---- a post whose journal another program's writes have overtaken ----

// The bytes of the part from byte at on, as Data holds them, to be written
// back over the file, which is then cut behind them.
Result WriteFrom(Part *p, uint64_t at, uint64_t bytes) {
  PlanFrom(p, at, bytes);
  p->Held = bytes;
  return {};
}

const JournalEntry *EntryFor(const PostJournal *j, const char *name) {
  for (int i = 0; i < j->Count; ++i) {
    const char *a = j->Entries[i].Name;
    size_t k = 0;
    while (name[k] && (a[k] | 0x20) == name[k])
      ++k;
    if (!name[k] && !a[k]) return &j->Entries[i];
  }
  return nullptr;
}

// Whether the post's own records stand at the file's old length: verbatim,
// or zero where a power cut lost them.
bool OwnRecordsThere(const Part *p, const JournalEntry *e) {
  if (!e || !p->Present || e->NewLen == 0 || p->Held < p->Bytes) return false;
  if (e->Before + e->NewLen > p->Held) return false;
  const uint8_t *at = p->Data + e->Before;
  bool zero = true;
  for (uint64_t i = 0; i < e->NewLen && zero; ++i)
    zero = at[i] == 0;
  return zero || memcmp(at, e->New, e->NewLen) == 0;
}

// The records a file holds past its old length.
uint64_t RecordsPast(const Part *p, const JournalEntry *e) {
  return e && p->Bytes > e->Before ? (p->Bytes - e->Before) / p->RecSize : 0;
}

// Splices the post's own records out of one per-message file; the records
// behind them move up, so that a message another program wrote since lines
// up again with its index and recipient entries.
Result SpliceOut(Part *p, const JournalEntry *e) {
  uint64_t n = e->NewLen;
  memmove(p->Data + e->Before, p->Data + e->Before + n, p->Held - e->Before - n);
  if (Result r = WriteFrom(p, e->Before, p->Held - n)) return r;
  char t[300];
  snprintf(t, sizeof t, "repaired: %s: took out the stopped post's %llu record%s at position %llu",
           p->Name, static_cast<unsigned long long>(n / p->RecSize), n / p->RecSize == 1 ? "" : "s",
           static_cast<unsigned long long>(e->Before / p->RecSize));
  Say(t);
  return {};
}

// The post's own export entries dropped and the entries naming positions
// behind its message renumbered; a list that is gone (a tosser deleted it
// after a scan) made again, empty.
Result RenumberList(Part *list, const JournalEntry *e, bool gone, uint64_t position,
                    uint64_t count) {
  if (!list->Present) {
    if (!gone) return {};
    list->Present = list->Create = true;
    PlanFrom(list, 0, 0);
    char t[200];
    snprintf(t, sizeof t, "repaired: %s was gone: made again, empty", list->Name);
    Say(t);
    return {};
  }
  if (list->Held < list->Bytes) return {};
  uint64_t n = 0, dropped = 0, moved = 0;
  for (uint64_t i = 0; i + ExportValueSize <= list->Held; i += ExportValueSize) {
    int16_t v = GetI16(list->Data + i);
    bool own = e && i >= e->Before && i + ExportValueSize <= e->Before + e->NewLen &&
               memcmp(list->Data + i, e->New + (i - e->Before), ExportValueSize) == 0;
    uint64_t u = static_cast<uint16_t>(v);
    if (own) {
      ++dropped;
      continue;
    }
    if (count > 0 && u >= position + count) {
      PutI16(list->Data + i, static_cast<int16_t>(u - count));
      ++moved;
    }
    memmove(list->Data + n, list->Data + i, ExportValueSize);
    n += ExportValueSize;
  }
  if (dropped == 0 && moved == 0) return {};
  if (Result r = WriteFrom(list, 0, n)) return r;
  char t[300];
  snprintf(t, sizeof t, "repaired: %s: dropped %llu entr%s of the stopped post, renumbered %llu",
           list->Name, static_cast<unsigned long long>(dropped), dropped == 1 ? "y" : "ies",
           static_cast<unsigned long long>(moved));
  Say(t);
  return {};
}

// The post a crash stopped, taken out of a base that others have written
// since: its records spliced out of the three per-message files, its
// export entries dropped and those behind renumbered, its text blocks left
// as unused blocks where other texts follow them (cut where none do), and
// the counters recomputed with its numbers given back.
// The post writes the recipient entries, then the index entries, then the
// headers, each file in one write. Its headers, told apart by their time
// and subject, are the proof that all three are there; without them, an
// index or recipient entry is the post's only where the file holds more
// records past its old length than msghdr.bbs does (another writer appends
// as many to each), since another writer's entry may hold the same bytes.
Result TakeOutPost(Base *b, const PostJournal *j) {
  const JournalEntry *hdrEntry = EntryFor(j, BaseFiles[FileMsgHdr].Name);
  const JournalEntry *idxEntry = EntryFor(j, BaseFiles[FileMsgIdx].Name);
  const JournalEntry *toEntry = EntryFor(j, BaseFiles[FileMsgToIdx].Name);
  Part *hdrs = &b->Parts[PartHdr], *idx = &b->Parts[PartIdx], *tos = &b->Parts[PartToIdx];
  uint64_t count = hdrEntry ? hdrEntry->NewLen / MsgHdrSize : 0;
  bool hdrOwn = hdrEntry && OwnRecordsThere(hdrs, hdrEntry) &&
                memcmp(hdrs->Data + hdrEntry->Before, hdrEntry->New, hdrEntry->NewLen) == 0;
  uint64_t hdrPast = hdrOwn ? 0 : RecordsPast(hdrs, hdrEntry);
  bool idxOwn =
      OwnRecordsThere(idx, idxEntry) && (hdrOwn || RecordsPast(idx, idxEntry) >= hdrPast + count);
  bool toOwn =
      OwnRecordsThere(tos, toEntry) && (hdrOwn || RecordsPast(tos, toEntry) >= hdrPast + count);
  if (idxOwn)
    if (Result r = SpliceOut(idx, idxEntry)) return r;
  if (hdrOwn)
    if (Result r = SpliceOut(hdrs, hdrEntry)) return r;
  if (toOwn)
    if (Result r = SpliceOut(tos, toEntry)) return r;
  // Export entries name index positions: those behind the post's move up
  // by the index entries taken out; its own go with its headers.
  uint64_t position = idxEntry ? idxEntry->Before / MsgIdxSize : 0;
  int listed[2] = {PartNetmail, PartEchomail};
  for (int which : listed) {
    Part *list = &b->Parts[which];
    const JournalEntry *own = hdrOwn ? EntryFor(j, list->Name) : nullptr;
    bool gone = !list->Present && EntryFor(j, list->Name);
    if (Result r = RenumberList(list, own, gone, position, idxOwn ? count : 0)) return r;
  }
  const JournalEntry *text = EntryFor(j, BaseFiles[FileMsgTxt].Name);
  b->TextBefore = text ? text->Before / MsgTxtSize : 0;
  b->NumberGiven = hdrEntry && hdrEntry->NewLen >= MsgHdrSize ? GetI16(hdrEntry->New) : 0;
  b->TookOut = true;
  return {};
}

// ---- the repair's own journal ----

// What the repair changes, written to dropnote.rpr (and synced) before the
// first change, as the files are to be: a crash part-way is finished by
// the next repair from it, to the same result, and posts refuse the base
// until then. All numbers little-endian:
//   "DNRP" | version u16 | entries u16 | flags u8 | 3 zero bytes
//   each: name length u8 | name, 15 bytes | from u64 | to u64 |
//         create u8 | 7 zero bytes | the bytes from "from" to "to"
//   CRC-32 u32
// flags 1: the post journal is emptied once the files are written.
constexpr uint8_t RepairMark[4] = {'D', 'N', 'R', 'P'};
constexpr uint32_t RepairHead = 12, RepairEntryHead = 40;
enum : uint8_t { RepairClearsJournal = 1 };

struct RepairChange {
  char Name[16];
  uint64_t From, To;
  bool Create;
  const uint8_t *Data; // To - From bytes
};

Result RepairJournalPath(const PathName *dir, PathName *path) {
  return JoinPath(dir, BaseFiles[FileRepairJournal].Name, path);
}

// Appends n bytes to the journal, the checksum running on.
Result Put(HostFile *f, const void *p, uint64_t n, uint32_t *crc) {
  if (n == 0) return {};
  *crc = JournalChecksum(static_cast<const uint8_t *>(p), n, *crc);
  return HostWrite(f, p, static_cast<uint32_t>(n));
}

Result WriteRepairJournal(const PathName *dir, const RepairChange *c, int n, uint8_t flags) {
  PathName path;
  if (Result r = RepairJournalPath(dir, &path)) return r;
  HostFile f;
  Result r = HostOpenFile(&f, path.Ch, 1, HostNoLinkReadWrite);
  if (ResultIs(r, DosFileNotFound)) r = HostCreateNoLink(&f, path.Ch, 1);
  if (r) return r;
  if (!f.Regular || f.Links != 1) {
    Result refused = HostFileFailure(&f, HostOpOpen, DosAccessDenied);
    HostClose(&f);
    return refused;
  }
  uint32_t crc = 0;
  uint8_t head[RepairHead] = {};
  memcpy(head, RepairMark, 4);
  PutU16(head + 4, 1);
  PutU16(head + 6, static_cast<uint16_t>(n));
  head[8] = flags;
  r = HostSeek(&f, 0);
  if (!r) r = Put(&f, head, sizeof head, &crc);
  for (int i = 0; i < n && !r; ++i) {
    uint8_t e[RepairEntryHead] = {};
    size_t len = strlen(c[i].Name);
    e[0] = static_cast<uint8_t>(len);
    memcpy(e + 1, c[i].Name, len);
    Put64(e + 16, c[i].From);
    Put64(e + 24, c[i].To);
    e[32] = c[i].Create;
    r = Put(&f, e, sizeof e, &crc);
    if (!r) r = Put(&f, c[i].Data, c[i].To - c[i].From, &crc);
  }
  uint8_t sum[4];
  for (int i = 0; i < 4; ++i)
    sum[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (!r) r = HostWrite(&f, sum, 4);
  uint64_t at = f.Pos;
  if (!r) r = HostCutFile(&f, at);
  if (!r) r = HostSyncFile(&f);
  if (!r) r = HostSyncDirectory(path.Ch);
  Result c2 = HostClose(&f);
  return r ? r : c2;
}

// The changes written: each file's bytes from "from" on, the file cut
// behind them, synced; then the post journal emptied where asked; then the
// repair's journal removed: the repair is done.
Result ApplyRepair(const PathName *dir, const RepairChange *c, int n, uint8_t flags) {
  for (int i = 0; i < n; ++i) {
    HostFile f;
    if (Result r = OpenBaseFile(&f, dir, c[i].Name, 1, c[i].Create ? BaseOpenOrMake : BaseOpen))
      return r;
    Result r = HostSeek(&f, c[i].From);
    if (!r && c[i].To > c[i].From)
      r = HostWrite(&f, c[i].Data, static_cast<uint32_t>(c[i].To - c[i].From));
    if (!r) r = HostCutFile(&f, c[i].To);
    if (!r) r = HostSyncFile(&f);
    if (!r && c[i].Create) r = HostSyncDirectory(f.Path);
    Result closed = HostClose(&f);
    if (!r) r = closed;
    if (r) return r;
  }
  if (flags & RepairClearsJournal)
    if (Result r = ClearJournalFile(dir)) return r;
  PathName path;
  if (Result r = RepairJournalPath(dir, &path)) return r;
  return HostRemoveFile(path.Ch);
}

// The changes a repair planned, journalled and written.
Result StoreRepair(const PathName *dir, const Base *b, uint8_t flags) {
  RepairChange c[PartCount];
  int n = 0;
  for (const Part &p : b->Parts) {
    if (!p.Changed) continue;
    RepairChange &x = c[n++];
    snprintf(x.Name, sizeof x.Name, "%s", p.Name);
    x.From = p.From < p.Bytes ? p.From : p.Bytes;
    x.To = p.Bytes;
    x.Create = p.Create;
    x.Data = p.Data ? p.Data + x.From : nullptr;
    if (!p.Data) x.From = x.To; // msgtxt.bbs: cut only
  }
  if (n == 0 && !(flags & RepairClearsJournal)) return {};
  if (Result r = WriteRepairJournal(dir, c, n, flags)) return r;
  return ApplyRepair(dir, c, n, flags);
}

// A repair that a crash stopped: its journal read and checked; where it is
// whole, what it holds is written to the end (the same result as a repair
// that ran through); where it is torn (the crash came while it was written,
// before any change), it is dropped and the repair starts anew. *what says
// which, for the line the repair prints.
Result FinishStoppedRepair(const PathName *dir, const char **what) {
  *what = nullptr;
  PathName path;
  if (RepairJournalPath(dir, &path)) return {};
  HostFile f;
  Result r = HostOpenFile(&f, path.Ch, 1, HostNoLinkRead);
  if (ResultIs(r, DosFileNotFound)) return {};
  if (r) return r;
  uint64_t bytes = 0;
  r = HostFileBytes(&f, &bytes);
  uint8_t *image = nullptr;
  constexpr uint64_t Most = uint64_t{64} << 20;
  if (!r && f.Regular && bytes > 0 && bytes < Most) {
    image = static_cast<uint8_t *>(HostAllocLarge(bytes));
    if (!image) r = OutOfMemory("a copy of a file of the base", StopHeapMemory);
    uint64_t got;
    if (!r) r = HostRead(&f, image, static_cast<uint32_t>(bytes), &got);
  }
  HostClose(&f);
  if (r || !f.Regular || f.Links != 1) {
    if (image) HostFreeLarge(image, bytes);
    return r ? r : HostFileFailure(&f, HostOpOpen, DosAccessDenied);
  }
  RepairChange c[PartCount];
  int n = 0;
  bool whole = image && bytes >= RepairHead + 4 && memcmp(image, RepairMark, 4) == 0 &&
               GetU16(image + 4) == 1 && GetU16(image + 6) <= PartCount &&
               JournalChecksum(image, bytes - 4) ==
                   (static_cast<uint32_t>(image[bytes - 4]) | image[bytes - 3] << 8 |
                    image[bytes - 2] << 16 | static_cast<uint32_t>(image[bytes - 1]) << 24);
  uint64_t at = RepairHead;
  for (int i = 0; whole && i < GetU16(image + 6); ++i) {
    const uint8_t *e = image + at;
    whole = at + RepairEntryHead <= bytes - 4 && e[0] > 0 && e[0] < 16;
    if (!whole) break;
    RepairChange &x = c[n++];
    memcpy(x.Name, e + 1, e[0]);
    x.Name[e[0]] = 0;
    x.From = Get64(e + 16);
    x.To = Get64(e + 24);
    x.Create = e[32] != 0;
    x.Data = e + RepairEntryHead;
    bool known = false;
    for (int id = 0; id < FileJournal; ++id)
      known = known || strcmp(x.Name, BaseFiles[id].Name) == 0;
    whole = known && x.From <= x.To && x.To - x.From <= bytes - 4 - at - RepairEntryHead;
    at += RepairEntryHead + (whole ? x.To - x.From : 0);
  }
  whole = whole && at == bytes - 4;
  uint8_t flags = whole ? image[8] : 0;
  if (whole) {
    r = ApplyRepair(dir, c, n, flags);
    *what = "repaired: finished the repair a crash stopped, from dropnote.rpr";
  } else {
    r = HostRemoveFile(path.Ch);
    *what = bytes > 0 ? "repaired: dropped dropnote.rpr, torn while it was written (the stopped "
                        "repair had changed nothing)"
                      : nullptr;
  }
  if (image) HostFreeLarge(image, bytes);
  return r;
}

Result RepairFiles(const PathName *dir, const PostJournal *overtaken) {
  Base b;
  const BaseFileId ids[PartCount] = {FileMsgIdx, FileMsgHdr,  FileMsgToIdx, FileMsgInfo,
                                     FileMsgTxt, FileNetmail, FileEchomail};
  for (int i = 0; i < PartCount; ++i) {
    Part &p = b.Parts[i];
    memset(&p, 0, sizeof p);
    p.Name = BaseFiles[ids[i]].Name;
    p.RecSize = BaseFiles[ids[i]].RecSize;
    p.MaxBytes = MostBytesHeld(ids[i]);
  }
  Result r;
  for (int i = 0; i < PartCount && !r; ++i)
    r = LoadPart(dir, &b.Parts[i], i != PartTxt);
  if (!r && !b.Parts[PartInfo].Present)
    r = HostFileFailure(&b.Parts[PartInfo].File, HostOpOpen, DosFileNotFound);
  b.TextBefore = 0;
  b.NumberGiven = 0;
  b.TookOut = false;
  if (!r && overtaken) r = TakeOutPost(&b, overtaken);
  if (!r) r = CutBack(&b);
  // Every file closed before the changes are written through files of
  // their own.
  for (Part &p : b.Parts)
    if (p.File.IsOpen) HostClose(&p.File);
  if (!r) r = StoreRepair(dir, &b, overtaken ? RepairClearsJournal : 0);
  for (Part &p : b.Parts)
    FreePart(&p);
  return r;
}

void TellJournal(const JournalCheck &check) {
  char t[300];
  switch (check.Outcome) {
  case JournalTorn:
    Say("repaired: emptied dropnote.jnl, torn while it was written (nothing of its post was "
        "written)");
    break;
  case JournalRolledBack:
    snprintf(t, sizeof t,
             "repaired: rolled back the post a crash stopped, from dropnote.jnl (%d files)",
             check.Entries);
    Say(t);
    break;
  default:
    break;
  }
}

// The journal, then the base by its content. A journal the base no longer
// fits has its post taken out; one that is no journal of a post is moved
// aside. The failure, where there is one, is said in words.
Result Repair(const BaseDirs *dirs) {
  // Two files of one name: which one the board system reads is the
  // sysop's to say.
  HostTwins twins;
  if (ResultIs(CheckSpellings(&dirs->Messages, &twins), ResultTwoSpellings)) {
    char dir[HostPathBytes], t[HostPathBytes + 400];
    HostNameOf(dirs->Messages.Ch, dir, sizeof dir);
    snprintf(t, sizeof t,
             "cannot repair the message base: %s holds %s (%llu bytes, %s) and %s (%llu bytes, "
             "%s): two files of one name; remove the one the board system does not use",
             dir, twins.First, static_cast<unsigned long long>(twins.FirstBytes), twins.FirstTime,
             twins.Second, static_cast<unsigned long long>(twins.SecondBytes), twins.SecondTime);
    Say(t);
    return Refused(ResultTwoSpellings);
  }
  // A repair a crash stopped is finished first.
  const char *finished;
  if (Result r = FinishStoppedRepair(&dirs->Messages, &finished)) return r;
  if (finished) Say(finished);
  static PostJournal found, own; // large: the journal's records
  JournalCheck check = {};
  check.Post = &found;
  BeginJournal(&own, true);
  HostInitFile(&own.Disk);
  Result r = CheckJournal(&own, &dirs->Messages, true, &check);
  DropJournal(&own);
  TellJournal(check);
  if (ResultIs(r, ResultJournalForeign)) {
    if (Result m = MoveJournalAside(&dirs->Messages)) return m;
    char t[300];
    snprintf(t, sizeof t,
             "repaired: moved dropnote.jnl aside as %s (%s); the base is repaired by its content",
             JournalAsideName, check.Why);
    Say(t);
    r = Result();
  }
  bool overtaken = ResultIs(r, ResultJournalMismatch);
  if (overtaken) r = Result();
  if (r) return r;
  if (Result f = RepairFiles(&dirs->Messages, overtaken ? &found : nullptr)) return f;
  if (!overtaken) return {};
  // Its post is out of the base: the journal is of no further use, and
  // left, it would refuse every post.
  if (Result c = ClearJournalFile(&dirs->Messages)) return c;
  char t[300];
  snprintf(t, sizeof t,
           "repaired: emptied dropnote.jnl, whose post another program's writes had overtaken "
           "(%s %s)",
           check.File, check.Missing ? "was gone" : "was written since");
  Say(t);
  return {};
}

} // namespace

InspectOutcome RepairBase(const char *dir) {
  HostStartup();
  BaseDirs dirs;
  ConfigRecord config;
  FindBase(dir, &dirs, &config);
  bool locked;
  HostFile lock;
  InspectOutcome refused;
  if (!TakeBaseLock(&dirs, &config, false, &lock, &locked, &refused)) return refused;
  // Once it writes, the repair goes to its end: a Ctrl-C waits for it.
  HostHoldSignals();
  Result r = Repair(&dirs);
  if (locked) UnlockMessageBase(&lock);
  if (ResultIs(r, ResultTwoSpellings)) return InspectInconsistent;
  if (r) {
    char why[700], t[800];
    DescribeFailure(r, why, sizeof why);
    snprintf(t, sizeof t, "cannot repair the message base: %s", why);
    Say(t);
    return InspectUnreadable;
  }
  return InspectBase(dir, false);
}
