// dropnote-inspect --repair: a post that a crash stopped rolled back from
// its journal, and a base torn by any program cut back to its last whole
// message, under the posters' lock.
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "inspect/inspect.h"
#include "lock/lock.h"
#include "msgbase/msgbase.h"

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
  uint64_t Bytes; // the file's length
  uint64_t Held;  // the bytes in Data
  bool Present;
};

enum { PartIdx, PartHdr, PartToIdx, PartInfo, PartTxt, PartNetmail, PartEchomail, PartCount };

Result LoadPart(const PathName *dir, Part *p, bool readAll) {
  p->Data = nullptr;
  p->Bytes = p->Held = 0;
  p->Present = false;
  Result r = OpenBaseFile(&p->File, dir, p->Name, 1, false);
  if (r == DosFileNotFound) return 0;
  if (r != 0) return r;
  p->Present = true;
  if (Result b = HostFileBytes(&p->File, &p->Bytes)) return b;
  if (!readAll) return 0;
  p->Held = p->Bytes < p->MaxBytes ? p->Bytes : p->MaxBytes;
  p->Data = static_cast<uint8_t *>(HostAlloc(p->Held + 1));
  if (!p->Data) return HostStop(DosHeapOverflow, StopHeapMemory);
  uint64_t got;
  if (p->Held == 0) return 0;
  return HostRead(&p->File, p->Data, static_cast<uint32_t>(p->Held), &got);
}

void FreePart(Part *p) {
  if (p->Data) HostFree(p->Data);
  if (p->File.IsOpen) HostClose(&p->File);
  p->Data = nullptr;
}

// Cuts a file to bytes, synced, and says so.
Result CutPart(Part *p, uint64_t bytes, const char *what) {
  if (!p->Present || p->Bytes <= bytes) return 0;
  if (Result r = HostCutFile(&p->File, bytes)) return r;
  if (Result r = HostSyncFile(&p->File)) return r;
  char t[300];
  snprintf(t, sizeof t, "repaired: %s cut from %llu to %llu %s", p->Name,
           static_cast<unsigned long long>(p->Bytes / p->RecSize),
           static_cast<unsigned long long>(bytes / p->RecSize), what);
  Say(t);
  p->Bytes = bytes;
  return 0;
}

Result WriteWhole(Part *p, const uint8_t *data, uint64_t bytes) {
  if (Result r = HostSeek(&p->File, 0)) return r;
  if (bytes > 0)
    if (Result r = HostWrite(&p->File, data, static_cast<uint32_t>(bytes))) return r;
  if (Result r = HostCutFile(&p->File, bytes)) return r;
  return HostSyncFile(&p->File);
}

struct Base {
  Part Parts[PartCount];
  uint64_t Common; // positions all three per-message files hold
  uint64_t TxtRecords;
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

// The end of the last text a kept header names, in records.
uint64_t TextEnd(const Base *b, uint64_t kept) {
  uint64_t end = 0;
  for (uint64_t p = 0; p < kept; ++p) {
    if (IdxMsgNum(b->Parts[PartIdx].Data + p * MsgIdxSize) == -1) continue;
    MsgHdrRecord h;
    DecodeMsgHdr(b->Parts[PartHdr].Data + p * MsgHdrSize, &h);
    uint64_t last = uint64_t{h.StartBlock} + uint64_t(h.NumBlocks > 0 ? h.NumBlocks : 0);
    if (h.NumBlocks > 0 && last <= b->TxtRecords && last > end) end = last;
  }
  return end;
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
  if (highest > fresh.HighestMsgNum) fresh.HighestMsgNum = highest;
  uint8_t out[MsgInfoSize];
  EncodeMsgInfo(&fresh, out);
  if (memcmp(out, image, MsgInfoSize) == 0) return 0;
  if (Result r = WriteWhole(info, out, MsgInfoSize)) return r;
  char t[300];
  snprintf(t, sizeof t,
           "repaired: msginfo.bbs counters recomputed from the index: highest %d (was %d), "
           "active %d (was %d)",
           fresh.HighestMsgNum, mi.HighestMsgNum, fresh.ActiveTotal, mi.ActiveTotal);
  Say(t);
  return 0;
}

// Entries of an export list that name no kept position are dropped.
Result TrimList(Part *list, uint64_t kept) {
  // A list longer than any list can be is left to the check to report.
  if (!list->Present || list->Held < list->Bytes) return 0;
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
  if (dropped == 0 && n == list->Bytes) return 0;
  if (Result r = WriteWhole(list, list->Data, n)) return r;
  char t[300];
  snprintf(t, sizeof t, "repaired: %s: dropped %llu entr%s past the index", list->Name,
           static_cast<unsigned long long>(dropped), dropped == 1 ? "y" : "ies");
  Say(t);
  return 0;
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
  int16_t lowestCut = 0;
  for (uint64_t p = kept; p < idx && (p + 1) * MsgIdxSize <= b->Parts[PartIdx].Held; ++p) {
    int16_t num = IdxMsgNum(b->Parts[PartIdx].Data + p * MsgIdxSize);
    if (num > 0 && (lowestCut == 0 || num < lowestCut)) lowestCut = num;
  }
  if (Result r = CutPart(&b->Parts[PartIdx], kept * MsgIdxSize, "records")) return r;
  if (Result r = CutPart(&b->Parts[PartHdr], kept * MsgHdrSize, "records")) return r;
  if (Result r = CutPart(&b->Parts[PartToIdx], kept * MsgToIdxSize, "records")) return r;
  if (Result r = CutPart(&b->Parts[PartTxt], TextEnd(b, kept) * MsgTxtSize, "text records"))
    return r;
  if (Result r = RecountInfo(b, kept, lowestCut)) return r;
  if (Result r = TrimList(&b->Parts[PartNetmail], kept)) return r;
  return TrimList(&b->Parts[PartEchomail], kept);
}

Result RepairFiles(const PathName *dir) {
  Base b;
  const uint64_t most = uint64_t{MaxIndexEntries} + 1;
  Part parts[PartCount] = {
      {"msgidx.bbs", MsgIdxSize, most * MsgIdxSize, {}, nullptr, 0, 0, false},
      {"msghdr.bbs", MsgHdrSize, most * MsgHdrSize, {}, nullptr, 0, 0, false},
      {"msgtoidx.bbs", MsgToIdxSize, most * MsgToIdxSize, {}, nullptr, 0, 0, false},
      {"msginfo.bbs", MsgInfoSize, MsgInfoSize, {}, nullptr, 0, 0, false},
      {"msgtxt.bbs", MsgTxtSize, 0, {}, nullptr, 0, 0, false},
      {"netmail.bbs", ExportValueSize, 65536, {}, nullptr, 0, 0, false},
      {"echomail.bbs", ExportValueSize, 65536, {}, nullptr, 0, 0, false},
  };
  memcpy(b.Parts, parts, sizeof parts);
  Result r = 0;
  for (int i = 0; i < PartCount && r == 0; ++i)
    r = LoadPart(dir, &b.Parts[i], i != PartTxt);
  if (r == 0 && !b.Parts[PartInfo].Present) r = DosFileNotFound;
  if (r == 0) r = CutBack(&b);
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
  JournalCheck check;
  Result r = CheckJournal(&dirs.Messages, true, true, &check);
  if (r == ResultJournalMismatch) r = 0; // the base is cut back instead
  TellJournal(check);
  if (r == 0) r = RepairFiles(&dirs.Messages);
  // A journal the base no longer fits is of no use once the base is whole
  // again; left, it would refuse every post.
  if (r == 0 && check.Outcome == JournalMismatch) {
    r = ClearJournalFile(&dirs.Messages, true);
    if (r == 0) {
      char t[300];
      snprintf(t, sizeof t,
               "repaired: emptied dropnote.jnl, whose post another program's writes have "
               "overtaken (%s holds %llu bytes, the post left it at %llu to %llu)",
               check.File, static_cast<unsigned long long>(check.Bytes),
               static_cast<unsigned long long>(check.Before),
               static_cast<unsigned long long>(check.After));
      Say(t);
    }
  }
  if (locked) UnlockMessageBase(&lock);
  if (r != 0) {
    char t[200];
    snprintf(t, sizeof t, "cannot repair the message base: error %d", HostIsStop(r) ? 203 : r.Code);
    Say(t);
    return InspectUnreadable;
  }
  return InspectBase(dir, false);
}
