// The Hudson message base module: the base directory and record-file
// opening, the five-file set with its statistics record and in-memory index,
// the header, recipient-index and text records, the write sequence, the
// export lists, and the board system's configuration files.
//
// Operations return result codes (0 success, DOS error numbers, 100 short
// read, 101 short write, 103 file not open, -1 message not found, and the
// refusals below); they never print.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "msgbase/records.h"
#include "text/pstring.h"
#include "text/textimage.h"

// The refusals of this module (the Refusal codes of host/result.h) are
// made before anything is written.

constexpr int32_t MaxIndexEntries = 32767;
constexpr uint32_t MaxTextBlocks = 32767;
constexpr uint64_t MaxStartBlock = 65535;
// The most text one message can hold: one chunk per text block.
constexpr uint64_t MaxBodyChars = uint64_t{MaxTextBlocks} * ChunkChars;

// ---- base directory and file opening ----
// The two directories of a post, each with its trailing backslash. Board:
// the board system's directory (RA), where CONFIG.RA and MESSAGES.RA are
// read. Messages: the message base directory, MsgBaseDir of CONFIG.RA, or
// the board directory where MsgBaseDir is empty; the five base files, both
// export lists and the lock file are there.
struct BaseDirs {
  PathName Board;
  PathName Messages;
};
struct ConfigRecord;
// The board directory that dir names (RA's value: null or empty is the
// root), kept whole, and the message base there until CONFIG.RA names
// another.
void SetBoardDirectory(BaseDirs *dirs, const char *dir);
void SetMessageBaseDirectory(BaseDirs *dirs, const ConfigRecord *config);
// dir followed by name; 3 (path not found) when that is longer than a path
// can be.
Result JoinPath(const PathName *dir, const char *name, PathName *out);
// Whether a file of the base, an export list or the journal stands in dir
// twice, spelled in two cases (msginfo.bbs beside MSGINFO.BBS): the posts
// would write one, a reader of the base perhaps read the other.
// ResultTwoSpellings, with the two in *twins, where it does; one listing.
Result CheckSpellings(const PathName *dir, HostTwins *twins);
// How a file of the base is opened: an existing one, read and written
// (BaseOpen); made where it is missing (BaseOpenOrMake); made at once by
// its name, where a listing of the directory under the lock found it in
// no spelling (BaseMake: no search for it, and no link of that name
// followed, should one have appeared since); or an existing one read only,
// as it stands (BaseLook).
enum BaseOpenMode : uint8_t { BaseOpen, BaseOpenOrMake, BaseMake, BaseLook };
// Opens name in dir as mode says (*created, when given, is set where it is
// made). A full name too long for the host is path not found (3): nothing
// is opened or created under a name cut short.
Result OpenBaseFile(HostFile *f, const PathName *dir, const char *name, uint32_t recSize,
                    BaseOpenMode mode, bool *created = nullptr);

// ---- the post journal ----
// What a post changes, written to the journal file dropnote.jnl in the
// message base directory (and synced) before the first write of the base:
// for each file its name, its length before and after the post, the bytes
// the post overwrites, and the post's own new bytes (every record it
// writes but the text's blocks, which the headers account for). A post
// that fails part-way is taken back from it; a post that a crash stopped
// is taken back from it by the next post or the repair, but only where the
// base proves that nobody else has written since. Emptied once the post is
// stored and synced.
extern const char *const JournalName;
// The name an unusable journal is moved aside to by the repair.
extern const char JournalAsideName[];
constexpr uint32_t JournalSaved = 406; // msginfo.bbs whole, the most one write overwrites
// The most messages one run stores (one a board of a list).
constexpr int MaxRunMessages = 10;
// The post's own bytes of one file: its headers at most.
constexpr uint32_t JournalNewBytes = MaxRunMessages * 187;
// A post writes six files at most: the five of the base and one export list.
constexpr int MaxJournalEntries = 7;
struct JournalEntry {
  HostFile *File;
  char Name[16]; // as spelled on disk
  uint64_t Before, After;
  uint64_t SavedAt;
  uint32_t SavedLen;
  uint32_t NewLen; // the post's own bytes from Before on (msginfo.bbs: its new image)
  uint8_t Saved[JournalSaved];
  uint8_t New[JournalNewBytes];
};
struct PostJournal {
  JournalEntry Entries[MaxJournalEntries];
  int Count;
  bool Open;     // a post is being written
  bool Sync;     // every change synced before the post is reported stored
  HostFile Disk; // the journal file, from the look for a crashed post to the post's end
  bool OnDisk;   // the journal file holds this post: a crash is recovered
  bool None;     // no journal can be made here: the post goes without crash safety
};
// A journal for a post, synced or not (DROPNOTE_SYNC), with nothing noted.
void BeginJournal(PostJournal *j, bool sync);
// Notes the write of f at byte at, when it held before bytes and will hold
// after: the bytes from at to before are saved (from known when given,
// otherwise read), and the len bytes of own as the post's own (image: they
// replace what was noted of f, as msginfo.bbs's new image does; null: not
// kept, the text's blocks). A file noted again grows its entry.
Result NoteFile(PostJournal *j, HostFile *f, uint64_t at, uint64_t before, uint64_t after,
                const uint8_t *known, const uint8_t *own, uint32_t len, bool image = false);
// Writes the journal file in dir (synced unless the journal is not), and
// the directory too where the journal is new or newDir says that the post
// made another file there; like: the file whose permissions a new journal
// takes. A directory where no journal can be made leaves the post without
// one (0).
Result WriteJournal(PostJournal *j, const PathName *dir, bool newDir, const HostFile *like);
// The post is stored: every file it changed synced, then the journal file
// emptied and synced. A failure is the post's: it is then taken back.
Result CommitJournal(PostJournal *j);
// How a taken-back post ended: taken back (and, with syncs, synced so);
// left in the journal on disk for the next post or the repair; or not
// known, where the disk failed with nothing left to take it back.
enum UndoOutcome : uint8_t { UndoTakenBack, UndoLeftInJournal, UndoNotKnown };
// Takes back everything the journal holds, latest first: the journal is
// written hot again first where it was emptied, so that a crash in between
// still rolls back; then each file put back and synced; then the journal
// emptied. Closes the journal.
UndoOutcome UndoJournal(PostJournal *j);
// Forgets a journal of which nothing was written, and closes its file.
void DropJournal(PostJournal *j);

// What a look at the journal file of a base found.
enum JournalOutcome {
  JournalNone,
  JournalTorn,
  JournalHot,
  JournalRolledBack,
  JournalMismatch, // overtaken: another program wrote the base since
  JournalForeign,  // no journal of a post: a link, a directory, unreadable, out of bounds
};
struct JournalCheck {
  JournalOutcome Outcome;
  bool Present; // the journal file is there (empty or not)
  int Entries;
  // JournalMismatch: the first file that no longer fits the journal, its
  // length now (Missing: it is gone) and the lengths the post left it at.
  char File[16];
  uint64_t Bytes, Before, After;
  bool Missing;
  // JournalForeign: what it is instead, and the host's failure where its
  // open or read failed.
  const char *Why;
  Result Failure;
  // The post's records as the journal holds them, for the repair of an
  // overtaken one.
  PostJournal *Post;
};
// Looks for the journal of a post that a crash stopped, in the message base
// directory dir, under the lock. A torn journal (its checksum fails: the
// crash came while it was written, before any write of the base) is
// emptied; a whole one whose base proves that nobody wrote since is rolled
// back (each file cut to its old length, its saved bytes written back,
// synced as j is) and emptied; one the base no longer fits is left
// (ResultJournalMismatch), and so is anything that is not a journal of a
// post (ResultJournalForeign). The journal file stays open in j for the
// post. An empty journal this user cannot write is removed, to be made
// anew. Without rollBack it only looks (j: the inspection's own).
Result CheckJournal(PostJournal *j, const PathName *dir, bool rollBack, JournalCheck *check);
// What CheckJournal leaves where there is no journal: for a post whose
// listing of the directory under the lock found none, so that none is
// opened to be sure.
void NoJournalFound(PostJournal *j, JournalCheck *check);
// The repair's own journal (dropnote.rpr): where it holds something, a
// repair was stopped part-way and the base may stand half repaired: a post
// refuses (ResultRepairStopped) until the repair has run again.
Result CheckRepairJournal(const PathName *dir);
// CRC-32 of n bytes, chained on from running (0 to begin): the checksum
// of the journals.
uint32_t JournalChecksum(const uint8_t *p, size_t n, uint32_t running = 0);
// The repair: empties the journal file of dir, or moves a foreign one
// aside as dropnote.jnl.bad.
Result ClearJournalFile(const PathName *dir);
Result MoveJournalAside(const PathName *dir);

// ---- the file set ----
enum { MsgIdxFile, MsgInfoFile, MsgHdrFile, MsgTxtFile, MsgToIdxFile, FileSlots };

struct MessageIndex {
  int32_t Count;
  int32_t Capacity;
  uint8_t *Entries; // Capacity entries of 3 bytes, as in msgidx.bbs
};

struct MessageBaseState {
  HostFile Files[FileSlots];
  uint64_t OpenedBytes[FileSlots]; // each file's length when the base was opened
  MsgInfoRecord Info;
  uint8_t InfoImage[MsgInfoSize]; // msginfo.bbs as read, zeros past its end
  MessageIndex Index;
  const PathName *Dir; // the message base directory (its owner's), while the base is open
  bool IsOpen;
  bool Sync;    // every change synced before the post is reported stored
  bool Created; // a file of the base made by this post: its directory is synced
  // What the checks before the writes found, for the line that says why a
  // post was refused: the records of msgidx.bbs, msghdr.bbs and
  // msgtoidx.bbs, and of msgtxt.bbs; and how a failed post was taken
  // back.
  uint64_t Records[3];
  uint64_t TextRecords;
  uint64_t LastTextEnd; // the block after the last message's text
  UndoOutcome Undo;     // how a failed post ended
  PostJournal Journal;  // the post being written
  // The files of the base (bits by BaseFileId) that the listing of the
  // directory under the lock found in no spelling: set before the open of
  // a post, each is made by its name with no search; 0 where no listing was
  // made, and once the base is closed.
  uint32_t KnownAbsent;
  HostFile Lists[2]; // the export lists the post writes, by kind
};
// The open base of a post, the post's own value: its files, statistics
// record, index, directory and journal. ResetMessageBase: closed, with no
// file open.
void ResetMessageBase(MessageBaseState *base);
// Opens the five files of the base in dir (creating those missing), loads
// the index and msginfo.bbs. sync: the post's changes are synced.
Result OpenMessageBase(MessageBaseState *base, const PathName *dir, bool sync = true);
// The base as OpenMessageBase finds it, read only and nothing made: a
// file that is missing stays closed and counts as empty (a dry run).
Result LookAtMessageBase(MessageBaseState *base, const PathName *dir);
// The whole records of a file of the base; a file a look found missing
// holds none.
Result BaseRecords(HostFile *f, uint64_t *records);
// Closes every file of the base that is open; the first failed close is
// the result.
Result CloseMessageBase(MessageBaseState *base);

// ---- the index ----
// Storage for n entries (n + 16 when it grows), Count unchanged.
Result MakeIndexRoom(MessageIndex *index, int32_t n);
// Storage for n entries, and Count set to n.
Result EnsureIndexCapacity(MessageIndex *index, int32_t n);
// Entries to search: Count entries, and Tail, when set, as one more behind
// them (the index as it will be once a new entry is in).
struct IndexView {
  const uint8_t *Entries;
  int32_t Count;
  const uint8_t *Tail;
};
int16_t FindInView(const IndexView *v, int16_t target, bool *found);
int16_t LookupIn(const IndexView *v, int16_t lowest, int16_t highest, int16_t number);
// The position of a message over the base's index and counters; -1 when
// it is not there.
int16_t LookupMessage(const MessageBaseState *base, int16_t number);

// ---- the header ----
enum BoardKind : uint8_t { KindNetmail = 0, KindEchomail = 1, KindLocal = 2 };
// The kind a board record's type byte (at BoardTypeOffset) gives: 1
// netmail, 2 echomail, anything else local.
BoardKind KindOfBoardType(uint8_t type);
extern const uint8_t MsgAttrByKind[3];
extern const uint8_t NetAttrByKind[3];
// The header of a new message: numbered one above the highest number of
// info, stamped now.
void BuildHeader(MsgHdrRecord *hdr, const MsgInfoRecord *info, const PString *fromName,
                 const PString *toName, const PString *subjectText, uint8_t board, BoardKind kind);
void FormatPostDateTime(PString *timeText, PString *dateText);

// ---- the write sequence ----
// Whether a text of blocks records fits behind records records of
// msgtxt.bbs: 0, or the refusal.
Result TextBlocksFit(uint64_t blocks, uint64_t records);
// The two export lists, by their kind numbers.
enum ExportKind : uint8_t { ExportNetmail = 0, ExportEchomail = 1 };
extern const char *const ExportListNames[2];
// The list a message of these attributes goes on: netmail when its netmail
// bit is set, otherwise echomail when its echomail bit is; false for none.
bool ExportListOf(uint8_t msgAttr, ExportKind *kind);
// Whether value stands among the whole values of the first length bytes of
// the list f, searched from the end. Any read error is the result.
Result ExportListed(HostFile *f, uint64_t length, int16_t value, bool *listed);
// The messages of one run, numbered in turn, stored all or none under one
// journal (at most MaxRunMessages): for each the recipient entry, the
// raised counters, the index entry, the text at the end of msgtxt.bbs
// (the header's NumBlocks and StartBlock set to it), the header and the
// export list entry; each file in one write.
struct OutMessage {
  MsgHdrRecord Hdr;
  const TextImage *Body;
};
Result WriteMessages(MessageBaseState *base, OutMessage *m, int n);
// What a run would store: every check of the write sequence over the base
// as it stands, the headers' text blocks set, nothing written.
Result CheckMessages(MessageBaseState *base, OutMessage *m, int n);

// ---- configuration files ----
struct ConfigRecord {
  uint8_t Bytes[ConfigSize];
};
struct BoardRecord {
  uint8_t Bytes[BoardRecordSize];
};
// Boards 1 to Count as MESSAGES.RA holds them (board b is Boards[b - 1]),
// in memory as large as they are; a board past Count is not in the file,
// and reads as all zero.
struct BoardTable {
  uint32_t Count;
  BoardRecord *Boards;
};
// CONFIG.RA of the board directory, opened for reading only: the board
// system's configuration may be read-only to the poster, or on a read-only
// mount.
Result ReadConfig(const PathName *boardDir, ConfigRecord *config);
// MESSAGES.RA of the board directory, at most 200 records; FreeBoardTable
// gives the table's memory back, whatever the result.
Result ReadBoardTable(const PathName *boardDir, BoardTable *table);
void FreeBoardTable(BoardTable *table);
// The type byte of a board, 0 for one the table does not hold.
inline uint8_t BoardType(const BoardTable *table, uint8_t board) {
  return board >= 1 && board <= table->Count ? table->Boards[board - 1].Bytes[BoardTypeOffset] : 0;
}
// A string field of the record, its length byte taken as it stands.
inline void ConfigString(const ConfigRecord *config, uint32_t offset, PString *out) {
  const uint8_t *field = config->Bytes + offset;
  PStrSet(out, 255, reinterpret_cast<const char *>(field + 1), field[0]);
}
inline int16_t ConfigWord(const ConfigRecord *config, uint32_t offset) {
  return GetI16(config->Bytes + offset);
}
