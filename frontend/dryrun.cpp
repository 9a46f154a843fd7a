// The summary of a dry run: what the post would store, one "Name: value"
// line each, message by message, then the exit code the post would end
// with. Texts are shown in the terminal's character set, control lines
// with their ^A.
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"

namespace {

void SummaryLine(const char *name, const char *value) {
  char line[1200];
  snprintf(line, sizeof line, "%s: %s", name, value);
  HostWriteText(line);
}

// A field of the header as the terminal shows it, marked where the header
// cut it from a longer text.
void FieldLine(const PostRequest *post, const char *name, const uint8_t *field, size_t whole) {
  char shown[4 * 80 + 1], value[4 * 80 + 64];
  size_t n = ShowText(&post->Texts, post->CodePage, field + 1, field[0], shown, sizeof shown - 1);
  shown[n] = 0;
  if (whole > field[0])
    snprintf(value, sizeof value, "%s (cut from %zu characters)", shown, whole);
  else
    snprintf(value, sizeof value, "%s", shown);
  SummaryLine(name, value);
}

// How many characters of the board's code page a word of the command line
// makes, before any cut.
size_t StoredChars(const PostRequest *post, const Word &w) {
  uint8_t out[4096];
  size_t stored = 0;
  if (w.Len > sizeof out ||
      !ConvertText(&post->Texts, post->CodePage, reinterpret_cast<const uint8_t *>(w.Ch), w.Len,
                   out, sizeof out, &stored))
    return w.Len;
  return stored;
}

// The control lines at the start of a stored text.
void ControlLinesOf(const TextImage *body) {
  char start[1024];
  size_t n = 0;
  for (uint64_t r = 0; r < TextRecordCount(body) && n < sizeof start; ++r) {
    const uint8_t *rec = body->Records + r * TextRecordBytes;
    for (uint8_t i = 1; i <= rec[0] && n < sizeof start; ++i)
      start[n++] = static_cast<char>(rec[i]);
  }
  for (size_t at = 0; at < n && start[at] == 1;) {
    size_t end = at;
    while (end < n && start[end] != '\r')
      ++end;
    char value[300];
    snprintf(value, sizeof value, "^A%.*s", static_cast<int>(end - at - 1), start + at + 1);
    SummaryLine("Control line", value);
    at = end + 2;
  }
}

const char *const KindNames[3] = {"netmail", "echomail", "local"};

} // namespace

void WriteDryRunSummary(const PostRequest *post, const CommandLine *args) {
  size_t toChars = StoredChars(post, args->Words[0]);
  size_t subjectChars = StoredChars(post, args->Words[1]);
  char value[200];
  for (int k = 0; k < post->BoardCount; ++k) {
    const OutMessage &m = post->Run[k];
    if (post->BoardCount > 1) {
      snprintf(value, sizeof value, "%d of %d", k + 1, post->BoardCount);
      SummaryLine("Message", value);
    }
    snprintf(value, sizeof value, "%d (%s)", m.Hdr.Board, KindNames[post->Kinds[k]]);
    SummaryLine("Board", value);
    snprintf(value, sizeof value, "%d", m.Hdr.MsgNum);
    SummaryLine("Number", value);
    FieldLine(post, "From", m.Hdr.WhoFrom, m.Hdr.WhoFrom[0]);
    FieldLine(post, "To", m.Hdr.WhoTo, toChars);
    FieldLine(post, "Subject", m.Hdr.Subject, subjectChars);
    snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(m.Body->Chars));
    SummaryLine("Stored bytes", value);
    snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(TextRecordCount(m.Body)));
    SummaryLine("Text blocks", value);
    ControlLinesOf(m.Body);
  }
  if (post->Journal.Outcome == JournalHot)
    SummaryLine("Note", "a post a crash stopped would be rolled back first");
  SummaryLine("Exit code", "0");
}
