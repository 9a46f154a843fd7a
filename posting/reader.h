// The message file's reader: the file read whole into one buffer, in the
// board's code page where it is UTF-8, then taken line by line, each line
// with what ends it. One reader for every kind of file: a regular file of
// any reported length, a pipe, a device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "msgbase/msgbase.h"
#include "text/codepage.h"
#include "text/pstring.h"

// The message file, read whole into one buffer. The text ends at the
// physical end of the file or at the first Ctrl-Z.
constexpr size_t PieceBytes = 65536;
struct TextReader {
  HostFile File;
  uint8_t *Buffer; // Piece, or a buffer from the host's pages
  size_t Size;     // the buffer's bytes
  size_t Pos, Len;
  size_t TextEnd;       // the first Ctrl-Z, or Len
  uint64_t OpenedBytes; // a regular file's length as its open saw it; 0: not known
  uint8_t Piece[PieceBytes];
};

// The text is read whole into the buffer before any of it is taken apart:
// whether it is UTF-8, and so which code page its bytes are in, is a
// question about all of it. A text of UTF-8 characters stores at least a
// byte for every four, so one longer than this is too long for a message
// whatever it holds, and reading stops there: an endless source (a device
// of zeros, a pipe of one line that never ends) costs at most this much
// memory and time. The buffer holds one byte more, so that a text of
// exactly this length is told from a longer one.
constexpr size_t WholeTextBytes = 4 * MaxBodyChars + 4;
constexpr size_t MostBufferBytes = WholeTextBytes + 1;

// One line of the text: its first 255 characters, where they lie.
struct Line {
  const char *Ch;
  size_t Len;
};

// Opens the message file, with its buffer; a name longer than the host
// takes is path not found.
Result OpenMessageFile(TextReader *in, const PathName *fileName);
// Reads the text into the buffer up to its end or its first Ctrl-Z;
// *whole false when it goes on past the longest text a message can be made
// of (nothing more of it is read).
Result ReadWholeText(TextReader *in, bool *whole);
// The whole text in the board's code page, in place; false when the host
// has no converter for it.
bool ConvertWholeText(TextReader *in, TextTables *texts, int codePage);
// The next line and what ends it; *asIs: its bytes and CR LF are its entry
// as stored. False at the text's end.
bool TakeLine(TextReader *in, Line *line, bool *asIs);
// The buffer given back and the file closed; the close's result.
Result CloseMessageFile(TextReader *in);
