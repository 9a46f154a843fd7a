// dropnote-inspect: lists and checks a Hudson message base, read-only.
#include <cstring>

#include "host/host.h"
#include "inspect/inspect.h"

int main(int argc, char **argv) {
  bool list = true, repair = false;
  const char *dir = "";
  int operands = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--check") == 0 || strcmp(argv[i], "-c") == 0) {
      list = false;
    } else if (strcmp(argv[i], "--repair") == 0) {
      repair = true;
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      HostWriteText("usage: dropnote-inspect [--check | --repair] [board directory]");
      return InspectUnreadable;
    } else {
      dir = argv[i];
      ++operands;
    }
  }
  if (operands > 1) {
    HostWriteText("usage: dropnote-inspect [--check | --repair] [board directory]");
    return InspectUnreadable;
  }
  return repair ? RepairBase(dir) : InspectBase(dir, list);
}
