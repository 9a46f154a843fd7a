#include <cstring>

#include "msgbase/msgbase.h"

MessageBaseState MessageBase;

namespace {

struct SlotInfo {
  const char *Name;
  uint32_t RecSize;
};
const SlotInfo Slots[FileSlots] = {
    {"msgidx.bbs", MsgIdxSize}, {"msginfo.bbs", MsgInfoSize},   {"msghdr.bbs", MsgHdrSize},
    {"msgtxt.bbs", MsgTxtSize}, {"msgtoidx.bbs", MsgToIdxSize},
};

void DropIndex() {
  if (MessageBase.Index.Entries) HostFree(MessageBase.Index.Entries);
  MessageBase.Index = MessageIndex{0, 0, nullptr};
}

// Loads the index from msgidx.bbs in one transfer.
Result LoadIndex() {
  uint64_t n;
  if (Result r = HostFileRecords(&MessageBase.Files[MsgIdxFile], &n))
    return HostStop(r, StopIndexLength);
  if (n > MaxIndexEntries) return ResultIndexFull;
  if (Result r = EnsureIndexCapacity(static_cast<int32_t>(n))) return r;
  if (n == 0) return 0;
  uint64_t got;
  return HostRead(&MessageBase.Files[MsgIdxFile], MessageBase.Index.Entries,
                  static_cast<uint32_t>(n), &got);
}

// A short msginfo.bbs, an empty one included, is no failure: what it holds
// is taken and the rest of the record stays zero.
// The image is kept as read, for a failed post to write back.
Result LoadInfo() {
  uint8_t *image = MessageBase.InfoImage;
  memset(image, 0, MsgInfoSize);
  uint64_t got;
  Result r = HostRead(&MessageBase.Files[MsgInfoFile], image, 1, &got);
  if (r != 0 && r != DosShortRead) return HostStop(r, StopInfoRead);
  DecodeMsgInfo(image, &MessageBase.Info);
  return 0;
}

} // namespace

void ResetMessageBase() {
  for (HostFile &f : MessageBase.Files)
    HostInitFile(&f);
  HostInitFile(&MessageBase.List);
  MessageBase.Index = MessageIndex{0, 0, nullptr};
  MessageBase.IsOpen = false;
  MessageBase.Sync = true;
  BeginJournal(&MessageBase.Journal);
  MessageBase.Journal.Open = false;
}

Result MsgBaseStartup() {
  ResetMessageBase();
  return HostAddExitHandler(CloseOnExit);
}

// A post stopped part-way (a run-time stop among its writes) is taken back
// before its files are closed.
void CloseOnExit() {
  if (JournalOpen(&MessageBase.Journal)) UndoJournal(&MessageBase.Journal, MessageBase.Sync);
  if (MessageBase.List.IsOpen) HostClose(&MessageBase.List);
  if (MessageBase.IsOpen) CloseMessageBase();
}

Result OpenMessageBase(const PathName *dir, bool sync) {
  MessageBase.Dir = *dir;
  MessageBase.Sync = sync;
  MessageBase.Created = false;
  for (int slot = 0; slot < FileSlots; ++slot) {
    HostFile *f = &MessageBase.Files[slot];
    Result r = OpenBaseFile(f, dir, Slots[slot].Name, Slots[slot].RecSize, true,
                            &MessageBase.Created);
    if (r != 0) return r;
    // The lengths as the open saw them, with no call: the post is written
    // under the lock, so they stand until its writes.
    uint64_t bytes = 0;
    HostOpenedLength(f, &bytes);
    MessageBase.OpenedBytes[slot] = bytes;
  }
  DropIndex();
  if (Result r = LoadIndex()) return r;
  if (Result r = LoadInfo()) return r;
  MessageBase.IsOpen = true;
  return 0;
}

Result CloseMessageBase() {
  Result r = 0;
  for (HostFile &f : MessageBase.Files)
    r = HostClose(&f);
  DropIndex();
  MessageBase.IsOpen = false;
  return r;
}
