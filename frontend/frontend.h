// The front end: start-up order, command line, usage text and the optional
// lock around the post.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "posting/posting.h"
#include "textlist/pstring.h"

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
// The board word's value as written: an optional sign, then decimal digits
// or "$" and hexadecimal ones; 0 for any other text, for a decimal value
// outside the signed 32-bit range and for a hexadecimal one wider than 32
// bits. ConvertBoardNumber: its low 16 bits as a signed number.
int64_t BoardNumberValue(const PString *text);
int16_t ConvertBoardNumber(const PString *text);
// Every "_" a space. With hostCodePage the text is in the host's own code
// page, walked by whole characters: the second byte of a double-byte
// character is left alone.
void UnderscoresToSpaces(PString *s, bool hostCodePage);
void WriteUsage();
// DROPNOTE_SYNC: unset, empty or "full" syncs every change of a post before
// it is reported stored; "off" syncs nothing. False for any other value.
bool SyncSetting(const char *value, bool *sync);

// The whole program: start-up, then the main sequence, with every console
// line but a run-time stop's. Returns how the run ends: its exit code, or a
// run-time stop (HostIsStop), for the entry to end it with (HostExit).
int DropnoteMain(int argc, char **argv);
