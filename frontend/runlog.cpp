// The run's log line, where DROPNOTE_LOG names a file: one line a run,
// fields split by tabs, each but the first two a name and its value:
//   2026-12-25T11:52:03+01:00  posted  exit=0  board=3  kind=echomail
//   number=58  to=All  subject=Hello  file=note.txt  reason=
// Texts keep their stored bytes; a tab or a control character in them
// becomes a blank, so that a line stays a line and a field a field.
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"

namespace {

struct LogLine {
  char Ch[2048];
  size_t Len;
};

void Add(LogLine *line, const char *text, size_t n) {
  for (size_t i = 0; i < n && line->Len < sizeof line->Ch - 1; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    line->Ch[line->Len++] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
  }
}

void Field(LogLine *line, const char *name, const char *text, size_t n) {
  if (line->Len < sizeof line->Ch - 1) line->Ch[line->Len++] = '\t';
  Add(line, name, strlen(name));
  Add(line, "=", 1);
  Add(line, text, n);
}

void FieldC(LogLine *line, const char *name, const char *text) {
  Field(line, name, text, strlen(text));
}

const char *const KindNames[3] = {"netmail", "echomail", "local"};

void Stamp(LogLine *line) {
  HostDateTime t;
  HostGetDateTime(&t);
  int off = t.OffsetMinutes < 0 ? -t.OffsetMinutes : t.OffsetMinutes;
  char stamp[40];
  int n = snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u%c%02d:%02d", t.Year, t.Month,
                   t.Day, t.Hour, t.Minute, t.Second, t.OffsetMinutes < 0 ? '-' : '+', off / 60,
                   off % 60);
  Add(line, stamp, static_cast<size_t>(n));
}

} // namespace

namespace {

// The line of one message of the run (the k-th board of a list), or of the
// run where it stored none.
void LogLineOf(const RunRecord *run, const PostRequest *post, int exitCode, int k, LogLine *out) {
  LogLine &line = *out;
  line.Len = 0;
  Stamp(&line);
  const char *outcome = run->Stored ? "posted" : run->Refused ? "refused" : "failed";
  line.Ch[line.Len++] = '\t';
  Add(&line, outcome, strlen(outcome));
  char number[16];
  snprintf(number, sizeof number, "%d", exitCode);
  FieldC(&line, "exit", number);
  if (run->BoardKnown) {
    int16_t board = run->Stored ? post->Boards[k] : post->Board;
    BoardKind kind = run->Stored ? post->Kinds[k] : post->Kind;
    snprintf(number, sizeof number, "%d", board);
    FieldC(&line, "board", board != 0 ? number : "none");
    // A board MESSAGES.RA holds no record of has no kind.
    bool known = board >= 1 && static_cast<uint32_t>(board) <= post->BoardRecords;
    FieldC(&line, "kind", run->Stored || known ? KindNames[kind] : "");
    snprintf(number, sizeof number, "%d", post->Number + k);
    FieldC(&line, "number", run->Stored ? number : "");
    Field(&line, "to", post->UserName.Ch, post->UserName.Len < 35 ? post->UserName.Len : 35);
    Field(&line, "subject", post->Subject.Ch, post->Subject.Len < 72 ? post->Subject.Len : 72);
    FieldC(&line, "file", post->FileName.Ch);
  }
  FieldC(&line, "reason", run->Why);
}

} // namespace

void AppendRunLog(const RunRecord *run, const PostRequest *post, int exitCode) {
  const char *path = HostGetEnv("DROPNOTE_LOG");
  if (!path || !*path || post->Options.DryRun) return;
  int lines = run->Stored && post->BoardCount > 1 ? post->BoardCount : 1;
  Result r;
  for (int k = 0; k < lines && !r; ++k) {
    LogLine line;
    LogLineOf(run, post, exitCode, k, &line);
    r = HostAppendLine(path, line.Ch, line.Len);
  }
  if (!r) return;
  // The log is the sysop's record of the run, not a part of it: its
  // failure leaves the outcome and the exit code as they are.
  RunRecord note = {};
  TellFailure(&note, r);
  char text[sizeof note.Why + 64];
  snprintf(text, sizeof text, "dropnote: the log DROPNOTE_LOG cannot be written: %s", note.Why);
  HostWriteError(text);
}
