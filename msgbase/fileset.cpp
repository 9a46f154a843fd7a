// The open base of a post: its five files opened (or looked at, for a dry
// run), msginfo.bbs and the index read, the record counts, and the close.
#include <cstring>

#include "msgbase/msgbase.h"

namespace {

void DropIndex(MessageBaseState *base) {
  if (base->Index.Entries) HostFree(base->Index.Entries);
  base->Index = MessageIndex{0, 0, nullptr};
}

// Loads the index from msgidx.bbs in one transfer.
Result LoadIndex(MessageBaseState *base) {
  uint64_t n;
  if (Result r = BaseRecords(&base->Files[MsgIdxFile], &n)) return Stopped(r, StopIndexLength);
  if (n > MaxIndexEntries) return Refused(ResultIndexFull);
  if (Result r = EnsureIndexCapacity(&base->Index, static_cast<int32_t>(n))) return r;
  if (n == 0) return {};
  uint64_t got;
  return HostRead(&base->Files[MsgIdxFile], base->Index.Entries, static_cast<uint32_t>(n), &got);
}

// A short msginfo.bbs, an empty one included, is no failure: what it holds
// is taken and the rest of the record stays zero.
// The image is kept as read, for a failed post to write back.
Result LoadInfo(MessageBaseState *base) {
  uint8_t *image = base->InfoImage;
  memset(image, 0, MsgInfoSize);
  uint64_t got;
  Result r = base->Files[MsgInfoFile].IsOpen ? HostRead(&base->Files[MsgInfoFile], image, 1, &got)
                                             : Result();
  if (r && !ResultIs(r, DosShortRead)) return Stopped(r, StopInfoRead);
  DecodeMsgInfo(image, &base->Info);
  return {};
}

} // namespace

void ResetMessageBase(MessageBaseState *base) {
  for (HostFile &f : base->Files)
    HostInitFile(&f);
  for (HostFile &list : base->Lists)
    HostInitFile(&list);
  base->Index = MessageIndex{0, 0, nullptr};
  base->Dir = nullptr;
  base->IsOpen = false;
  base->Sync = true;
  base->Created = false;
  base->Undo = UndoTakenBack;
  base->KnownAbsent = 0;
  HostInitFile(&base->Journal.Disk);
  BeginJournal(&base->Journal, true);
  base->Journal.Open = false;
  base->Journal.None = false;
}

Result BaseRecords(HostFile *f, uint64_t *records) {
  *records = 0;
  return f->IsOpen ? HostFileRecords(f, records) : Result();
}

namespace {

Result OpenBase(MessageBaseState *base, const PathName *dir, bool sync, bool look) {
  base->Dir = dir;
  base->Sync = sync;
  base->Created = false;
  for (int slot = 0; slot < FileSlots; ++slot) {
    HostFile *f = &base->Files[slot];
    bool absent = (base->KnownAbsent >> slot & 1) != 0;
    BaseOpenMode mode = look ? BaseLook : absent ? BaseMake : BaseOpenOrMake;
    Result r =
        OpenBaseFile(f, dir, BaseFiles[slot].Name, BaseFiles[slot].RecSize, mode, &base->Created);
    if (look && ResultIs(r, DosFileNotFound)) {
      HostInitFile(f);
      r = Result();
    }
    if (r) return r;
    // The lengths as the open saw them, with no call: the post is written
    // under the lock, so they stand until its writes.
    uint64_t bytes = 0;
    HostOpenedLength(f, &bytes);
    base->OpenedBytes[slot] = bytes;
  }
  DropIndex(base);
  if (Result r = LoadIndex(base)) return r;
  if (Result r = LoadInfo(base)) return r;
  base->IsOpen = true;
  return {};
}

} // namespace

Result OpenMessageBase(MessageBaseState *base, const PathName *dir, bool sync) {
  return OpenBase(base, dir, sync, false);
}

Result LookAtMessageBase(MessageBaseState *base, const PathName *dir) {
  return OpenBase(base, dir, false, true);
}

// Every file of the base that is open is closed, whether the base opened
// whole or a later file's open failed: the earlier files are closed too.
// The result is the first close that failed, so that a failed close is
// never hidden behind a later one that went through.
Result CloseMessageBase(MessageBaseState *base) {
  Result first;
  for (HostFile &f : base->Files) {
    if (!f.IsOpen) continue;
    Result r = HostClose(&f);
    if (!first) first = r;
  }
  for (HostFile &list : base->Lists)
    if (list.IsOpen) HostClose(&list);
  DropJournal(&base->Journal);
  DropIndex(base);
  base->IsOpen = false;
  base->KnownAbsent = 0;
  return first;
}
