#include <cstring>

#include "msgbase/msgbase.h"

namespace {

// The most one file's first write of a post overwrites of what it held:
// msginfo.bbs whole; any other file only the piece of a record at its end,
// which its new record starts over.
constexpr uint32_t MaxSaved = MsgInfoSize;

struct JournalEntry {
  HostFile *File;
  const char *Name; // to open the file again, where it may have been closed
  uint64_t Length;  // bytes before the post
  uint64_t SavedAt;
  uint32_t SavedLen;
  uint8_t Saved[MaxSaved];
};

// A post writes six files at most: the five of the base and one export list.
constexpr int MaxEntries = FileSlots + 1;
struct Journal {
  JournalEntry Entries[MaxEntries];
  int Count;
  bool Open;
};
Journal Post = {};

// The journal's positions and lengths are bytes, whatever the file's
// record size: a transfer of n bytes at byte at.
Result TransferBytes(HostFile *f, uint64_t at, void *bytes, uint32_t n, bool write) {
  uint32_t recSize = f->RecSize;
  f->RecSize = 1;
  uint64_t got;
  Result r = HostSeek(f, at);
  if (r == 0) r = write ? HostWrite(f, bytes, n) : HostRead(f, bytes, n, &got);
  f->RecSize = recSize;
  return r;
}

// Puts one file back as it was; a file that has been closed since is
// opened again by its name.
bool UndoEntry(JournalEntry *e) {
  HostFile again;
  HostFile *f = e->File;
  if (!f->IsOpen) {
    if (!e->Name || OpenBaseFile(&again, &MessageBase.Dir, e->Name, 1, false) != 0) return false;
    f = &again;
  }
  bool ok = e->SavedLen == 0 || TransferBytes(f, e->SavedAt, e->Saved, e->SavedLen, true) == 0;
  ok = HostCutFile(f, e->Length) == 0 && ok;
  if (f == &again) HostClose(&again);
  return ok;
}

} // namespace

void BeginJournal() {
  Post.Count = 0;
  Post.Open = true;
}

Result NoteFile(HostFile *f, uint64_t at, uint64_t length, const uint8_t *known, const char *name) {
  if (!Post.Open || Post.Count == MaxEntries) return 0;
  JournalEntry *e = &Post.Entries[Post.Count];
  e->File = f;
  e->Name = name;
  e->Length = length;
  e->SavedAt = at;
  uint64_t over = at < length ? length - at : 0;
  e->SavedLen = static_cast<uint32_t>(over < MaxSaved ? over : MaxSaved);
  if (e->SavedLen > 0) {
    if (known) {
      memcpy(e->Saved, known, e->SavedLen);
    } else if (Result r = TransferBytes(f, at, e->Saved, e->SavedLen, false)) {
      return r;
    }
  }
  ++Post.Count;
  return 0;
}

void CommitJournal() {
  Post.Open = false;
  Post.Count = 0;
}

bool UndoJournal() {
  bool ok = true;
  while (Post.Count > 0)
    ok = UndoEntry(&Post.Entries[--Post.Count]) && ok;
  Post.Open = false;
  return ok;
}

bool JournalOpen() {
  return Post.Open;
}
