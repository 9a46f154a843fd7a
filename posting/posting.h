// Posting: the driver that turns the four command-line values into one
// stored message, and the assembly of the message body.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "textlist/linelist.h"
#include "textlist/pstring.h"

// ---- body assembly ----
// Whether the text already holds a tear line and an origin line.
struct BodyMarks {
  bool TearSeen, OriginSeen;
};
// Reads the message file into body, one entry per line with CR LF, its
// text in codePage where it is UTF-8. A file that cannot be opened or read
// is a run-time stop; false when the host has no converter for codePage.
bool ReadMessageText(const PathName *fileName, int codePage, LineList *body, BodyMarks *marks);
// Closes an echomail body with the tear and origin lines it lacks.
void CloseBody(const ConfigRecord *config, LineList *body, uint8_t board, const BodyMarks *marks);
// Both, in one step.
bool AssembleBody(const ConfigRecord *config, LineList *body, const PathName *fileName,
                  uint8_t board, int codePage = HostRawText);
BoardKind BoardKindOf(uint8_t board);
PString FormatAddress(int16_t zone, int16_t net, int16_t node, int16_t point);
PString NumberText(int16_t value);

// ---- the driver ----
// One post: the four values of the command line, and what is read for it
// before the message base is locked.
struct PostRequest {
  PString UserName; // at most 40 characters, underscores made spaces
  PString Subject;  // at most 80 characters, likewise
  int16_t Board;    // as converted; its low 8 bits are the board
  PathName FileName;
  int CodePage;        // the code page of the stored texts, or HostRawText
  LineList Body;       // the assembled body
  ConfigRecord Config; // the driver's own read of CONFIG.RA
};

// Everything a post reads outside the message base, before the lock: the
// board check, the message file, MESSAGES.RA and CONFIG.RA, then the body's
// closing lines. Every failure ends the program.
void PrepareMessage(PostRequest *post);
// Under the lock: opens the message base, stores the message and closes
// the base. Returns only when the message is stored; every failure ends the
// program.
void DeliverMessage(PostRequest *post);
Result SubmitMessage(const PostRequest *post);
[[noreturn]] void FatalError(const char *text);
// The line for a code page the host has no converter for.
extern const char NoConverter[];
