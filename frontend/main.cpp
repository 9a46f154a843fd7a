#include "frontend/frontend.h"
#include "host/host.h"

// Where the host hands over the command line as DOS does, as one tail, it
// is the one word that the front end splits; elsewhere the words come as
// the host split them, and the front end splits them again.
// The host's conversion of the tail follows DROPNOTE_CODEPAGE; a value that
// names no code page is refused once the words are counted.
int main(int argc, char **argv) {
  int codePage;
  if (!HostTextCodePage(&codePage)) codePage = HostRawText;
  if (const char *tail = HostCommandTail(codePage)) {
    static char name[] = "dropnote";
    char *words[] = {name, const_cast<char *>(tail), nullptr};
    DropnoteMain(2, words);
  }
  DropnoteMain(argc, argv);
}
