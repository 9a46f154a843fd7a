#include <cstring>

#include "posting/posting.h"

namespace {

const char TearPrefix[] = "--- ";
const char OriginPrefix[] = " * Origin: ";
const char TearLine[] = "--- Bexora 2.10 \r\n";

// The message file, read through a large buffer. The text ends at the
// physical end of the file or at the first Ctrl-Z.
struct TextReader {
  HostFile File;
  uint8_t Buffer[65536];
  size_t Pos, Len;
  bool Ended;
};
TextReader Reader;

bool Fill() {
  if (Reader.Ended) return false;
  uint64_t got;
  Result r = HostRead(&Reader.File, Reader.Buffer, sizeof Reader.Buffer, &got);
  if (r != 0 && r != DosShortRead) HostRunError(r, StopMessageFileRead);
  Reader.Pos = 0;
  Reader.Len = static_cast<size_t>(got);
  // A read that fills less than the buffer has met the end of the file.
  Reader.Ended = Reader.Len < sizeof Reader.Buffer;
  return Reader.Len > 0;
}

int PeekByte() {
  if (Reader.Pos == Reader.Len && !Fill()) return -1;
  return Reader.Buffer[Reader.Pos];
}

// The length of the text before the first line end (CR or LF) or Ctrl-Z of
// the n bytes at p (n when there is none). Each search is bounded by the
// one before it, so no byte is looked at twice.
size_t LineLength(const uint8_t *p, size_t n) {
  static const int Stops[3] = {10, 13, 26};
  size_t end = n;
  for (int stop : Stops) {
    const void *hit = memchr(p, stop, end);
    if (hit) end = static_cast<size_t>(static_cast<const uint8_t *>(hit) - p);
  }
  return end;
}

// Reads one line: its first 255 characters go to line, the rest up to the
// line end is skipped. A line ends at a CR, which is consumed with one LF
// right behind it, or at an LF on its own, the line end of the host's own
// text files. Returns false when the text has ended before the line began.
bool ReadLine(PString *line) {
  line->Len = 0;
  int c = PeekByte();
  if (c < 0 || c == 26) return false;
  for (;;) {
    if (Reader.Pos == Reader.Len && !Fill()) return true;
    const uint8_t *start = Reader.Buffer + Reader.Pos;
    size_t avail = Reader.Len - Reader.Pos;
    size_t n = LineLength(start, avail);
    PStrAppend(line, 255, reinterpret_cast<const char *>(start), n);
    Reader.Pos += n;
    if (n == avail) continue;
    uint8_t end = start[n];
    if (end == 26) return true; // Ctrl-Z ends the text; it stays unread
    ++Reader.Pos;               // the CR or the LF
    if (end == 13 && PeekByte() == 10) ++Reader.Pos;
    return true;
  }
}

// A name longer than a message file name may be is path not found: cut,
// it could name another file.
void OpenMessageFile(const PString *fileName) {
  if (fileName->Len > MaxMessageFileName) HostRunError(DosPathNotFound, StopMessageFileOpen);
  char name[256];
  PStrC(fileName, name);
  if (Result r = HostOpenFile(&Reader.File, name, 1, HostReadOnly))
    HostRunError(r, StopMessageFileOpen);
  Reader.Pos = Reader.Len = 0;
  Reader.Ended = false;
}

// The entry is the line and CR LF, cut to 255; the line itself is left as it
// was for the tear and origin tests.
// Returns the length of the entry.
size_t AppendEntry(LineList *body, PString *line) {
  uint8_t len = line->Len;
  PStrAppend(line, 255, "\r\n", 2);
  AppendLine(body, line);
  size_t entry = line->Len;
  line->Len = len;
  return entry;
}

bool StartsWith(const PString *line, const char *prefix, size_t n) {
  return line->Len >= n && memcmp(line->Ch, prefix, n) == 0;
}

} // namespace

PString NumberText(int16_t value) {
  char digits[8];
  int n = 0;
  int32_t v = value < 0 ? -static_cast<int32_t>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  PString s;
  s.Len = 0;
  if (value < 0) s.Ch[s.Len++] = '-';
  while (n > 0)
    s.Ch[s.Len++] = digits[--n];
  return s;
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

BoardKind BoardKindOf(uint8_t board) {
  switch (BoardTable[board].Bytes[BoardTypeOffset]) {
  case 1:
    return KindNetmail;
  case 2:
    return KindEchomail;
  default:
    return KindLocal;
  }
}

void AssembleBody(const ConfigRecord *config, LineList *body, const PString *fileName,
                  uint8_t board) {
  InitLineList(body);
  bool tearSeen = false, originSeen = false;
  OpenMessageFile(fileName);
  PString line;
  // A body past the most text a message can hold is refused when it is
  // written, whatever follows; reading stops there, so that a huge or
  // endless file costs no more memory than the longest message.
  uint64_t chars = 0;
  while (chars <= MaxBodyChars && ReadLine(&line)) {
    chars += AppendEntry(body, &line);
    if (!originSeen) originSeen = StartsWith(&line, OriginPrefix, sizeof OriginPrefix - 1);
    if (!tearSeen) tearSeen = StartsWith(&line, TearPrefix, sizeof TearPrefix - 1);
  }
  if (Result r = HostClose(&Reader.File)) HostRunError(r, StopMessageFileClose);
  if (BoardKindOf(board) != KindEchomail) return;
  if (!tearSeen && !originSeen) AppendText(body, "\r\n", 2);
  if (!tearSeen) AppendText(body, TearLine, sizeof TearLine - 1);
  if (!originSeen) {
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
    AppendLine(body, &origin);
  }
}
