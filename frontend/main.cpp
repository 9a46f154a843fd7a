#include "frontend/frontend.h"

int main(int argc, char **argv) {
  DropnoteMain(argc, argv);
}
