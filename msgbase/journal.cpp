// The post journal: what a post changes, on disk before the base is
// written, and the recovery of a post that a crash stopped, which trusts
// what the base holds only where it proves to be the post's own.
#include <cstring>

#include "msgbase/msgbase.h"

const char *const JournalName = BaseFiles[FileJournal].Name;
const char JournalAsideName[] = "dropnote.jnl.bad";

namespace {

// The journal file: a mark and version, the number of entries, the entries,
// and a checksum over all of it. All numbers little-endian.
//   "DNJL" | version u16 | entries u16
//   each: name length u8 | name, 15 bytes | before u64 | after u64 |
//         saved at u64 | saved length u32 | new length u32 | saved | new
//   CRC-32 u32
// Version 2 holds the post's own records in "new"; a journal of another
// version is none of this program's.
constexpr uint8_t JournalMark[4] = {'D', 'N', 'J', 'L'};
constexpr uint16_t JournalVersion = 2;
constexpr uint32_t HeadBytes = 8;
constexpr uint32_t EntryHeadBytes = 16 + 8 + 8 + 8 + 4 + 4;
constexpr uint32_t MostJournalBytes =
    HeadBytes + MaxJournalEntries * (EntryHeadBytes + JournalSaved + JournalNewBytes) + 4;

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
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

} // namespace

uint32_t JournalChecksum(const uint8_t *p, size_t n, uint32_t running) {
  uint32_t crc = ~running;
  for (size_t i = 0; i < n; ++i)
    crc = (crc >> 8) ^ Crc.Of[(crc ^ p[i]) & 0xFF];
  return ~crc;
}

namespace {

uint32_t Crc32(const uint8_t *p, size_t n) {
  return JournalChecksum(p, n);
}

// The journal's positions and lengths are bytes, whatever the file's
// record size: a transfer of n bytes at byte at.
Result TransferBytes(HostFile *f, uint64_t at, void *bytes, uint32_t n, bool write,
                     uint64_t *got = nullptr) {
  uint32_t recSize = f->RecSize;
  f->RecSize = 1;
  uint64_t moved = 0;
  Result r = HostSeek(f, at);
  if (!r) r = write ? HostWrite(f, bytes, n) : HostRead(f, bytes, n, &moved);
  f->RecSize = recSize;
  if (got) *got = moved;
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

// ---- what a journal of a post may hold ----

// The files a post changes, in any case: the five of the base and the two
// export lists. msginfo.bbs is one record, rewritten whole; the others are
// appended to. A journal of a post names no other file.
struct JournalledFile {
  int Id; // of BaseFiles
  uint32_t RecSize;
  uint64_t MostAppended; // the most one run appends to it
};

bool JournalledAs(const char *name, JournalledFile *k) {
  for (int id = 0; id < FileJournal; ++id) {
    const char *known = BaseFiles[id].Name;
    size_t i = 0;
    while (known[i] && (name[i] | 0x20) == known[i])
      ++i;
    if (known[i] || name[i]) continue;
    uint64_t records = id == FileMsgTxt ? uint64_t{MaxTextBlocks} : 1;
    k->Id = id;
    k->RecSize = BaseFiles[id].RecSize;
    k->MostAppended =
        id == FileMsgInfo ? MsgInfoSize : uint64_t{MaxRunMessages} * records * k->RecSize;
    return true;
  }
  return false;
}

bool IsInfo(const JournalledFile *k) {
  return k->Id == FileMsgInfo;
}
bool IsText(const JournalledFile *k) {
  return k->Id == FileMsgTxt;
}

// No file is longer than this, whatever a journal says: the bound keeps
// the sums below from wrapping.
constexpr uint64_t MostFileBytes = uint64_t{1} << 40;

// Whether an entry holds what a post of this program writes to its file:
// msginfo.bbs its whole old image and its new one; any other file only
// what it appends, and its own records in full (the text's blocks aside).
// A journal naming another file (a path, ".."), or lengths no post makes,
// is no journal of a post: rolled back, it could cut or write anything.
bool WithinBounds(const JournalEntry &e, const JournalledFile *k) {
  if (e.Before > MostFileBytes || e.After < e.Before) return false;
  if (e.After - e.Before > k->MostAppended) return false;
  if (IsInfo(k))
    return e.SavedAt == 0 && e.SavedLen == (e.Before < JournalSaved ? e.Before : JournalSaved) &&
           e.NewLen == MsgInfoSize && e.After == (e.Before > MsgInfoSize ? e.Before : MsgInfoSize);
  if (e.SavedLen != 0 && e.SavedAt + e.SavedLen != e.Before) return false;
  if (IsText(k)) return e.NewLen == 0;
  return e.NewLen == e.After - e.Before && e.NewLen > 0;
}

enum DecodeOutcome { DecodedWhole, DecodedTorn, DecodedForeign };

// The entries of a journal's bytes. Torn: not a whole journal (its
// checksum fails: a crash while it was written). Foreign: its checksum
// holds but it is not a journal of a post of this version.
DecodeOutcome Decode(const uint8_t *in, uint64_t n, PostJournal *j) {
  j->Count = 0;
  if (n < HeadBytes + 4 || n > MostJournalBytes) return DecodedTorn;
  if (Get32(in + n - 4) != Crc32(in, static_cast<size_t>(n - 4))) return DecodedTorn;
  if (memcmp(in, JournalMark, 4) != 0 || GetU16(in + 4) != JournalVersion) return DecodedForeign;
  int count = GetU16(in + 6);
  if (count > MaxJournalEntries) return DecodedForeign;
  uint64_t at = HeadBytes;
  for (int i = 0; i < count; ++i) {
    if (at + EntryHeadBytes > n - 4) return DecodedForeign;
    const uint8_t *p = in + at;
    JournalEntry &e = j->Entries[i];
    if (p[0] == 0 || p[0] > 15) return DecodedForeign;
    memcpy(e.Name, p + 1, p[0]);
    e.Name[p[0]] = 0;
    JournalledFile known{};
    const JournalledFile *k = &known;
    if (!JournalledAs(e.Name, &known)) return DecodedForeign;
    for (int earlier = 0; earlier < i; ++earlier) {
      JournalledFile other{};
      JournalledAs(j->Entries[earlier].Name, &other);
      if (other.Id == known.Id) return DecodedForeign;
    }
    e.File = nullptr;
    e.Before = Get64(p + 16);
    e.After = Get64(p + 24);
    e.SavedAt = Get64(p + 32);
    e.SavedLen = Get32(p + 40);
    e.NewLen = Get32(p + 44);
    if (e.SavedLen > JournalSaved || e.NewLen > JournalNewBytes) return DecodedForeign;
    if (at + EntryHeadBytes + e.SavedLen + e.NewLen > n - 4) return DecodedForeign;
    memcpy(e.Saved, p + EntryHeadBytes, e.SavedLen);
    memcpy(e.New, p + EntryHeadBytes + e.SavedLen, e.NewLen);
    if (!WithinBounds(e, k)) return DecodedForeign;
    at += EntryHeadBytes + e.SavedLen + e.NewLen;
  }
  j->Count = count;
  return at == n - 4 ? DecodedWhole : DecodedForeign;
}

// ---- the journal file ----

// The journal emptied: a journal of no bytes is no journal. It is cut
// rather than removed, so that its name stays: the next post writes it
// again without making a new directory entry, which would cost a sync of
// the directory each time.
Result ClearJournal(HostFile *disk, bool sync) {
  if (Result r = HostCutFile(disk, 0)) return r;
  if (!sync) return {};
  return HostSyncFile(disk);
}

// The journal's bytes written over what the file held, synced.
Result PutJournal(PostJournal *j) {
  static_assert(MostJournalBytes < 20000, "the journal's image lives on the stack");
  uint8_t image[MostJournalBytes];
  uint32_t n = Encode(j, image);
  uint64_t was = 0;
  bool known = HostOpenedLength(&j->Disk, &was);
  Result r = TransferBytes(&j->Disk, 0, image, n, true);
  // An empty journal (as every post but a crashed one leaves it) needs no
  // cut behind what was written.
  if (!r && (!known || was > n)) r = HostCutFile(&j->Disk, n);
  if (!r && j->Sync) r = HostSyncFile(&j->Disk);
  return r;
}

// Puts one file back as it was: the saved bytes written back, then the
// file cut to its length before the post.
Result UndoEntry(HostFile *f, const JournalEntry *e, bool sync) {
  uint8_t saved[JournalSaved];
  memcpy(saved, e->Saved, e->SavedLen);
  Result w;
  if (e->SavedLen != 0) w = TransferBytes(f, e->SavedAt, saved, e->SavedLen, true);
  Result c = HostCutFile(f, e->Before);
  if (w) return w;
  if (c) return c;
  if (!sync) return {};
  return HostSyncFile(f);
}

// The one way back, for a post that failed part-way and for the next
// post's recovery alike: every file the journal holds is put back, latest
// first, each one even where one before it failed (a file put back is put
// back whole, and can be put back again by the next try), and the first
// failure is the result. An entry without a file has nothing left to take
// back (a file the post made, gone since it was stopped).
Result PutBack(PostJournal *j) {
  Result first;
  for (int i = j->Count; i-- > 0;) {
    JournalEntry *e = &j->Entries[i];
    if (!e->File) continue;
    Result r = UndoEntry(e->File, e, j->Sync);
    if (r && !first) first = r;
  }
  return first;
}

JournalEntry *NotedEntry(PostJournal *j, const HostFile *f) {
  for (int i = 0; i < j->Count; ++i)
    if (j->Entries[i].File == f) return &j->Entries[i];
  return nullptr;
}

void CloseJournalFile(PostJournal *j) {
  if (j->Disk.IsOpen) HostClose(&j->Disk);
}

} // namespace

void BeginJournal(PostJournal *j, bool sync) {
  j->Count = 0;
  j->Open = true;
  j->Sync = sync;
  j->OnDisk = false;
}

Result NoteFile(PostJournal *j, HostFile *f, uint64_t at, uint64_t before, uint64_t after,
                const uint8_t *known, const uint8_t *own, uint32_t len, bool image) {
  if (!j->Open) return {};
  if (JournalEntry *e = NotedEntry(j, f)) {
    // A later message of the same run: the file grows on.
    if (after > e->After) e->After = after;
    if (image && own) {
      memcpy(e->New, own, len);
      e->NewLen = len;
    } else if (own && e->NewLen + len <= JournalNewBytes) {
      memcpy(e->New + e->NewLen, own, len);
      e->NewLen += len;
    }
    return {};
  }
  if (j->Count == MaxJournalEntries) return {};
  JournalEntry *e = &j->Entries[j->Count];
  e->File = f;
  memcpy(e->Name, f->Name, sizeof e->Name);
  e->Before = before;
  e->After = after > before ? after : before;
  e->SavedAt = at;
  uint64_t over = at < before ? before - at : 0;
  e->SavedLen = static_cast<uint32_t>(over < JournalSaved ? over : JournalSaved);
  // Only what is appended is the post's own past the old length; bytes it
  // overwrites below it (a record cut short before) are saved instead. An
  // image is kept whole.
  uint32_t skip = image ? 0 : static_cast<uint32_t>(over < len ? over : len);
  e->NewLen = own ? len - skip : 0;
  if (own) memcpy(e->New, own + skip, e->NewLen);
  if (e->SavedLen > 0) {
    if (known) {
      memcpy(e->Saved, known, e->SavedLen);
    } else if (Result r = TransferBytes(f, at, e->Saved, e->SavedLen, false)) {
      return r;
    }
  }
  ++j->Count;
  return {};
}

Result WriteJournal(PostJournal *j, const PathName *dir, bool newDir, const HostFile *like) {
  if (j->None) return {};
  PathName path;
  if (JoinPath(dir, JournalName, &path)) return {};
  bool created = false;
  if (!j->Disk.IsOpen) {
    // The look for a crashed post found none: it is made now, as the name
    // itself, never through a link that appeared since.
    Result r = HostCreateNoLink(&j->Disk, path.Ch, 1);
    // A directory the poster may not create the journal in: the post is
    // taken back in memory only, as it is where the journal is off.
    if (r) return {};
    HostOwnFile(&j->Disk);
    if (!j->Disk.Regular || j->Disk.Links != 1) {
      HostClose(&j->Disk);
      return Refused(ResultJournalForeign);
    }
    created = true;
    HostShareAs(&j->Disk, like);
  }
  Result r = PutJournal(j);
  // One sync of the directory keeps the names of every file the post made,
  // the journal's and those made before it (the base's, an export list).
  if (!r && j->Sync && (created || newDir)) r = HostSyncDirectory(path.Ch);
  if (r) {
    // Nothing of the base is written yet: the journal is of no use.
    ClearJournal(&j->Disk, false);
    return r;
  }
  j->OnDisk = true;
  return {};
}

Result CommitJournal(PostJournal *j) {
  Result r;
  for (int i = 0; i < j->Count && !r && j->Sync; ++i)
    r = HostSyncFile(j->Entries[i].File);
  if (!r && j->OnDisk) r = ClearJournal(&j->Disk, j->Sync);
  if (r) return r;
  CloseJournalFile(j);
  j->Open = false;
  j->Count = 0;
  return {};
}

// The journal is made hot again before anything is put back, so that a
// crash part-way still rolls back; every file put back is synced, and
// only then is the journal emptied. What cannot be proven put back is
// left in the journal on disk where it could be written there, and is
// not known where not.
UndoOutcome UndoJournal(PostJournal *j) {
  bool hot = j->OnDisk && j->Disk.IsOpen && !PutJournal(j);
  bool ok = !PutBack(j);
  UndoOutcome outcome;
  if (ok)
    outcome = hot && ClearJournal(&j->Disk, j->Sync) ? UndoLeftInJournal : UndoTakenBack;
  else
    outcome = hot ? UndoLeftInJournal : UndoNotKnown;
  CloseJournalFile(j);
  j->Open = false;
  j->Count = 0;
  return outcome;
}

void DropJournal(PostJournal *j) {
  CloseJournalFile(j);
  j->Open = false;
  j->Count = 0;
}

namespace {

void Overtaken(JournalCheck *check, const JournalEntry &e, uint64_t bytes, bool missing) {
  memcpy(check->File, e.Name, sizeof check->File);
  check->Bytes = bytes;
  check->Before = e.Before;
  check->After = e.After;
  check->Missing = missing;
}

// Whether the bytes of f from e.Before to its length are the post's own,
// each of them, or zero (where a power cut lost a write).
Result OwnOrZero(HostFile *f, const JournalEntry &e, uint64_t bytes, bool *own) {
  uint8_t now[JournalNewBytes];
  uint32_t n = static_cast<uint32_t>(bytes - e.Before);
  *own = n <= e.NewLen;
  if (!*own || n == 0) return {};
  if (Result r = TransferBytes(f, e.Before, now, n, false)) return r;
  for (uint32_t i = 0; i < n && *own; ++i)
    *own = now[i] == e.New[i] || now[i] == 0;
  return {};
}

// Whether msginfo.bbs holds its old image or the post's new one.
Result OldOrNewInfo(HostFile *f, const JournalEntry &e, uint64_t bytes, bool *fits) {
  uint8_t now[JournalSaved];
  uint64_t there = bytes > e.SavedAt ? bytes - e.SavedAt : 0;
  uint32_t n = there < JournalSaved ? static_cast<uint32_t>(there) : JournalSaved;
  if (Result r = TransferBytes(f, e.SavedAt, now, n, false)) return r;
  bool old = bytes == e.Before && n == e.SavedLen && memcmp(now, e.Saved, n) == 0;
  bool fresh = n == e.NewLen && memcmp(now, e.New, n) == 0;
  *fits = old || fresh;
  return {};
}

// Whether a header other than the post's own names a text block past the
// old length of msgtxt.bbs: a message another program wrote (or moved its
// text to) since the crash, whose text a cut would take. Read in pieces,
// once, in a recovery only.
Result OthersTextPast(HostFile *hdrs, const JournalEntry &hdrEntry, uint64_t textBefore,
                      bool *others) {
  *others = false;
  uint64_t bytes;
  if (Result r = HostFileBytes(hdrs, &bytes)) return r;
  uint64_t firstBlock = textBefore / MsgTxtSize;
  constexpr uint32_t Piece = 64;
  uint8_t buf[Piece * MsgHdrSize];
  for (uint64_t at = 0; at + MsgHdrSize <= bytes && !*others;) {
    uint64_t left = (bytes - at) / MsgHdrSize;
    uint32_t n = static_cast<uint32_t>(left < Piece ? left : Piece);
    if (Result r = TransferBytes(hdrs, at, buf, n * MsgHdrSize, false)) return r;
    for (uint32_t i = 0; i < n && !*others; ++i) {
      const uint8_t *h = buf + i * MsgHdrSize;
      uint64_t pos = at + i * MsgHdrSize;
      bool ownHeader = pos >= hdrEntry.Before &&
                       pos + MsgHdrSize <= hdrEntry.Before + hdrEntry.NewLen &&
                       memcmp(h, hdrEntry.New + (pos - hdrEntry.Before), MsgHdrSize) == 0;
      int16_t blocks = GetI16(h + 10);
      uint64_t end = uint64_t{GetU16(h + 8)} + static_cast<uint64_t>(blocks > 0 ? blocks : 0);
      *others = !ownHeader && blocks > 0 && end > firstBlock;
    }
    at += uint64_t{n} * MsgHdrSize;
  }
  return {};
}

// Whether the base stands where the journal's post may have left it and
// nobody else has written since: every byte past the old length of each
// file the post appends to its own or zero, each file no longer than the
// post made it, msginfo.bbs its old or its new image, an export list still
// there, and no other header naming a text block past msgtxt.bbs's old
// length. Anything else is overtaken, and the post is not taken back over
// it.
Result MatchesJournal(const PathName *dir, PostJournal *j, HostFile files[], HostAccess access,
                      JournalCheck *check) {
  const JournalEntry *text = nullptr;
  HostFile *hdrs = nullptr;
  const JournalEntry *hdrEntry = nullptr;
  for (int i = 0; i < j->Count; ++i) {
    JournalEntry &e = j->Entries[i];
    JournalledFile known{};
    JournalledAs(e.Name, &known);
    const JournalledFile *k = &known;
    HostFile *f = &files[i];
    PathName path;
    Result r = JoinPath(dir, e.Name, &path);
    if (!r) r = HostOpenFile(f, path.Ch, 1, access);
    if (ResultIs(r, DosFileNotFound) && e.Before != 0) {
      // A tosser deletes an export list after a scan: what the post listed
      // there may have gone out.
      Overtaken(check, e, 0, true);
      return Refused(ResultJournalMismatch);
    }
    // Made by the post, and gone since (a power cut took its name, or a
    // tosser's scan): nothing of it to take back.
    if (ResultIs(r, DosFileNotFound)) continue;
    if (r) return r;
    e.File = f;
    uint64_t bytes;
    if (Result b = HostFileBytes(f, &bytes)) return b;
    bool fits = bytes >= e.Before && bytes <= e.After;
    if (fits && IsInfo(k)) {
      if (Result t = OldOrNewInfo(f, e, bytes, &fits)) return t;
    } else if (fits && !IsText(k)) {
      if (Result t = OwnOrZero(f, e, bytes, &fits)) return t;
    }
    if (!fits) {
      Overtaken(check, e, bytes, false);
      return Refused(ResultJournalMismatch);
    }
    if (IsText(k)) text = &e;
    if (k->Id == FileMsgHdr) {
      hdrs = f;
      hdrEntry = &e;
    }
  }
  if (text && text->After > text->Before && hdrs) {
    bool others;
    if (Result r = OthersTextPast(hdrs, *hdrEntry, text->Before, &others)) return r;
    if (others) {
      Overtaken(check, *hdrEntry, hdrEntry->Before, false);
      memcpy(check->File, text->Name, sizeof check->File);
      check->Before = text->Before;
      check->After = text->After;
      return Refused(ResultJournalMismatch);
    }
  }
  return {};
}

Result ReadJournalFile(HostFile *disk, uint8_t *image, uint64_t *bytes) {
  if (Result r = HostFileBytes(disk, bytes)) return r;
  if (*bytes == 0 || *bytes > MostJournalBytes) return {};
  uint64_t got;
  return HostRead(disk, image, static_cast<uint32_t>(*bytes), &got);
}

Result Foreign(JournalCheck *check, const char *why, const Result &failure = Result()) {
  check->Outcome = JournalForeign;
  check->Why = why;
  check->Failure = failure;
  return Refused(ResultJournalForeign);
}

// A journal that holds something: its bytes read, checked and, where the
// base proves it the post's alone, rolled back.
[[gnu::noinline]] Result CheckFullJournal(const PathName *dir, PostJournal *j, bool rollBack,
                                          JournalCheck *check) {
  uint8_t image[MostJournalBytes];
  uint64_t bytes;
  if (Result r = ReadJournalFile(&j->Disk, image, &bytes)) return r;
  if (bytes == 0) return {};
  PostJournal local;
  PostJournal *found = check->Post ? check->Post : &local;
  switch (Decode(image, bytes, found)) {
  case DecodedTorn:
    // Torn while it was written, before any write of the base.
    check->Outcome = JournalTorn;
    if (!rollBack) return {};
    return ClearJournal(&j->Disk, j->Sync);
  case DecodedForeign:
    return Foreign(check, "it holds no journal of a post of this program");
  case DecodedWhole:
    break;
  }
  found->Sync = j->Sync;
  check->Outcome = JournalHot;
  check->Entries = found->Count;
  HostFile files[MaxJournalEntries];
  for (HostFile &f : files)
    HostInitFile(&f);
  Result r = MatchesJournal(dir, found, files, rollBack ? HostReadWrite : HostReadRecords, check);
  if (ResultIs(r, ResultJournalMismatch)) check->Outcome = JournalMismatch;
  if (!r && rollBack) {
    r = PutBack(found);
    if (!r) r = ClearJournal(&j->Disk, j->Sync);
    if (!r) check->Outcome = JournalRolledBack;
  }
  for (HostFile &f : files)
    if (f.IsOpen) HostClose(&f);
  for (int i = 0; i < found->Count; ++i)
    found->Entries[i].File = nullptr;
  return r;
}

// A journal this user cannot open for writing: an empty one (a finished
// post of another user) is removed, to be made anew, or where it cannot be
// the post goes without crash safety; one that holds something, or that
// cannot even be read, is hot and refuses the post.
Result UnwritableJournal(PostJournal *j, const PathName *path, const Result &failure,
                         JournalCheck *check) {
  HostFile look;
  Result r = HostOpenFile(&look, path->Ch, 1, HostNoLinkRead);
  if (r) return Foreign(check, "it cannot be opened", failure);
  uint64_t bytes = 0;
  Result b = HostFileBytes(&look, &bytes);
  bool plain = look.Regular && look.Links == 1;
  HostClose(&look);
  if (!plain) return Foreign(check, look.Directory ? "it is a directory" : "it is no regular file");
  if (b || bytes)
    return Foreign(check, "it holds a post a crash stopped and cannot be written", failure);
  if (HostRemoveFile(path->Ch)) j->None = true;
  check->Present = j->None;
  return {};
}

} // namespace

void NoJournalFound(PostJournal *j, JournalCheck *check) {
  PostJournal *found = check->Post;
  *check = JournalCheck{};
  check->Post = found;
  check->Outcome = JournalNone;
  check->Failure = Result();
  j->None = false;
}

Result CheckJournal(PostJournal *j, const PathName *dir, bool rollBack, JournalCheck *check) {
  NoJournalFound(j, check);
  PathName path;
  if (JoinPath(dir, JournalName, &path)) return {};
  // The name itself, never a link's target: a link or a second name of
  // another file is no journal, and rolled back it would cut that file.
  Result r = HostOpenFile(&j->Disk, path.Ch, 1, rollBack ? HostNoLinkReadWrite : HostNoLinkRead);
  // None (or no base directory, which the open of the base tells of).
  if (ResultIs(r, DosFileNotFound) || ResultIs(r, DosPathNotFound)) return {};
  if (!r) HostOwnFile(&j->Disk);
  check->Present = true;
  if (ResultIs(r, DosAccessDenied) && rollBack) return UnwritableJournal(j, &path, r, check);
  if (r) return Foreign(check, "it cannot be opened", r);
  Result outcome;
  if (j->Disk.Directory)
    outcome = Foreign(check, "it is a directory");
  else if (!j->Disk.Regular)
    outcome = Foreign(check, "it is no regular file");
  else if (j->Disk.Links != 1)
    outcome = Foreign(check, "it is a second name of another file (a hard link)");
  else {
    // The journal between posts is empty: that is told from its length
    // alone, without the room a journal's bytes and files take.
    uint64_t bytes = 0;
    if (!HostOpenedLength(&j->Disk, &bytes) || bytes > 0)
      outcome = CheckFullJournal(dir, j, rollBack, check);
  }
  // The post writes its own journal through the file found here.
  if (outcome || !rollBack) CloseJournalFile(j);
  return outcome;
}

Result CheckRepairJournal(const PathName *dir) {
  PathName path;
  if (JoinPath(dir, BaseFiles[FileRepairJournal].Name, &path)) return {};
  HostFile f;
  Result r = HostOpenFile(&f, path.Ch, 1, HostNoLinkRead);
  if (ResultIs(r, DosFileNotFound) || ResultIs(r, DosPathNotFound)) return {};
  if (r) return Refused(ResultRepairStopped);
  uint64_t bytes = 0;
  bool empty = f.Regular && HostOpenedLength(&f, &bytes) && bytes == 0;
  HostClose(&f);
  return empty ? Result() : Refused(ResultRepairStopped);
}

Result ClearJournalFile(const PathName *dir) {
  PathName path;
  if (JoinPath(dir, JournalName, &path)) return {};
  HostFile disk;
  if (HostOpenFile(&disk, path.Ch, 1, HostNoLinkReadWrite)) return {};
  Result r = disk.Regular && disk.Links == 1 ? ClearJournal(&disk, true) : Result();
  Result c = HostClose(&disk);
  return r ? r : c;
}

Result MoveJournalAside(const PathName *dir) {
  PathName from, to;
  if (Result r = JoinPath(dir, JournalName, &from)) return r;
  if (Result r = JoinPath(dir, JournalAsideName, &to)) return r;
  return HostRenameFile(from.Ch, to.Ch);
}
