#include <cstring>

#include "msgbase/msgbase.h"

const char JournalName[] = "dropnote.jnl";

namespace {

// The journal file: a mark and version, the number of entries, the entries,
// and a checksum over all of it. All numbers little-endian.
//   "DNJL" | version u16 | entries u16
//   each: name length u8 | name, 15 bytes | before u64 | after u64 |
//         saved at u64 | saved length u32 | new length u32 | saved | new
//   CRC-32 u32
constexpr uint8_t JournalMark[4] = {'D', 'N', 'J', 'L'};
constexpr uint16_t JournalVersion = 1;
constexpr uint32_t HeadBytes = 8;
constexpr uint32_t EntryHeadBytes = 16 + 8 + 8 + 8 + 4 + 4;
constexpr uint32_t MostJournalBytes =
    HeadBytes + MaxJournalEntries * (EntryHeadBytes + 2 * JournalSaved) + 4;

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}
uint64_t Get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

// CRC-32 (the polynomial of zip and PNG), a byte at a time from a table
// made at compile time: bit by bit, the journal's kilobyte took 56,000
// instructions of every post, a fifth of all a short post makes
// (callgrind); by the table 9,000.
struct CrcTable {
  uint32_t Of[256];
};

constexpr CrcTable MakeCrcTable() {
  CrcTable t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    t.Of[b] = c;
  }
  return t;
}

constexpr CrcTable Crc = MakeCrcTable();

uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i)
    crc = (crc >> 8) ^ Crc.Of[(crc ^ p[i]) & 0xFF];
  return ~crc;
}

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

uint32_t Encode(const PostJournal *j, uint8_t *out) {
  memcpy(out, JournalMark, 4);
  PutU16(out + 4, JournalVersion);
  PutU16(out + 6, static_cast<uint16_t>(j->Count));
  uint32_t at = HeadBytes;
  for (int i = 0; i < j->Count; ++i) {
    const JournalEntry &e = j->Entries[i];
    uint8_t *p = out + at;
    memset(p, 0, 16);
    size_t n = strlen(e.Name);
    p[0] = static_cast<uint8_t>(n);
    memcpy(p + 1, e.Name, n);
    Put64(p + 16, e.Before);
    Put64(p + 24, e.After);
    Put64(p + 32, e.SavedAt);
    Put32(p + 40, e.SavedLen);
    Put32(p + 44, e.NewLen);
    memcpy(p + EntryHeadBytes, e.Saved, e.SavedLen);
    memcpy(p + EntryHeadBytes + e.SavedLen, e.New, e.NewLen);
    at += EntryHeadBytes + e.SavedLen + e.NewLen;
  }
  Put32(out + at, Crc32(out, at));
  return at + 4;
}

// The files a post changes: the five of the base and the two export lists,
// in any case. A journal naming any other file (a path, "..") is no
// journal of a post: its rollback could cut a file outside the base.
bool IsBaseFileName(const char *name) {
  static const char *const Names[] = {"msgidx.bbs",   "msginfo.bbs", "msghdr.bbs",  "msgtxt.bbs",
                                      "msgtoidx.bbs", "netmail.bbs", "echomail.bbs"};
  for (const char *known : Names) {
    size_t i = 0;
    while (known[i] && (name[i] | 0x20) == known[i])
      ++i;
    if (!known[i] && !name[i]) return true;
  }
  return false;
}

// The entries of a journal's bytes; false for anything but a whole journal
// of this version whose checksum holds (one torn while it was written), and
// for one that names a file that is not the base's.
bool Decode(const uint8_t *in, uint64_t n, PostJournal *j) {
  j->Count = 0;
  if (n < HeadBytes + 4 || n > MostJournalBytes) return false;
  if (memcmp(in, JournalMark, 4) != 0 || GetU16(in + 4) != JournalVersion) return false;
  if (Get32(in + n - 4) != Crc32(in, static_cast<size_t>(n - 4))) return false;
  int count = GetU16(in + 6);
  if (count > MaxJournalEntries) return false;
  uint64_t at = HeadBytes;
  for (int i = 0; i < count; ++i) {
    if (at + EntryHeadBytes > n - 4) return false;
    const uint8_t *p = in + at;
    JournalEntry &e = j->Entries[i];
    if (p[0] == 0 || p[0] > 15) return false;
    memcpy(e.Name, p + 1, p[0]);
    e.Name[p[0]] = 0;
    if (!IsBaseFileName(e.Name)) return false;
    e.File = nullptr;
    e.Before = Get64(p + 16);
    e.After = Get64(p + 24);
    e.SavedAt = Get64(p + 32);
    e.SavedLen = Get32(p + 40);
    e.NewLen = Get32(p + 44);
    if (e.SavedLen > JournalSaved || e.NewLen > JournalSaved) return false;
    if (at + EntryHeadBytes + e.SavedLen + e.NewLen > n - 4) return false;
    memcpy(e.Saved, p + EntryHeadBytes, e.SavedLen);
    memcpy(e.New, p + EntryHeadBytes + e.SavedLen, e.NewLen);
    at += EntryHeadBytes + e.SavedLen + e.NewLen;
  }
  j->Count = count;
  return at == n - 4;
}

// The journal emptied: a journal of no bytes is no journal. It is cut
// rather than removed, so that its name stays: the next post writes it
// again without making a new directory entry, which would cost a sync of
// the directory each time.
Result ClearJournal(HostFile *disk, bool sync) {
  if (Result r = HostCutFile(disk, 0)) return r;
  if (!sync) return 0;
  return HostSyncFile(disk);
}

// Puts one file back as it was: the saved bytes written back, then the
// file cut to its length before the post.
Result UndoEntry(HostFile *f, const JournalEntry *e, bool sync) {
  uint8_t saved[JournalSaved];
  memcpy(saved, e->Saved, e->SavedLen);
  Result w = 0;
  if (e->SavedLen != 0) w = TransferBytes(f, e->SavedAt, saved, e->SavedLen, true);
  Result c = HostCutFile(f, e->Before);
  if (w != 0) return w;
  if (c != 0) return c;
  if (!sync) return 0;
  return HostSyncFile(f);
}

bool AlreadyNoted(const PostJournal *j, const HostFile *f) {
  for (int i = 0; i < j->Count; ++i)
    if (j->Entries[i].File == f) return true;
  return false;
}

} // namespace

void BeginJournal(PostJournal *j) {
  j->Count = 0;
  j->Open = true;
  j->OnDisk = false;
  HostInitFile(&j->Disk);
}

Result NoteFile(PostJournal *j, HostFile *f, uint64_t at, uint64_t before, uint64_t after,
                const uint8_t *known, const uint8_t *newImage) {
  if (!j->Open || j->Count == MaxJournalEntries || AlreadyNoted(j, f)) return 0;
  JournalEntry *e = &j->Entries[j->Count];
  e->File = f;
  memcpy(e->Name, f->Name, sizeof e->Name);
  e->Before = before;
  e->After = after > before ? after : before;
  e->SavedAt = at;
  uint64_t over = at < before ? before - at : 0;
  e->SavedLen = static_cast<uint32_t>(over < JournalSaved ? over : JournalSaved);
  e->NewLen = newImage ? JournalSaved : 0;
  if (newImage) memcpy(e->New, newImage, JournalSaved);
  if (e->SavedLen > 0) {
    if (known) {
      memcpy(e->Saved, known, e->SavedLen);
    } else if (Result r = TransferBytes(f, at, e->Saved, e->SavedLen, false)) {
      return r;
    }
  }
  ++j->Count;
  return 0;
}

Result WriteJournal(PostJournal *j, const PathName *dir, bool sync, bool newDir) {
  PathName path;
  if (JoinPath(dir, JournalName, &path) != 0) return 0;
  bool created = false;
  Result r = HostOpenFile(&j->Disk, path.Ch, 1, HostReadWrite);
  if (r == DosFileNotFound) {
    r = HostCreateFile(&j->Disk, path.Ch, 1);
    created = r == 0;
  }
  // A directory the poster may not create the journal in: the post is
  // taken back in memory only, as it is where the journal is off.
  if (r != 0) return 0;
  uint64_t was = 0;
  bool known = HostOpenedLength(&j->Disk, &was);
  uint8_t image[MostJournalBytes];
  uint32_t n = Encode(j, image);
  r = TransferBytes(&j->Disk, 0, image, n, true);
  // An empty journal (as every post but a crashed one leaves it) needs no
  // cut behind what was written.
  if (r == 0 && (!known || was > n)) r = HostCutFile(&j->Disk, n);
  if (r == 0 && sync) r = HostSyncFile(&j->Disk);
  // One sync of the directory keeps the names of every file the post made,
  // the journal's and those made before it (the base's, an export list).
  if (r == 0 && sync && (created || newDir)) r = HostSyncDirectory(path.Ch);
  if (r != 0) {
    // Nothing of the base is written yet: the journal is of no use.
    ClearJournal(&j->Disk, false);
    HostClose(&j->Disk);
    return r;
  }
  j->OnDisk = true;
  return 0;
}

Result CommitJournal(PostJournal *j, bool sync) {
  Result r = 0;
  for (int i = 0; i < j->Count && r == 0 && sync; ++i)
    r = HostSyncFile(j->Entries[i].File);
  if (r == 0 && j->OnDisk) r = ClearJournal(&j->Disk, sync);
  if (r != 0) return r;
  if (j->Disk.IsOpen) HostClose(&j->Disk);
  j->Open = false;
  j->Count = 0;
  return 0;
}

// A journal whose undo failed stays on disk, whole: the next post, or the
// repair, takes the post back from it.
bool UndoJournal(PostJournal *j, bool sync) {
  bool ok = true;
  for (int i = j->Count; i-- > 0;) {
    HostFile *f = j->Entries[i].File;
    ok = f && f->IsOpen && UndoEntry(f, &j->Entries[i], sync) == 0 && ok;
  }
  if (ok && j->OnDisk) ok = ClearJournal(&j->Disk, sync) == 0;
  if (j->Disk.IsOpen) HostClose(&j->Disk);
  j->Open = false;
  j->Count = 0;
  return ok;
}

void DropJournal(PostJournal *j) {
  if (j->Disk.IsOpen) HostClose(&j->Disk);
  j->Open = false;
  j->Count = 0;
}

bool JournalOpen(const PostJournal *j) {
  return j->Open;
}

namespace {

// Whether the base stands where the journal's post may have left it: each
// file between its lengths before and after the post, msginfo.bbs holding
// its old or its new image. Anything else was written since by another
// program, and the post is not taken back over it.
Result MatchesJournal(const PathName *dir, PostJournal *j, HostFile files[], HostAccess access,
                      JournalCheck *check) {
  for (int i = 0; i < j->Count; ++i) {
    JournalEntry &e = j->Entries[i];
    HostFile *f = &files[i];
    PathName path;
    Result r = JoinPath(dir, e.Name, &path);
    if (r == 0) r = HostOpenFile(f, path.Ch, 1, access);
    if (r == DosFileNotFound && e.Before == 0) continue; // made by the post, gone since
    if (r != 0) return r;
    e.File = f;
    uint64_t bytes;
    if (Result b = HostFileBytes(f, &bytes)) return b;
    bool fits = bytes >= e.Before && bytes <= e.After;
    if (fits && e.NewLen > 0) {
      uint8_t now[JournalSaved];
      uint64_t there = bytes > e.SavedAt ? bytes - e.SavedAt : 0;
      uint32_t n = there < JournalSaved ? static_cast<uint32_t>(there) : JournalSaved;
      if (Result t = TransferBytes(f, e.SavedAt, now, n, false)) return t;
      bool old = bytes == e.Before && n == e.SavedLen && memcmp(now, e.Saved, n) == 0;
      bool fresh = n == e.NewLen && memcmp(now, e.New, n) == 0;
      fits = old || fresh;
    }
    if (!fits) {
      memcpy(check->File, e.Name, sizeof check->File);
      check->Bytes = bytes;
      check->Before = e.Before;
      check->After = e.After;
      return ResultJournalMismatch;
    }
  }
  return 0;
}

Result RollBack(PostJournal *j, bool sync) {
  for (int i = j->Count; i-- > 0;)
    if (j->Entries[i].File)
      if (Result r = UndoEntry(j->Entries[i].File, &j->Entries[i], sync)) return r;
  return 0;
}

Result ReadJournalFile(HostFile *disk, uint8_t *image, uint64_t *bytes) {
  if (Result r = HostFileBytes(disk, bytes)) return r;
  if (*bytes == 0 || *bytes > MostJournalBytes) return 0;
  uint64_t got;
  return HostRead(disk, image, static_cast<uint32_t>(*bytes), &got);
}

// A journal that holds something: its bytes read, checked and, where it
// fits the base, rolled back.
[[gnu::noinline]] Result CheckFullJournal(const PathName *dir, HostFile *disk, bool sync,
                                          bool rollBack, JournalCheck *check) {
  uint8_t image[MostJournalBytes];
  uint64_t bytes;
  if (Result r = ReadJournalFile(disk, image, &bytes)) return r;
  if (bytes == 0) return 0;
  PostJournal j;
  if (!Decode(image, bytes, &j)) {
    // Torn while it was written, before any write of the base.
    check->Outcome = JournalTorn;
    if (!rollBack) return 0;
    return ClearJournal(disk, sync);
  }
  check->Outcome = JournalHot;
  check->Entries = j.Count;
  HostFile files[MaxJournalEntries];
  for (HostFile &f : files)
    HostInitFile(&f);
  Result r = MatchesJournal(dir, &j, files, rollBack ? HostReadWrite : HostReadRecords, check);
  if (r == ResultJournalMismatch) check->Outcome = JournalMismatch;
  if (r == 0 && rollBack) {
    r = RollBack(&j, sync);
    if (r == 0) r = ClearJournal(disk, sync);
    if (r == 0) check->Outcome = JournalRolledBack;
  }
  for (HostFile &f : files)
    if (f.IsOpen) HostClose(&f);
  return r;
}

// The journal between posts is empty: that is told from its length alone,
// without the room a journal's bytes and files take.
Result CheckOpenedJournal(const PathName *dir, HostFile *disk, bool sync, bool rollBack,
                          JournalCheck *check) {
  uint64_t bytes = 0;
  if (!HostOpenedLength(disk, &bytes) || bytes > 0)
    return CheckFullJournal(dir, disk, sync, rollBack, check);
  return 0;
}

} // namespace

Result CheckJournal(const PathName *dir, bool sync, bool rollBack, JournalCheck *check) {
  *check = JournalCheck{};
  check->Outcome = JournalNone;
  PathName path;
  if (JoinPath(dir, JournalName, &path) != 0) return 0;
  HostFile disk;
  // A journal that cannot be opened (none, or no base directory) is none:
  // the open of the base that follows tells of the directory. A look that
  // rolls nothing back reads it only.
  if (HostOpenFile(&disk, path.Ch, 1, rollBack ? HostReadWrite : HostReadRecords) != 0) return 0;
  check->Present = true;
  Result r = CheckOpenedJournal(dir, &disk, sync, rollBack, check);
  Result c = HostClose(&disk);
  return r != 0 ? r : c;
}

Result ClearJournalFile(const PathName *dir, bool sync) {
  PathName path;
  if (JoinPath(dir, JournalName, &path) != 0) return 0;
  HostFile disk;
  if (HostOpenFile(&disk, path.Ch, 1, HostReadWrite) != 0) return 0;
  Result r = ClearJournal(&disk, sync);
  Result c = HostClose(&disk);
  return r != 0 ? r : c;
}
