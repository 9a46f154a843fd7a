#include "frontend/frontend.h"
#include "host/host.h"

// Where the host hands over the command line as DOS does, as one tail, it
// is the one word that the front end splits; elsewhere the words come as
// the host split them, and the front end splits them again.
int main(int argc, char **argv) {
  if (const char *tail = HostCommandTail()) {
    static char name[] = "dropnote";
    char *words[] = {name, const_cast<char *>(tail), nullptr};
    DropnoteMain(2, words);
  }
  DropnoteMain(argc, argv);
}
