#include "frontend/frontend.h"

// The program's entry: the run, then its end (the exit handlers, a stop's
// console line, the exit code).
int main(int argc, char **argv) {
  HostExit(DropnoteMain(argc, argv));
}
