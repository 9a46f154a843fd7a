#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "posting/posting.h"

namespace {

const char TearPrefix[] = "--- ";
const char OriginPrefix[] = " * Origin: ";
const char TearLine[] = "--- Bexora 2.10 \r\n";

// The message file, read through a large buffer. The text ends at the
// physical end of the file or at the first Ctrl-Z.
constexpr size_t PieceBytes = 65536;
struct TextReader {
  HostFile File;
  uint8_t *Buffer; // Piece, or a buffer for the whole file
  size_t Size;
  size_t Pos, Len;
  size_t TextEnd; // the first Ctrl-Z in the buffer, or Len
  bool Ended;
  // A read that failed ends the text where it stands; the failure is the
  // read's outcome, told once the reading is over.
  Result Failure;
  uint8_t Piece[PieceBytes];
};
TextReader Reader;

// The text is read whole into the buffer before any of it is taken apart:
// whether it is UTF-8, and so which code page its bytes are in, is a
// question about all of it. A text of UTF-8 characters stores at least a
// byte for every four, so one longer than this is too long for a message
// whatever it holds; past it, the rest is read through the buffer as it
// comes, and the text is stored as given.
constexpr size_t WholeTextBytes = 4 * MaxBodyChars + 4;

// A regular file of known length is read in one read, into a buffer one
// byte longer than the file, and its end found by one more read; others
// start in the 64 KiB piece, and the buffer grows as they fill it.
size_t BufferBytes = 0; // as allocated

Result UseBuffer(size_t size) {
  uint8_t *buffer = static_cast<uint8_t *>(HostAllocLarge(size));
  if (!buffer) return HostStop(DosHeapOverflow, StopHeapMemory);
  BufferBytes = size;
  Reader.Buffer = buffer;
  Reader.Size = size;
  return 0;
}

Result ChooseBuffer() {
  uint64_t bytes;
  Reader.Buffer = Reader.Piece;
  Reader.Size = PieceBytes;
  if (!HostOpenedLength(&Reader.File, &bytes) || bytes < PieceBytes) return 0;
  if (bytes > WholeTextBytes) bytes = WholeTextBytes;
  return UseBuffer(static_cast<size_t>(bytes) + 1);
}

// Twice the room, up to the whole text's limit; *grown false there.
Result GrowBuffer(bool *grown) {
  *grown = false;
  if (Reader.Size >= WholeTextBytes) return 0;
  uint8_t *old = Reader.Buffer;
  size_t oldBytes = BufferBytes;
  size_t size = Reader.Size * 2 < WholeTextBytes ? Reader.Size * 2 : WholeTextBytes;
  if (Result r = UseBuffer(size)) return r;
  memcpy(Reader.Buffer, old, Reader.Len);
  if (old != Reader.Piece) HostFreeLarge(old, oldBytes);
  *grown = true;
  return 0;
}

void ReleaseBuffer() {
  if (Reader.Buffer != Reader.Piece) HostFreeLarge(Reader.Buffer, BufferBytes);
  Reader.Buffer = Reader.Piece;
  Reader.Size = PieceBytes;
}

// A regular file ends only where a read gives nothing: files that report a
// length of 0 (those of /proc and /sys, some FUSE file systems) are read on.
// Any other file (a pipe, a terminal) is read by the host until its end, so
// a read that fills less than was asked has met it.
bool ReadMetTheEnd(size_t got, size_t asked) {
  return Reader.File.Regular ? got == 0 : got < asked;
}

// Reads the text into the buffer, behind what it holds, up to its end or
// its first Ctrl-Z (nothing behind that is read). *whole false when the
// text goes on past the whole text's limit.
Result ReadWholeText(bool *whole) {
  Reader.Pos = Reader.Len = 0;
  for (;;) {
    if (Reader.Len == Reader.Size) {
      if (Result r = GrowBuffer(whole)) return r;
      if (!*whole) {
        Reader.TextEnd = Reader.Len;
        return 0;
      }
    }
    size_t asked = Reader.Size - Reader.Len;
    uint64_t got;
    Result r =
        HostRead(&Reader.File, Reader.Buffer + Reader.Len, static_cast<uint32_t>(asked), &got);
    if (r != 0 && r != DosShortRead) return HostStop(r, StopMessageFileRead);
    const void *eof = memchr(Reader.Buffer + Reader.Len, 26, static_cast<size_t>(got));
    Reader.Len += static_cast<size_t>(got);
    if (eof || ReadMetTheEnd(static_cast<size_t>(got), asked)) {
      Reader.TextEnd =
          eof ? static_cast<size_t>(static_cast<const uint8_t *>(eof) - Reader.Buffer) : Reader.Len;
      Reader.Ended = true;
      *whole = true;
      return 0;
    }
  }
}

bool Fill() {
  if (Reader.Ended) return false;
  uint64_t got;
  Result r = HostRead(&Reader.File, Reader.Buffer, static_cast<uint32_t>(Reader.Size), &got);
  if (r != 0 && r != DosShortRead) {
    Reader.Failure = HostStop(r, StopMessageFileRead);
    Reader.Ended = true;
    return false;
  }
  Reader.Pos = 0;
  Reader.Len = static_cast<size_t>(got);
  // Ctrl-Z is looked for once per buffer rather than once per line.
  const void *eof = memchr(Reader.Buffer, 26, Reader.Len);
  Reader.TextEnd =
      eof ? static_cast<size_t>(static_cast<const uint8_t *>(eof) - Reader.Buffer) : Reader.Len;
  Reader.Ended = ReadMetTheEnd(Reader.Len, Reader.Size);
  return Reader.Len > 0;
}

int PeekByte() {
  if (Reader.Pos == Reader.Len && !Fill()) return -1;
  return Reader.Buffer[Reader.Pos];
}

// The length of the text from the position to the first line end (CR or
// LF) before the text's end in the buffer (to that end when there is none),
// in one pass over the bytes: sixteen at a time where the processor has the
// instructions for it (every x86-64 does). Against a search for each of the
// two bytes with the C library's memchr, that stores an 8 MB body of
// 80-byte lines 5 to 8 % faster (its reading and cut 0.4 ms of 5.4).
size_t LineLength() {
  const uint8_t *p = Reader.Buffer + Reader.Pos;
  size_t n = Reader.TextEnd - Reader.Pos;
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

// Reads one line into line, across as many buffers as it takes: its first
// 255 characters go to line, the rest up to the line end is skipped. A line
// ends at a CR, which is consumed with one LF right behind it, or at an LF
// on its own, the line end of the host's own text files. Returns false when
// the text has ended before the line began.
bool ReadLongLine(PString *line) {
  line->Len = 0;
  int c = PeekByte();
  if (c < 0 || c == 26) return false;
  for (;;) {
    if (Reader.Pos == Reader.Len && !Fill()) return true;
    const uint8_t *start = Reader.Buffer + Reader.Pos;
    size_t avail = Reader.Len - Reader.Pos;
    size_t text = Reader.TextEnd - Reader.Pos; // up to a Ctrl-Z in the buffer
    size_t n = LineLength();
    PStrAppend(line, 255, reinterpret_cast<const char *>(start), n);
    Reader.Pos += n;
    if (n == avail) continue;
    if (n == text) return true; // Ctrl-Z ends the text; it stays unread
    uint8_t end = start[n];
    ++Reader.Pos; // the CR or the LF
    if (end == 13 && PeekByte() == 10) ++Reader.Pos;
    return true;
  }
}

// One line of the text: its first 255 characters, where they lie.
struct Line {
  const char *Ch;
  size_t Len;
};
PString Spill; // a line read across buffers

enum LineFound { NoLine, LineHere, LineAcross };

// Takes the next line where it lies in the buffer with what ends it, as
// nearly every line does. LineAcross: it (or the LF of its CR) goes on in
// the next buffer, and nothing is taken. *asIs: the line's bytes in the
// buffer, its CR LF included, are its entry as stored.
LineFound TakeLineHere(Line *line, bool *asIs) {
  if (Reader.Pos == Reader.Len) return Reader.Ended ? NoLine : LineAcross;
  if (Reader.Pos == Reader.TextEnd) return NoLine; // at a Ctrl-Z
  const uint8_t *start = Reader.Buffer + Reader.Pos;
  size_t avail = Reader.Len - Reader.Pos;
  size_t text = Reader.TextEnd - Reader.Pos;
  size_t n = LineLength();
  bool ended = n < text; // at a CR or an LF
  // A CR as the buffer's last byte may have its LF in the next buffer.
  if (n == avail || (ended && start[n] == 13 && n + 1 == avail)) return LineAcross;
  line->Ch = reinterpret_cast<const char *>(start);
  line->Len = n < 255 ? n : 255;
  Reader.Pos += n;
  *asIs = false;
  if (!ended) return LineHere; // Ctrl-Z ends the text; it stays unread
  ++Reader.Pos;
  bool crLf = start[n] == 13 && Reader.Buffer[Reader.Pos] == 10;
  if (crLf) ++Reader.Pos;
  *asIs = crLf && n + 2 < 255;
  return LineHere;
}

// A name longer than the host takes is path not found: cut, it could name
// another file.
Result OpenMessageFile(const PathName *fileName) {
  if (fileName->TooLong) return HostStop(DosPathNotFound, StopMessageFileOpen);
  if (Result r = HostOpenFile(&Reader.File, fileName->Ch, 1, HostReadOnly))
    return HostStop(r, StopMessageFileOpen);
  Reader.Pos = Reader.Len = Reader.TextEnd = 0;
  Reader.Ended = false;
  Reader.Failure = 0;
  return ChooseBuffer();
}

// The whole text in the board's code page, in place, before its lines are
// found and cut: the cuts count the bytes as stored. What followed a
// Ctrl-Z is dropped with it.
bool ConvertWholeText(int codePage) {
  size_t stored;
  if (!HostConvertText(codePage, Reader.Buffer, Reader.TextEnd, Reader.Buffer, Reader.TextEnd,
                       &stored))
    return false;
  Reader.TextEnd = Reader.Len = stored;
  return true;
}

// The entry of a line of len characters: the line and CR LF, cut to 255.
size_t EntryLength(size_t len) {
  return len + 2 < 255 ? len + 2 : 255;
}

bool AppendEntry(TextImage *body, const Line *line) {
  static const char LineEnd[2] = {'\r', '\n'};
  size_t entry = EntryLength(line->Len);
  return AppendChars(body, line->Ch, line->Len) && AppendChars(body, LineEnd, entry - line->Len);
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

// The text read line by line into body, from the reader's buffer and on
// through further reads. Lines ended by CR LF and short enough to keep it
// are their own entries, and runs of them are copied whole; only a line
// that ends otherwise, or is cut, is stored on its own. A run is stored
// before the buffer is filled again.
Result ReadLines(TextImage *body, BodyMarks *marks) {
  marks->TearSeen = marks->OriginSeen = false;
  Run run = {nullptr, 0};
  // A body past the most text a message can hold is refused when it is
  // written, whatever follows; reading stops there, so that a huge or
  // endless file costs no more memory than the longest message.
  uint64_t chars = 0;
  while (chars <= MaxBodyChars) {
    Line line;
    bool asIs = false;
    LineFound found = TakeLineHere(&line, &asIs);
    if (found == NoLine) break;
    if (found == LineAcross) {
      if (!Flush(body, &run)) return HostStop(DosHeapOverflow, StopLineMemory);
      if (!ReadLongLine(&Spill)) break;
      line = Line{Spill.Ch, Spill.Len};
      asIs = false;
    }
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
  return Reader.Failure;
}

// The most characters the text in the buffer can make: an entry holds at
// most two characters for each byte of its line and line end, and one more
// for a last line with no line end; never more than the longest message
// and its last line. A text that goes on past the buffer is taken at that
// most. The tear and origin lines come behind.
uint64_t MostChars(bool whole) {
  uint64_t most = MaxBodyChars + 255;
  uint64_t here = 2 * uint64_t{Reader.TextEnd} + 2;
  return (whole && here < most ? here : most) + 2 + sizeof TearLine + 255;
}

Result ReadOpenedText(int codePage, TextImage *body, BodyMarks *marks) {
  bool whole;
  if (Result r = ReadWholeText(&whole)) return r;
  if (whole && !ConvertWholeText(codePage)) return ResultNoConverter;
  if (!MakeTextImage(body, MostChars(whole))) return HostStop(DosHeapOverflow, StopLineMemory);
  return ReadLines(body, marks);
}

} // namespace

Result ReadMessageText(const PathName *fileName, int codePage, TextImage *body, BodyMarks *marks) {
  InitTextImage(body);
  if (Result r = OpenMessageFile(fileName)) {
    if (Reader.File.IsOpen) HostClose(&Reader.File);
    return r;
  }
  Result r = ReadOpenedText(codePage, body, marks);
  ReleaseBuffer();
  Result c = HostClose(&Reader.File);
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
    PStrAppend(&origin, 255, "\r\n", 2);
    stored = AppendChars(body, origin.Ch, origin.Len);
  }
  return stored ? 0 : HostStop(DosHeapOverflow, StopLineMemory);
}

Result AssembleBody(const ConfigRecord *config, TextImage *body, const PathName *fileName,
                    BoardKind kind, int codePage) {
  BodyMarks marks;
  if (Result r = ReadMessageText(fileName, codePage, body, &marks)) return r;
  return CloseBody(config, body, kind, &marks);
}
