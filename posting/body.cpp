// The body: the message file read whole into its text records, line by
// line with the cut at 255 characters, and the closing lines of echomail.
#include <cstring>

#include "posting/posting.h"
#include "posting/reader.h"

namespace {

const char TearPrefix[] = "--- ";
const char OriginPrefix[] = " * Origin: ";
const char TearLine[] = "--- Bexora 2.10 \r\n";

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
    if (!Flush(body, &run)) return OutOfMemory("the text of the message", StopTextMemory);
    if (asIs)
      run = Run{line.Ch, entry};
    else if (!AppendEntry(body, &line))
      return OutOfMemory("the text of the message", StopTextMemory);
  }
  if (!Flush(body, &run)) return OutOfMemory("the text of the message", StopTextMemory);
  return {};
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
Result ReadOpenedText(TextReader *in, TextTables *texts, int codePage, TextImage *body,
                      BodyMarks *marks) {
  bool whole;
  if (Result r = ReadWholeText(in, &whole)) return r;
  if (!whole) {
    marks->TooLong = true;
    return {};
  }
  if (!ConvertWholeText(in, texts, codePage)) return Refused(ResultNoConverter);
  if (!MakeTextImage(body, MostChars(in)))
    return OutOfMemory("the text of the message", StopTextMemory);
  return ReadLines(in, body, marks);
}

} // namespace

Result ReadMessageText(TextReader *in, const PathName *fileName, TextTables *texts, int codePage,
                       TextImage *body, BodyMarks *marks) {
  InitTextImage(body);
  *marks = BodyMarks{false, false, false};
  HostInitFile(&in->File);
  in->Buffer = in->Piece;
  in->Size = PieceBytes;
  if (Result r = OpenMessageFile(in, fileName)) {
    CloseMessageFile(in);
    return r;
  }
  Result r = ReadOpenedText(in, texts, codePage, body, marks);
  Result c = CloseMessageFile(in);
  if (r) return r;
  if (c) return Stopped(c, StopMessageFileClose);
  return {};
}

Result CloseBody(const ConfigRecord *config, TextImage *body, BoardKind kind,
                 const BodyMarks *marks) {
  if (kind != KindEchomail) return {};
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
  if (!stored) return OutOfMemory("the text of the message", StopTextMemory);
  return {};
}
