// Posting: the driver that turns the four command-line values into one
// stored message, and the assembly of the message body.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "text/pstring.h"
#include "text/textimage.h"

// The host has no converter for the code page of the stored texts.
enum : DosCode { ResultNoConverter = -20 };

// ---- body assembly ----
// Whether the text already holds a tear line and an origin line, and
// whether it went on past the longest text any message can be made of
// (nothing of it is then taken: the post is refused as too long).
struct BodyMarks {
  bool TearSeen, OriginSeen, TooLong;
};
// Reads the message file into body, an entry per line (its first 255
// characters and CR LF), its
// text in codePage where it is UTF-8. A file that cannot be opened or read,
// and memory that runs out, are run-time stops; ResultNoConverter when the
// host has no converter for codePage.
Result ReadMessageText(const PathName *fileName, int codePage, TextImage *body, BodyMarks *marks);
// Closes an echomail body with the tear and origin lines it lacks; 0 or the
// stop for memory that runs out.
Result CloseBody(const ConfigRecord *config, TextImage *body, BoardKind kind,
                 const BodyMarks *marks);
BoardKind BoardKindOf(const BoardTable *table, uint8_t board);
PString FormatAddress(int16_t zone, int16_t net, int16_t node, int16_t point);
PString NumberText(int16_t value);

// ---- the driver ----
// One post: the four values of the command line, where it goes, and what
// is read for it before the message base is locked.
struct PostRequest {
  PString UserName;  // at most 40 characters, underscores made spaces
  PString Subject;   // at most 80 characters, likewise
  int16_t Board;     // as converted; its low 8 bits are the board
  PString BoardText; // the board word as written
  PathName FileName;
  int CodePage;          // the code page of the stored texts, or HostRawText
  BaseDirs Dirs;         // the board directory; the base's once CONFIG.RA is read
  BoardKind Kind;        // the board's kind, from MESSAGES.RA
  uint32_t BoardRecords; // the boards MESSAGES.RA holds
  TextImage Body;        // the assembled body, as its text records
  bool BodyTooLong;      // the text went on past the longest message
  bool Sync;             // DROPNOTE_SYNC: the post synced before it is reported
  JournalCheck Journal;  // what was found of a post a crash stopped
  ConfigRecord Config;   // the driver's own read of CONFIG.RA
  int16_t Number;        // the stored message's number
  HostFile Lock;         // the lock file, while the base is locked
  MessageBaseState Base; // the message base, while it is open
};

// The step of a post that failed.
enum PostStep : uint8_t {
  StepNone,
  StepBoard,       // the board number is no board
  StepMessageFile, // the message file, read whole
  StepBoardTable,  // MESSAGES.RA
  StepNoRecord,    // MESSAGES.RA holds no record of the board
  StepConfig,      // the driver's read of CONFIG.RA
  StepJournal,     // the journal of a post a crash stopped
  StepOpenBase,
  StepWrite,
  StepClose,
};

// How a step of a post ended, for the program's entry to tell: nothing
// when it went through; otherwise the text of the "Error: " line that
// tells of the failure (null for a run-time stop, which Code is then), the
// step, and the step's own result as it came, with what failed.
struct PostResult {
  const char *Error;
  PostStep Step;
  Result Code;
};
inline bool PostWentThrough(const PostResult &r) {
  return r.Code == 0 && r.Error == nullptr;
}
inline bool PostStopped(const PostResult &r) {
  return HostIsStop(r.Code);
}

// Everything a post reads outside the message base, before the lock: the
// board check, the message file, MESSAGES.RA and CONFIG.RA of the board
// directory, then the body's closing lines.
PostResult PrepareMessage(PostRequest *post);
// Under the lock: opens the message base in the post's message base
// directory, stores the message and closes the base.
PostResult DeliverMessage(PostRequest *post);
Result SubmitMessage(PostRequest *post);
// The line for a code page the host has no converter for.
extern const char NoConverter[];
