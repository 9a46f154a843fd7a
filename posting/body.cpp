#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "posting/posting.h"

namespace {

const char TearPrefix[] = "--- ";
const char OriginPrefix[] = " * Origin: ";
const char TearLine[] = "--- Bexora 2.10 \r\n";

// The message file, read whole into one buffer. The text ends at the
// physical end of the file or at the first Ctrl-Z.
constexpr size_t PieceBytes = 65536;
struct TextReader {
  HostFile File;
  uint8_t *Buffer; // Piece, or a buffer from the host's pages
  size_t Size;     // the buffer's bytes
  size_t Pos, Len;
  size_t TextEnd; // the first Ctrl-Z, or Len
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

Result UseBuffer(TextReader *in, size_t size) {
  uint8_t *buffer = static_cast<uint8_t *>(HostAllocLarge(size));
  if (!buffer) return HostStop(DosHeapOverflow, StopHeapMemory);
  in->Buffer = buffer;
  in->Size = size;
  return 0;
}

// A regular file of known length is read in one read, into a buffer one
// byte longer than the file, and its end found by one more read; others
// start in the 64 KiB piece, and the buffer grows as they fill it.
Result ChooseBuffer(TextReader *in) {
  uint64_t bytes;
  in->Buffer = in->Piece;
  in->Size = PieceBytes;
  if (!HostOpenedLength(&in->File, &bytes) || bytes < PieceBytes) return 0;
  if (bytes > WholeTextBytes) bytes = WholeTextBytes;
  return UseBuffer(in, static_cast<size_t>(bytes) + 1);
}

// Twice the room, up to the buffer's limit; *grown false there.
Result GrowBuffer(TextReader *in, bool *grown) {
  *grown = false;
  if (in->Size >= MostBufferBytes) return 0;
  uint8_t *old = in->Buffer;
  size_t oldBytes = in->Size;
  size_t size = in->Size * 2 < MostBufferBytes ? in->Size * 2 : MostBufferBytes;
  if (Result r = UseBuffer(in, size)) return r;
  memcpy(in->Buffer, old, in->Len);
  if (old != in->Piece) HostFreeLarge(old, oldBytes);
  *grown = true;
  return 0;
}

void ReleaseBuffer(TextReader *in) {
  if (in->Buffer != in->Piece) HostFreeLarge(in->Buffer, in->Size);
  in->Buffer = in->Piece;
  in->Size = PieceBytes;
}

// A regular file ends only where a read gives nothing: files that report a
// length of 0 (those of /proc and /sys, some FUSE file systems) are read on.
// Any other file (a pipe, a terminal) is read by the host until its end, so
// a read that fills less than was asked has met it.
bool ReadMetTheEnd(const TextReader *in, size_t got, size_t asked) {
  return in->File.Regular ? got == 0 : got < asked;
}

// Reads the text into the buffer up to its end or its first Ctrl-Z
// (nothing behind that is read). *whole false when the text goes on past
// the longest text a message can be made of.
Result ReadWholeText(TextReader *in, bool *whole) {
  in->Pos = in->Len = 0;
  for (;;) {
    if (in->Len == in->Size) {
      if (Result r = GrowBuffer(in, whole)) return r;
      if (!*whole) return 0;
    }
    size_t asked = in->Size - in->Len;
    uint64_t got;
    Result r = HostRead(&in->File, in->Buffer + in->Len, static_cast<uint32_t>(asked), &got);
    if (r != 0 && r != DosShortRead) return HostStop(r, StopMessageFileRead);
    const void *eof = memchr(in->Buffer + in->Len, 26, static_cast<size_t>(got));
    in->Len += static_cast<size_t>(got);
    if (eof || ReadMetTheEnd(in, static_cast<size_t>(got), asked)) {
      in->TextEnd =
          eof ? static_cast<size_t>(static_cast<const uint8_t *>(eof) - in->Buffer) : in->Len;
      *whole = in->TextEnd <= WholeTextBytes;
      return 0;
    }
  }
}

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

// One line of the text: its first 255 characters, where they lie.
struct Line {
  const char *Ch;
  size_t Len;
};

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
// another file.
Result OpenMessageFile(TextReader *in, const PathName *fileName) {
  if (fileName->TooLong) return HostStop(DosPathNotFound, StopMessageFileOpen);
  if (Result r = HostOpenFile(&in->File, fileName->Ch, 1, HostReadOnly))
    return HostStop(r, StopMessageFileOpen);
  in->Pos = in->Len = in->TextEnd = 0;
  return ChooseBuffer(in);
}

// The whole text in the board's code page, in place, before its lines are
// found and cut: the cuts count the bytes as stored. What followed a
// Ctrl-Z is dropped with it.
bool ConvertWholeText(TextReader *in, int codePage) {
  size_t stored;
  if (!HostConvertText(codePage, in->Buffer, in->TextEnd, in->Buffer, in->TextEnd, &stored))
    return false;
  in->TextEnd = in->Len = stored;
  return true;
}

// The entry of a line: its first 255 characters and CR LF, which every
// line keeps, however long it was, so that no reader of the base sees it
// run into the next one.
size_t EntryLength(size_t len) {
  return (len < 255 ? len : 255) + 2;
}

const char LineEnd[2] = {'\r', '\n'};

bool AppendEntry(TextImage *body, const Line *line) {
  return AppendChars(body, line->Ch, line->Len) && AppendChars(body, LineEnd, 2);
}

bool StartsWith(const Line *line, const char *prefix, size_t n) {
  return line->Len >= n && memcmp(line->Ch, prefix, n) == 0;
}

} // namespace

PString NumberText(int16_t value) {
  return DecimalText(value, 1);
}

PString FormatAddress(int16_t zone, int16_t net, int16_t node, int16_t point) {
  PString s;
  s.Len = 0;
  const int16_t parts[4] = {zone, net, node, point};
  const char *const before[4] = {"(", ":", "/", "."};
  for (int i = 0; i < 4; ++i) {
    PStrAppendC(&s, 255, before[i]);
    PString number = NumberText(parts[i]);
    PStrAppend(&s, 255, number.Ch, number.Len);
  }
  PStrAppendC(&s, 255, ")");
  return s;
}

BoardKind BoardKindOf(const BoardTable *table, uint8_t board) {
  return KindOfBoardType(BoardType(table, board));
}

namespace {

// Entries that stand in the buffer as they are stored, one after the
// other: they go to the body in one piece.
struct Run {
  const char *Start;
  size_t Len;
};

bool Flush(TextImage *body, Run *run) {
  bool stored = run->Len == 0 || AppendChars(body, run->Start, run->Len);
  run->Len = 0;
  return stored;
}

// The text read line by line into body from the reader's buffer. Lines
// ended by CR LF are their own entries, and runs of them are copied whole;
// only a line that ends otherwise, or is cut, is stored on its own.
Result ReadLines(TextReader *in, TextImage *body, BodyMarks *marks) {
  Run run = {nullptr, 0};
  // A body past the most text a message can hold is refused when it is
  // written, whatever follows; taking lines stops there, so that a huge
  // text costs no more memory than the longest message.
  uint64_t chars = 0;
  Line line;
  bool asIs;
  while (chars <= MaxBodyChars && TakeLine(in, &line, &asIs)) {
    if (!marks->OriginSeen)
      marks->OriginSeen = StartsWith(&line, OriginPrefix, sizeof OriginPrefix - 1);
    if (!marks->TearSeen) marks->TearSeen = StartsWith(&line, TearPrefix, sizeof TearPrefix - 1);
    size_t entry = EntryLength(line.Len);
    chars += entry;
    if (asIs && run.Len > 0 && run.Start + run.Len == line.Ch) {
      run.Len += entry;
      continue;
    }
    if (!Flush(body, &run)) return HostStop(DosHeapOverflow, StopLineMemory);
    if (asIs)
      run = Run{line.Ch, entry};
    else if (!AppendEntry(body, &line))
      return HostStop(DosHeapOverflow, StopLineMemory);
  }
  if (!Flush(body, &run)) return HostStop(DosHeapOverflow, StopLineMemory);
  return 0;
}

// The most characters the text can make: an entry holds at most two
// characters for each byte of its line and line end, and two more for a
// last line with no line end; never more than the longest message and its
// last entry. The tear and origin lines come behind.
uint64_t MostChars(const TextReader *in) {
  uint64_t most = MaxBodyChars + 257;
  uint64_t here = 2 * uint64_t{in->TextEnd} + 2;
  return (here < most ? here : most) + 2 + sizeof TearLine + 257;
}

// A text longer than any message can be made of is refused (marks->TooLong)
// without taking its lines.
Result ReadOpenedText(TextReader *in, int codePage, TextImage *body, BodyMarks *marks) {
  bool whole;
  if (Result r = ReadWholeText(in, &whole)) return r;
  if (!whole) {
    marks->TooLong = true;
    return 0;
  }
  if (!ConvertWholeText(in, codePage)) return ResultNoConverter;
  if (!MakeTextImage(body, MostChars(in))) return HostStop(DosHeapOverflow, StopLineMemory);
  return ReadLines(in, body, marks);
}

} // namespace

Result ReadMessageText(const PathName *fileName, int codePage, TextImage *body, BodyMarks *marks) {
  InitTextImage(body);
  *marks = BodyMarks{false, false, false};
  TextReader in;
  HostInitFile(&in.File);
  in.Buffer = in.Piece;
  in.Size = PieceBytes;
  if (Result r = OpenMessageFile(&in, fileName)) {
    if (in.File.IsOpen) HostClose(&in.File);
    return r;
  }
  Result r = ReadOpenedText(&in, codePage, body, marks);
  ReleaseBuffer(&in);
  Result c = HostClose(&in.File);
  if (r != 0) return r;
  return c != 0 ? HostStop(c, StopMessageFileClose) : 0;
}

Result CloseBody(const ConfigRecord *config, TextImage *body, BoardKind kind,
                 const BodyMarks *marks) {
  if (kind != KindEchomail) return 0;
  bool tearSeen = marks->TearSeen, originSeen = marks->OriginSeen;
  bool stored = true;
  if (!tearSeen && !originSeen) stored = AppendChars(body, "\r\n", 2);
  if (!tearSeen && stored) stored = AppendChars(body, TearLine, sizeof TearLine - 1);
  if (!originSeen && stored) {
    PString origin;
    PStrSetC(&origin, 255, OriginPrefix);
    PString text;
    ConfigString(config, CfgOriginLine, &text);
    PStrAppend(&origin, 255, text.Ch, text.Len);
    PStrAppendC(&origin, 255, " ");
    PString address = FormatAddress(ConfigWord(config, CfgZone), ConfigWord(config, CfgNet),
                                    ConfigWord(config, CfgNode), ConfigWord(config, CfgPoint));
    PStrAppend(&origin, 255, address.Ch, address.Len);
    // Cut to 255 characters like any line, and its CR LF kept.
    stored = AppendChars(body, origin.Ch, origin.Len) && AppendChars(body, LineEnd, 2);
  }
  return stored ? 0 : HostStop(DosHeapOverflow, StopLineMemory);
}

Result AssembleBody(const ConfigRecord *config, TextImage *body, const PathName *fileName,
                    BoardKind kind, int codePage) {
  BodyMarks marks;
  if (Result r = ReadMessageText(fileName, codePage, body, &marks)) return r;
  return CloseBody(config, body, kind, &marks);
}
