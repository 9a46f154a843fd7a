// The front end: start-up order, command line, usage text and the optional
// lock around the post.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "textlist/pstring.h"

enum { MaxArgs = 64 };

struct CommandLine {
  int Count;
  PString Words[MaxArgs];
};

// The words of the command line, split at every character of code 32 or
// less, as DOS hands them over: no quoting, so a word never holds a blank.
void SplitCommandLine(int argc, char **argv, CommandLine *out);
int16_t ConvertBoardNumber(const PString *text);
void UnderscoresToSpaces(PString *s);
// The lock directory (MsgBaseDir with a trailing backslash) holds at most
// this many characters.
constexpr size_t MaxLockDirectory = 80;
// The lock file name: MsgBaseDir, a backslash unless it ends in one, and
// "MSGINFO.BBS". A directory longer than MaxLockDirectory is not cut: it is
// path not found (3), and no name is made.
Result LockFileName(const ConfigRecord *config, PString *out);
void WriteUsage();

// The whole program: start-up, then the main sequence. Never returns.
[[noreturn]] void DropnoteMain(int argc, char **argv);
