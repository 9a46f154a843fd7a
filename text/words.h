// The words of a command line, as DOS hands them over, and the words every
// program of DROPNOTE takes on its own: dropnote, dropnote-inspect and
// dropnote-mkboard read their command lines the same way.
#pragma once

#include <cstddef>

enum { MaxArgs = 64 };

// A word of the command line, where it lies in the text the host handed
// over: kept whole, whatever its length.
struct Word {
  const char *Ch;
  size_t Len;
};
struct CommandLine {
  int Count;
  Word Words[MaxArgs];
};

// The words of the command line, split at every character of code 32 or
// less, as DOS hands them over: no quoting, so a word never holds a blank.
void SplitCommandLine(int argc, char **argv, CommandLine *out);
// Whether the word asks for help: "--help", and "/?" where the host's
// programs take it (Windows); or for the version: "--version".
bool IsHelpWord(const Word *w);
bool IsVersionWord(const Word *w);
