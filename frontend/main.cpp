// The entry of dropnote: the whole run, then the end of the process with
// its exit code or run-time stop.
#include "frontend/frontend.h"

// The program's entry: the run, then its end (the exit handlers, a stop's
// console line, the exit code).
int main(int argc, char **argv) {
  HostExit(DropnoteMain(argc, argv));
}
