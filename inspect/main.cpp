// dropnote-inspect: lists and checks a Hudson message base, read-only.
#include <cstring>

#include "host/host.h"
#include "inspect/inspect.h"
#include "text/words.h"

namespace {

const char Usage[] = "usage: dropnote-inspect [--check | --repair] [board directory]";

void WriteInspectHelp() {
  static const char *const Lines[] = {
      Usage,
      "Lists the messages of a board's message base and checks that its files agree;",
      "the board directory is the operand, or RA. Exit status: 0 consistent,",
      "1 inconsistent, 2 unreadable, 3 the lock cannot be had.",
      "  --check    the findings only (\"consistent\" when there are none)",
      "  --repair   roll back a post a crash stopped, or cut a torn base back to",
      "             its last whole message, then check it",
      "  DROPNOTE_CODEPAGE  the base's code page, for the texts shown: 437 (the",
      "             default) ... or raw (the bytes as stored)",
      HostManualPointer(true),
  };
  for (const char *line : Lines)
    HostWriteText(line);
}

// Where the host hands over the command line as one tail (Windows), its
// words are taken from it as dropnote takes its own: the program's name is
// skipped as the C run-time skips it, so that a backslash before a quote in
// the name ("%~dp0"dropnote-inspect.exe) leaves the operands as they are.
struct TailWords {
  char Text[32768];
  char *Words[MaxArgs + 1];
};

void WordsOfTail(const char *tail, TailWords *out, int *argc, char ***argv) {
  static char name[] = "dropnote-inspect";
  char *line[] = {name, const_cast<char *>(tail)};
  CommandLine words;
  SplitCommandLine(2, line, &words);
  out->Words[0] = name;
  size_t at = 0;
  int n = words.Count < MaxArgs ? words.Count : MaxArgs;
  for (int i = 0; i < n; ++i) {
    const Word &w = words.Words[i];
    if (at + w.Len + 1 > sizeof out->Text) break;
    memcpy(out->Text + at, w.Ch, w.Len);
    out->Text[at + w.Len] = 0;
    out->Words[i + 1] = out->Text + at;
    at += w.Len + 1;
  }
  *argc = n + 1;
  *argv = out->Words;
}

} // namespace

int main(int argc, char **argv) {
  static TailWords tailWords;
  if (const char *tail = HostCommandTail(HostRawText)) WordsOfTail(tail, &tailWords, &argc, &argv);
  Word first = {argc == 2 ? argv[1] : "", argc == 2 ? strlen(argv[1]) : 0};
  if (argc == 2 && IsHelpWord(&first)) {
    WriteInspectHelp();
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    HostWriteText("dropnote-inspect " DROPNOTE_VERSION);
    return 0;
  }
  bool list = true, repair = false;
  const char *dir = "";
  int operands = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--check") == 0 || strcmp(argv[i], "-c") == 0) {
      list = false;
    } else if (strcmp(argv[i], "--repair") == 0) {
      repair = true;
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      HostWriteText(Usage);
      return InspectUnreadable;
    } else {
      dir = argv[i];
      ++operands;
    }
  }
  if (operands > 1) {
    HostWriteText(Usage);
    return InspectUnreadable;
  }
  return repair ? RepairBase(dir) : InspectBase(dir, list);
}
