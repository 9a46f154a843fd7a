// The message file's reader: the file read whole into one buffer, its end
// found, its text converted, and its lines taken one by one.
#include "posting/reader.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

Result UseBuffer(TextReader *in, size_t size) {
  uint8_t *buffer = static_cast<uint8_t *>(HostAllocLarge(size));
  if (!buffer) return OutOfMemory("the buffer of the message file", StopHeapMemory);
  in->Buffer = buffer;
  in->Size = size;
  return {};
}

// A regular file of known length is read in one read, into a buffer one
// byte longer than the file; others start in the 64 KiB piece, and the
// buffer grows as they fill it.
Result ChooseBuffer(TextReader *in) {
  uint64_t bytes;
  in->Buffer = in->Piece;
  in->Size = PieceBytes;
  in->OpenedBytes = 0;
  if (!HostOpenedLength(&in->File, &bytes)) return {};
  in->OpenedBytes = bytes;
  if (bytes < PieceBytes) return {};
  if (bytes > WholeTextBytes) bytes = WholeTextBytes;
  return UseBuffer(in, static_cast<size_t>(bytes) + 1);
}

// Twice the room, up to the buffer's limit; *grown false there.
Result GrowBuffer(TextReader *in, bool *grown) {
  *grown = false;
  if (in->Size >= MostBufferBytes) return {};
  uint8_t *old = in->Buffer;
  size_t oldBytes = in->Size;
  size_t size = in->Size * 2 < MostBufferBytes ? in->Size * 2 : MostBufferBytes;
  if (Result r = UseBuffer(in, size)) return r;
  memcpy(in->Buffer, old, in->Len);
  if (old != in->Piece) HostFreeLarge(old, oldBytes);
  *grown = true;
  return {};
}

void ReleaseBuffer(TextReader *in) {
  if (in->Buffer != in->Piece) HostFreeLarge(in->Buffer, in->Size);
  in->Buffer = in->Piece;
  in->Size = PieceBytes;
}

// A regular file ends where a read gives nothing, or where a read that
// was given less than it asked for has brought the text to the length the
// open saw: the file held no more then (a file that has grown since gives
// more, and is read on). Files that report a length of 0 (those of /proc
// and /sys, some FUSE file systems) are read on until a read gives nothing.
// Any other file (a pipe, a terminal) is read by the host until its end, so
// a read that fills less than was asked has met it.
bool ReadMetTheEnd(const TextReader *in, size_t got, size_t asked) {
  if (!in->File.Regular) return got < asked;
  return got == 0 || (got < asked && in->OpenedBytes > 0 && in->Len == in->OpenedBytes);
}

} // namespace

// Reads the text into the buffer up to its end or its first Ctrl-Z
// (nothing behind that is read). *whole false when the text goes on past
// the longest text a message can be made of.
Result ReadWholeText(TextReader *in, bool *whole) {
  in->Pos = in->Len = 0;
  for (;;) {
    if (in->Len == in->Size) {
      if (Result r = GrowBuffer(in, whole)) return r;
      if (!*whole) return {};
    }
    size_t asked = in->Size - in->Len;
    uint64_t got;
    Result r = HostRead(&in->File, in->Buffer + in->Len, static_cast<uint32_t>(asked), &got);
    if (r && !ResultIs(r, DosShortRead)) return Stopped(r, StopMessageFileRead);
    const void *eof = memchr(in->Buffer + in->Len, 26, static_cast<size_t>(got));
    in->Len += static_cast<size_t>(got);
    if (eof || ReadMetTheEnd(in, static_cast<size_t>(got), asked)) {
      in->TextEnd =
          eof ? static_cast<size_t>(static_cast<const uint8_t *>(eof) - in->Buffer) : in->Len;
      *whole = in->TextEnd <= WholeTextBytes;
      return {};
    }
  }
}

namespace {

// The length of the text from the position to the first line end (CR or
// LF) before the text's end (to that end when there is none), in one pass
// over the bytes: sixteen at a time where the processor has the
// instructions for it (every x86-64 does). Against a search for each of the
// two bytes with the C library's memchr, that stores an 8 MB body of
// 80-byte lines 5 to 8 % faster (its reading and cut 0.4 ms of 5.4).
size_t LineLength(const TextReader *in) {
  const uint8_t *p = in->Buffer + in->Pos;
  size_t n = in->TextEnd - in->Pos;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8(10), cr = _mm_set1_epi8(13);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (ends != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(ends)));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == 10 || p[i] == 13) return i;
  return n;
}

} // namespace

// Takes the next line of the text with what ends it: a CR, which is
// consumed with one LF right behind it, an LF on its own (the line end of
// the host's own text files), or the text's end. *asIs: the line's bytes,
// its CR LF included, are its entry as stored. False at the text's end.
bool TakeLine(TextReader *in, Line *line, bool *asIs) {
  if (in->Pos >= in->TextEnd) return false;
  const uint8_t *start = in->Buffer + in->Pos;
  size_t n = LineLength(in);
  line->Ch = reinterpret_cast<const char *>(start);
  line->Len = n < 255 ? n : 255;
  in->Pos += n;
  *asIs = false;
  if (in->Pos == in->TextEnd) return true; // the last line, with no line end
  ++in->Pos;
  bool crLf = start[n] == 13 && in->Pos < in->TextEnd && in->Buffer[in->Pos] == 10;
  if (crLf) ++in->Pos;
  *asIs = crLf && n <= 255;
  return true;
}

// A name longer than the host takes is path not found: cut, it could name
// another file. "-" alone is standard input, as for most tools that read a
// file; "./-" names a file of that name.
Result OpenMessageFile(TextReader *in, const PathName *fileName) {
  if (fileName->TooLong) return Stopped(HostNameTooLong(HostOpOpen), StopMessageFileOpen);
  bool input = fileName->Ch[0] == '-' && fileName->Ch[1] == 0;
  if (Result r =
          input ? HostOpenInput(&in->File) : HostOpenFile(&in->File, fileName->Ch, 1, HostReadOnly))
    return Stopped(r, StopMessageFileOpen);
  in->Pos = in->Len = in->TextEnd = 0;
  if (Result r = ChooseBuffer(in)) return r;
  // Standard input may stand anywhere in its file: its length says
  // nothing of where its text ends.
  if (input) in->OpenedBytes = 0;
  return {};
}

// The whole text in the board's code page, in place, before its lines are
// found and cut: the cuts count the bytes as stored. What followed a
// Ctrl-Z is dropped with it.
bool ConvertWholeText(TextReader *in, TextTables *texts, int codePage) {
  size_t stored;
  if (!ConvertText(texts, codePage, in->Buffer, in->TextEnd, in->Buffer, in->TextEnd, &stored))
    return false;
  in->TextEnd = in->Len = stored;
  return true;
}

Result CloseMessageFile(TextReader *in) {
  ReleaseBuffer(in);
  if (!in->File.IsOpen) return {};
  return HostClose(&in->File);
}
