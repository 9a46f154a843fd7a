// dropnote-inspect: lists and checks a Hudson message base, read-only.
#include <cstring>

#include "host/host.h"
#include "inspect/inspect.h"

namespace {

const char Usage[] = "usage: dropnote-inspect [--check | --repair] [board directory]";

void WriteHelp() {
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
      HostManualPointer(),
  };
  for (const char *line : Lines)
    HostWriteText(line);
}

bool HelpWord(const char *w) {
  return strcmp(w, "--help") == 0 || (HostSlashHelp() && strcmp(w, "/?") == 0);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && HelpWord(argv[1])) {
    WriteHelp();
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
