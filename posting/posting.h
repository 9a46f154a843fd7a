// Posting: the driver that turns the four command-line values into one
// stored message, and the assembly of the message body.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "posting/reader.h"
#include "text/codepage.h"
#include "text/pstring.h"
#include "text/textimage.h"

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
Result ReadMessageText(TextReader *in, const PathName *fileName, TextTables *texts, int codePage,
                       TextImage *body, BodyMarks *marks);
// Closes an echomail body with the tear and origin lines it lacks; 0 or the
// stop for memory that runs out.
Result CloseBody(const ConfigRecord *config, TextImage *body, BoardKind kind,
                 const BodyMarks *marks);
BoardKind BoardKindOf(const BoardTable *table, uint8_t board);
PString FormatAddress(int16_t zone, int16_t net, int16_t node, int16_t point);
PString NumberText(int16_t value);

// ---- what a post is asked for beyond the four words ----
// The control lines DROPNOTE_KLUDGES asks for (bits), in the order they are
// stored.
enum : uint8_t { KludgeMsgid = 1, KludgeTzutc = 2, KludgeChrs = 4 };
struct NodeAddress {
  int16_t Zone, Net, Node, Point;
};
struct PostOptions {
  uint8_t Kludges;
  bool HasDest; // DROPNOTE_DEST: netmail to another node
  NodeAddress Dest;
  bool HasFrom; // DROPNOTE_FROM: the sender instead of the sysop name
  PString From; // as written, in the board's code page, cut to 35
  bool Public;  // DROPNOTE_PRIVATE=0: no private bit on local and echomail
  bool DryRun;  // --dry-run: every check, nothing written
};
// Whether the options change anything of what a post stores beyond the
// four words (the body is then composed per message).
inline bool ComposesBody(const PostOptions *o) {
  return o->Kludges != 0 || o->HasDest;
}
// The control lines of one message, each ^A, its text and CR LF, as the
// options, the system's address, the code page, the time zone offset and
// the message's serial give them; those the text already has at its start
// are left out. n receives the bytes.
void ControlLines(const PostOptions *o, const ConfigRecord *config, int codePage,
                  int16_t offsetMinutes, uint32_t serial, const TextImage *text, char *out,
                  size_t room, size_t *n);
// The stored text of one message: the control lines, the text as read,
// and the closing lines of its board's kind. False when memory runs out.
bool ComposeBody(const char *control, size_t controlLen, const TextImage *text,
                 const ConfigRecord *config, BoardKind kind, const BodyMarks *marks,
                 TextImage *out);
// The serial file of MSGIDs in the message base directory: the last serial
// given, eight hexadecimal digits. Takes n serials: the first is the larger
// of the time-based value and the last one + 1; written (and synced with
// sync) under a lock of its own before the post's writes.
extern const char SerialFileName[];
Result TakeSerials(const PathName *dir, uint32_t n, bool sync, uint32_t now, uint32_t *first);
// The next serial as it would be taken, without taking it (a dry run).
Result PeekSerial(const PathName *dir, uint32_t now, uint32_t *next);

// ---- the driver ----
// One post: the four values of the command line, where it goes, and what
// is read for it before the message base is locked.
struct PostRequest {
  PString UserName;  // at most 40 characters, underscores made spaces
  PString Subject;   // at most 80 characters, likewise
  int16_t Board;     // as converted; its low 8 bits are the board
  PString BoardText; // the board word as written
  PathName FileName;
  int CodePage; // the code page of the stored texts, or HostRawText
  // The conversion tables of that code page, built as the texts need them
  // (a cache: a summary that only reads the post builds them too).
  mutable TextTables Texts;
  BaseDirs Dirs;         // the board directory; the base's once CONFIG.RA is read
  BoardKind Kind;        // the board's kind, from MESSAGES.RA
  uint32_t BoardRecords; // the boards MESSAGES.RA holds
  TextReader Reader;     // the message file, while it is read
  TextImage Body;        // the assembled body, as its text records
  bool BodyTooLong;      // the text went on past the longest message
  bool Sync;             // DROPNOTE_SYNC: the post synced before it is reported
  JournalCheck Journal;  // what was found of a post a crash stopped
  HostTwins Twins;       // a file of the base found in two spellings
  ConfigRecord Config;   // the driver's own read of CONFIG.RA
  int16_t Number;        // the stored message's number (the first of a list)
  PostOptions Options;
  // A list of boards (1,3,7): each checked as a single one is, one message
  // each, in the order given. Boards[0] is Board.
  int BoardCount;
  int16_t Boards[MaxRunMessages];
  BoardKind Kinds[MaxRunMessages];
  // What a list of boards got wrong: 0 nothing, else ListMalformed,
  // ListTwice or ListTooLong, at the board word's element ListAt.
  uint8_t ListFault;
  int ListAt;
  BodyMarks Marks;                    // what the text holds of the closing lines
  TextImage Composed[MaxRunMessages]; // each message's stored text, where it is composed
  OutMessage Run[MaxRunMessages];     // the run's messages, as built
  HostFile Lock;                      // the lock file, while the base is locked
  MessageBaseState Base;              // the message base, while it is open
};

enum : uint8_t { ListMalformed = 1, ListTwice, ListTooLong };

// The step of a post that failed.
enum PostStep : uint8_t {
  StepNone,
  StepBoard,       // the board number is no board
  StepDest,        // DROPNOTE_DEST names a node for a board that is not netmail
  StepMessageFile, // the message file, read whole
  StepBoardTable,  // MESSAGES.RA
  StepNoRecord,    // MESSAGES.RA holds no record of the board
  StepSerial,      // the serial file of MSGIDs
  StepConfig,      // the driver's read of CONFIG.RA
  StepJournal,     // the journal of a post a crash stopped
  StepSpellings,   // a file of the base in two spellings
  StepOpenBase,
  StepWrite,
  StepClose,
};

// How a step of a post ended, for the program's entry to tell: nothing
// when it went through; otherwise the text of the "Error: " line that
// tells of the failure (null for a run-time stop, which Failure is then), the
// step, and the step's own result as it came, with what failed.
struct PostResult {
  const char *Error;
  PostStep Step;
  Result Failure;
};
inline bool PostWentThrough(const PostResult &r) {
  return !r.Failure && r.Error == nullptr;
}
inline bool PostStopped(const PostResult &r) {
  return ResultIsStop(r.Failure);
}

// Everything a post reads outside the message base, before the lock: the
// board check, the message file, MESSAGES.RA and CONFIG.RA of the board
// directory, then the body's closing lines.
PostResult PrepareMessage(PostRequest *post);
// Under the lock: opens the message base in the post's message base
// directory, stores the message and closes the base.
PostResult DeliverMessage(PostRequest *post);
Result SubmitMessage(PostRequest *post);
// --dry-run: under the reader's lock, every check DeliverMessage makes, the
// run's messages built (in post->Run), nothing written or made.
PostResult LookAtDelivery(PostRequest *post);
// The line for a code page the host has no converter for.
extern const char NoConverter[];
