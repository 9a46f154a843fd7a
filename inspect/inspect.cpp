// dropnote-inspect's look at a base: every file read whole under the
// readers' lock, the messages listed, each disagreement between the files
// one finding; and the one loader of a base file it shares with the repair.
#include "inspect/inspect.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "lock/lock.h"
#include "msgbase/msgbase.h"
#include "report/report.h"
#include "text/codepage.h"

Result CopyOfFile(HostFile *f, uint64_t max, uint64_t room, uint8_t **data, uint64_t *fileLen,
                  uint64_t *held) {
  *data = nullptr;
  *held = 0;
  if (Result r = HostFileBytes(f, fileLen)) return r;
  *held = *fileLen < max ? *fileLen : max;
  *data = static_cast<uint8_t *>(HostAlloc((*held > room ? *held : room) + 1));
  if (!*data) return OutOfMemory("a copy of a file of the base", StopHeapMemory);
  uint64_t got;
  if (*held == 0) return {};
  return HostRead(f, *data, static_cast<uint32_t>(*held), &got);
}

namespace {

// A file of the base held in memory, up to the most that a base within its
// limits can hold: a damaged or hostile file of any length costs no more.
struct Image {
  uint8_t *Data;
  uint64_t Len;     // the bytes held
  uint64_t FileLen; // the length of the file
  bool Present;
};

enum { ImgInfo, ImgIdx, ImgHdr, ImgToIdx, ImgTxt, ImgNetmail, ImgEchomail, ImgBoards, ImageCount };

// The text records a header may name: from StartBlock 65535 on, 32767 more.
constexpr uint64_t MaxTextRecord = MaxStartBlock + MaxTextBlocks;

struct Source {
  const char *Name;
  uint64_t MaxBytes;
  bool InBoardDirectory; // beside CONFIG.RA rather than in the message base
};
constexpr Source Sources[ImageCount] = {
    {BaseFiles[FileMsgInfo].Name, MostBytesHeld(FileMsgInfo), false},
    {BaseFiles[FileMsgIdx].Name, MostBytesHeld(FileMsgIdx), false},
    {BaseFiles[FileMsgHdr].Name, MostBytesHeld(FileMsgHdr), false},
    {BaseFiles[FileMsgToIdx].Name, MostBytesHeld(FileMsgToIdx), false},
    {BaseFiles[FileMsgTxt].Name, MostBytesHeld(FileMsgTxt), false},
    {BaseFiles[FileNetmail].Name, MostBytesHeld(FileNetmail), false},
    {BaseFiles[FileEchomail].Name, MostBytesHeld(FileEchomail), false},
    {"MESSAGES.RA", uint64_t{MaxBoards} * BoardRecordSize, true},
};

// What the counters of msginfo.bbs are checked against.
struct Tally {
  int32_t Live, LastNum, Lowest, Highest;
  int32_t PerBoard[MaxBoards + 1];
};

// One inspection of a base, the run's own value. Every file is read whole
// (up to what a base within its limits holds) while the lock is held, and
// the lock is released before anything is shown: a slow reader of the
// output holds up no poster.
struct Inspection {
  Image Images[ImageCount];
  int Findings;
  int CodePage; // the base's code page, for the texts shown
  TextTables Texts;
  uint64_t TextRecordsHeld;
  uint8_t TextOwned[MaxTextRecord / 8 + 1];
  uint8_t Listed[65536 / 8]; // the positions an export list holds, seen so far
  Tally Messages, Counted;
  // The line that says why the base could not be read, kept until the
  // lock is released.
  char Unread[HostPathBytes + 300];
};

void Say(const char *text) {
  HostWriteText(text);
}

void Finding(Inspection *in, const char *text) {
  ++in->Findings;
  char line[HostPathBytes + 800];
  snprintf(line, sizeof line, "inconsistent: %s", text);
  Say(line);
}

// Opens a file of the board directory or of the message base directory for
// reading; only a regular file is taken, and the open never waits.
Result OpenPart(const PathName *dir, const char *name, HostFile *f) {
  HostInitFile(f);
  PathName path;
  if (Result r = JoinPath(dir, name, &path)) return r;
  return HostOpenFile(f, path.Ch, 1, HostReadRecords);
}

// Reads at most max bytes of a file; a missing file is absent. Returns the
// failure when the file is there but cannot be read.
Result Load(const BaseDirs *dirs, const Source &source, Image *img) {
  *img = Image{nullptr, 0, 0, false};
  HostFile f;
  Result r = OpenPart(source.InBoardDirectory ? &dirs->Board : &dirs->Messages, source.Name, &f);
  if (ResultIs(r, DosFileNotFound)) return {};
  if (r) return r;
  img->Present = true;
  r = CopyOfFile(&f, source.MaxBytes, 0, &img->Data, &img->FileLen, &img->Len);
  HostClose(&f);
  return r;
}

// The file that cannot be read, as every program says a failure.
bool LoadAll(Inspection *in, const BaseDirs *dirs) {
  for (int i = 0; i < ImageCount; ++i)
    if (Result r = Load(dirs, Sources[i], &in->Images[i])) {
      char why[sizeof in->Unread - 40];
      DescribeFailure(r, why, sizeof why);
      snprintf(in->Unread, sizeof in->Unread, "cannot read the message base: %s", why);
      return false;
    }
  in->TextRecordsHeld = in->Images[ImgTxt].Len / MsgTxtSize;
  return true;
}

void FreeAll(Inspection *in) {
  for (Image &img : in->Images)
    if (img.Data) HostFree(img.Data);
  memset(in->Images, 0, sizeof in->Images);
}

// A string field of the base, as the terminal shows it; out holds at least
// 4 * max + 1 bytes.
void FieldText(Inspection *in, const uint8_t *field, size_t max, char *out) {
  size_t n = field[0] > max ? max : field[0];
  size_t w = ShowText(&in->Texts, in->CodePage, field + 1, n, out, 4 * max);
  for (size_t i = 0; i < w; ++i)
    if (static_cast<unsigned char>(out[i]) < 32) out[i] = '.';
  out[w] = 0;
}

// MESSAGES.RA as read is the board table of the posters.
const char *KindName(Inspection *in, uint8_t board) {
  const Image &boards = in->Images[ImgBoards];
  BoardTable table{static_cast<uint32_t>(boards.Len / BoardRecordSize),
                   reinterpret_cast<BoardRecord *>(boards.Data)};
  if (!boards.Present || board < 1 || board > table.Count) return "unknown";
  static const char *const Names[3] = {"netmail", "echomail", "local"};
  return Names[KindOfBoardType(BoardType(&table, board))];
}

// The text shown a line at a time, cut into lines of the console's width.
struct TextLine {
  char Ch[300];
  size_t Len;
};

void FlushLine(Inspection *in, TextLine *line) {
  char shown[4 * sizeof line->Ch + 1];
  size_t n = ShowText(&in->Texts, in->CodePage, reinterpret_cast<const uint8_t *>(line->Ch),
                      line->Len, shown, sizeof shown - 1);
  shown[n] = 0;
  char out[sizeof shown + 8];
  snprintf(out, sizeof out, "    | %s", shown);
  Say(out);
  line->Len = 0;
}

void ShowChars(Inspection *in, TextLine *line, const uint8_t *block) {
  for (int i = 1; i <= block[0]; ++i) {
    char c = static_cast<char>(block[i]);
    if (c == '\r' || line->Len == sizeof line->Ch - 8) {
      FlushLine(in, line);
      if (c == '\r') continue;
    }
    if (c == '\n') continue;
    // A control line's ^A (a kludge: MSGID, INTL...) is shown as readers
    // name it; any other control character as a dot.
    if (c == 1) {
      line->Ch[line->Len++] = '^';
      line->Ch[line->Len++] = 'A';
      continue;
    }
    line->Ch[line->Len++] = (static_cast<unsigned char>(c) < 32) ? '.' : c;
  }
}

void ShowText(Inspection *in, const MsgHdrRecord &h) {
  TextLine line;
  line.Len = 0;
  uint64_t first = h.StartBlock;
  uint64_t end = first + static_cast<uint64_t>(h.NumBlocks > 0 ? h.NumBlocks : 0);
  if (end > in->TextRecordsHeld) end = in->TextRecordsHeld;
  for (uint64_t at = first; at < end; ++at)
    ShowChars(in, &line, in->Images[ImgTxt].Data + at * MsgTxtSize);
  if (line.Len > 0) FlushLine(in, &line);
}

void CheckSize(Inspection *in, int which, uint32_t recSize) {
  const Image &img = in->Images[which];
  if (img.FileLen % recSize != 0) {
    char t[200];
    snprintf(t, sizeof t, "%s is %llu bytes, not a whole number of %u-byte records",
             Sources[which].Name, static_cast<unsigned long long>(img.FileLen), recSize);
    Finding(in, t);
  }
}

// Which of the three files that hold a record per message is longer than
// the shortest of them, and by how much: what a post stopped part-way (or
// a damaged file) left, and what makes every post refuse the base.
void ReportLonger(Inspection *in, uint64_t idx, uint64_t hdrs, uint64_t tos) {
  struct Count {
    const char *Name;
    uint64_t Records;
    uint32_t Size;
  } files[3] = {{BaseFiles[FileMsgIdx].Name, idx, MsgIdxSize},
                {BaseFiles[FileMsgHdr].Name, hdrs, MsgHdrSize},
                {BaseFiles[FileMsgToIdx].Name, tos, MsgToIdxSize}};
  const Count *shortest = &files[0];
  for (const Count &c : files)
    if (c.Records < shortest->Records) shortest = &c;
  for (const Count &c : files) {
    if (c.Records == shortest->Records) continue;
    uint64_t more = c.Records - shortest->Records;
    char t[200];
    snprintf(t, sizeof t, "%s is longer than %s by %llu record%s (%llu bytes)", c.Name,
             shortest->Name, static_cast<unsigned long long>(more), more == 1 ? "" : "s",
             static_cast<unsigned long long>(more * c.Size));
    Finding(in, t);
  }
}

void CheckSizes(Inspection *in, uint64_t *common) {
  const Image &info = in->Images[ImgInfo];
  char t[300];
  if (info.FileLen != 0 && info.FileLen != MsgInfoSize) {
    snprintf(t, sizeof t, "msginfo.bbs is %llu bytes, not %u",
             static_cast<unsigned long long>(info.FileLen), MsgInfoSize);
    Finding(in, t);
  }
  CheckSize(in, ImgIdx, MsgIdxSize);
  CheckSize(in, ImgHdr, MsgHdrSize);
  CheckSize(in, ImgToIdx, MsgToIdxSize);
  CheckSize(in, ImgTxt, MsgTxtSize);
  uint64_t count = in->Images[ImgIdx].FileLen / MsgIdxSize;
  uint64_t hdrs = in->Images[ImgHdr].FileLen / MsgHdrSize,
           tos = in->Images[ImgToIdx].FileLen / MsgToIdxSize;
  if (hdrs != count || tos != count) {
    snprintf(t, sizeof t, "msgidx.bbs holds %llu records, msghdr.bbs %llu, msgtoidx.bbs %llu",
             static_cast<unsigned long long>(count), static_cast<unsigned long long>(hdrs),
             static_cast<unsigned long long>(tos));
    Finding(in, t);
    ReportLonger(in, count, hdrs, tos);
  }
  if (count > MaxIndexEntries) {
    snprintf(t, sizeof t, "msgidx.bbs holds more than the %d records a base can hold",
             MaxIndexEntries);
    Finding(in, t);
  }
  uint64_t c = count < hdrs ? count : hdrs;
  if (tos < c) c = tos;
  *common = c > MaxIndexEntries ? MaxIndexEntries : c;
}

void CheckTextRange(Inspection *in, unsigned long long pos, const MsgHdrRecord &h) {
  char t[200];
  if (h.NumBlocks < 0 || static_cast<uint64_t>(h.StartBlock) + static_cast<uint64_t>(h.NumBlocks) >
                             in->TextRecordsHeld) {
    snprintf(t, sizeof t, "position %llu: text blocks %u to %d lie outside msgtxt.bbs", pos,
             h.StartBlock, h.StartBlock + h.NumBlocks - 1);
    Finding(in, t);
    return;
  }
  for (int32_t b = 0; b < h.NumBlocks; ++b) {
    uint64_t r = h.StartBlock + static_cast<uint64_t>(b);
    uint8_t bit = static_cast<uint8_t>(1u << (r % 8));
    if (in->TextOwned[r / 8] & bit) {
      snprintf(t, sizeof t, "position %llu: text block %llu belongs to another message too", pos,
               static_cast<unsigned long long>(r));
      Finding(in, t);
      return;
    }
    in->TextOwned[r / 8] |= bit;
  }
}

// The attribute bits of a header in words.
void AttributeWords(const MsgHdrRecord &h, char *out, size_t n) {
  static const char *const MsgBits[8] = {"deleted",  "net-unsent",  "net",   "private",
                                         "received", "echo-unsent", "local", "bit 7"};
  static const char *const NetBits[8] = {"kill-sent", "sent",          "file-attached",
                                         "crash",     "receipt-asked", "audit-asked",
                                         "receipt",   "net bit 7"};
  out[0] = 0;
  size_t w = 0;
  for (int b = 0; b < 16; ++b) {
    bool set = b < 8 ? (h.MsgAttr >> b & 1) : (h.NetAttr >> (b - 8) & 1);
    if (!set) continue;
    const char *word = b < 8 ? MsgBits[b] : NetBits[b - 8];
    int put = snprintf(out + w, n - w, "%s%s", w ? " " : "", word);
    if (put < 0 || static_cast<size_t>(put) >= n - w) break;
    w += static_cast<size_t>(put);
  }
  if (w == 0) snprintf(out, n, "none");
}

bool ListHolds(Inspection *in, int which, uint64_t p) {
  const Image &list = in->Images[which];
  for (uint64_t i = 0; i + 1 < list.Len + 1 && i + 2 <= list.Len; i += 2)
    if (static_cast<uint64_t>(static_cast<uint16_t>(GetI16(list.Data + i))) == p) return true;
  return false;
}

// Which export list stands the position in.
const char *ListedIn(Inspection *in, uint64_t p) {
  bool net = ListHolds(in, ImgNetmail, p), echo = ListHolds(in, ImgEchomail, p);
  if (net && echo) return "listed in netmail.bbs and echomail.bbs";
  if (net) return "listed in netmail.bbs";
  if (echo) return "listed in echomail.bbs";
  return "in no export list";
}

void CheckMessage(Inspection *in, uint64_t p, bool list, Tally *tally) {
  const uint8_t *entry = in->Images[ImgIdx].Data + p * MsgIdxSize;
  int16_t num = IdxMsgNum(entry);
  uint8_t board = IdxBoard(entry);
  if (num == -1) return;
  unsigned long long pos = static_cast<unsigned long long>(p);
  char t[400];
  if (num <= 0) {
    // Numbers start at 1; -1 marks a deleted entry, and nothing else below 1
    // is ever stored.
    snprintf(t, sizeof t, "position %llu: number %d is no message number", pos, num);
    Finding(in, t);
  }
  MsgHdrRecord h;
  DecodeMsgHdr(in->Images[ImgHdr].Data + p * MsgHdrSize, &h);
  if (++tally->Live == 1) tally->Lowest = num;
  tally->Highest = num;
  if (IsBoard(board)) ++tally->PerBoard[board];
  if (num <= tally->LastNum) {
    snprintf(t, sizeof t, "position %llu: number %d %s number %d before it", pos, num,
             num == tally->LastNum ? "repeats" : "is below", tally->LastNum);
    Finding(in, t);
  }
  tally->LastNum = num;
  if (h.MsgNum != num || h.Board != board) {
    snprintf(t, sizeof t, "position %llu: header says #%d board %u, index #%d board %u", pos,
             h.MsgNum, h.Board, num, board);
    Finding(in, t);
  }
  if (!IsBoard(board)) {
    snprintf(t, sizeof t, "position %llu: board %u is not a board", pos, board);
    Finding(in, t);
  }
  const uint8_t *to = in->Images[ImgToIdx].Data + p * MsgToIdxSize;
  if (memcmp(to, h.WhoTo, 1u + (h.WhoTo[0] > 35 ? 35 : h.WhoTo[0])) != 0) {
    snprintf(t, sizeof t, "position %llu: msgtoidx.bbs names another recipient", pos);
    Finding(in, t);
  }
  CheckTextRange(in, pos, h);
  if (!list) return;
  char from[4 * 35 + 1], whoTo[4 * 35 + 1], subject[4 * 72 + 1], date[4 * 8 + 1], time[4 * 5 + 1];
  FieldText(in, h.WhoFrom, 35, from);
  FieldText(in, h.WhoTo, 35, whoTo);
  FieldText(in, h.Subject, 72, subject);
  FieldText(in, h.PostDate, 8, date);
  FieldText(in, h.PostTime, 5, time);
  char line[1200];
  snprintf(line, sizeof line, "#%d board %u (%s) %s %s from \"%s\" to \"%s\" subject \"%s\"", num,
           board, KindName(in, board), date, time, from, whoTo, subject);
  Say(line);
  char attrs[200];
  AttributeWords(h, attrs, sizeof attrs);
  snprintf(line, sizeof line, "    attributes: %s; %s", attrs, ListedIn(in, p));
  Say(line);
  // Netmail and echomail carry the addresses a tosser routes by; the
  // header has no room for a point.
  if (h.MsgAttr & (AttrNetmail | AttrEchomail)) {
    snprintf(line, sizeof line, "    from %u:%u/%u to %u:%u/%u", h.OrigZone, h.OrigNet, h.OrigNode,
             h.DestZone, h.DestNet, h.DestNode);
    Say(line);
  }
  ShowText(in, h);
}

void TallyIndex(Inspection *in, Tally *tally) {
  memset(tally, 0, sizeof *tally);
  const Image &idx = in->Images[ImgIdx];
  uint64_t n = idx.Len / MsgIdxSize;
  if (n > MaxIndexEntries) n = MaxIndexEntries;
  for (uint64_t p = 0; p < n; ++p) {
    const uint8_t *entry = idx.Data + p * MsgIdxSize;
    int16_t num = IdxMsgNum(entry);
    if (num == -1) continue;
    if (++tally->Live == 1 || num < tally->Lowest) tally->Lowest = num;
    if (num > tally->Highest) tally->Highest = num;
    if (IsBoard(IdxBoard(entry))) ++tally->PerBoard[IdxBoard(entry)];
  }
}

void CheckCounters(Inspection *in, const MsgInfoRecord &mi, const Tally &tally) {
  char t[300];
  if (tally.Live != mi.ActiveTotal) {
    snprintf(t, sizeof t, "msginfo.bbs counts %d active messages, the index holds %d",
             mi.ActiveTotal, tally.Live);
    Finding(in, t);
  }
  if (mi.HighestMsgNum < 0) {
    snprintf(t, sizeof t, "msginfo.bbs gives a highest number of %d, below every message number",
             mi.HighestMsgNum);
    Finding(in, t);
  } else if (tally.Live > 0 &&
             (tally.Highest > mi.HighestMsgNum || tally.Lowest < mi.LowestMsgNum)) {
    snprintf(t, sizeof t, "msginfo.bbs gives numbers %d to %d, the index holds %d to %d",
             mi.LowestMsgNum, mi.HighestMsgNum, tally.Lowest, tally.Highest);
    Finding(in, t);
  }
  for (int b = 1; b <= MaxBoards; ++b)
    if (tally.PerBoard[b] != mi.ActiveOnBoard[b - 1]) {
      snprintf(t, sizeof t, "msginfo.bbs counts %d messages on board %d, the index holds %d",
               mi.ActiveOnBoard[b - 1], b, tally.PerBoard[b]);
      Finding(in, t);
    }
}

void CheckExportList(Inspection *in, int which, uint64_t count, ExportKind kind) {
  const Image &list = in->Images[which];
  const char *name = Sources[which].Name;
  if (!list.Present) return;
  char t[200];
  if (list.FileLen % 2 != 0) {
    snprintf(t, sizeof t, "%s has an odd length of %llu bytes", name,
             static_cast<unsigned long long>(list.FileLen));
    Finding(in, t);
  }
  if (list.FileLen > MaxListBytes) {
    snprintf(t, sizeof t, "%s is %llu bytes, longer than a list can be; its first %llu checked",
             name, static_cast<unsigned long long>(list.FileLen),
             static_cast<unsigned long long>(MaxListBytes));
    Finding(in, t);
  }
  uint8_t *seen = in->Listed;
  memset(seen, 0, sizeof in->Listed);
  for (uint64_t i = 0; i < list.Len / 2; ++i) {
    int16_t v = GetI16(list.Data + 2 * i);
    uint16_t u = static_cast<uint16_t>(v);
    uint8_t bit = static_cast<uint8_t>(1u << (u % 8));
    if (seen[u / 8] & bit) {
      snprintf(t, sizeof t, "%s lists position %d twice", name, v);
      Finding(in, t);
    }
    seen[u / 8] |= bit;
    if (v < 0 || static_cast<uint64_t>(v) >= count) {
      snprintf(t, sizeof t, "%s lists position %d, which holds no message", name, v);
      Finding(in, t);
      continue;
    }
    uint8_t attr = in->Images[ImgHdr].Data[static_cast<uint64_t>(v) * MsgHdrSize + 24];
    ExportKind belongs;
    bool right = ExportListOf(attr, &belongs) && belongs == kind;
    if (!right) {
      snprintf(t, sizeof t, "%s lists position %d, whose message is not %s", name, v,
               kind == ExportNetmail ? "netmail" : "echomail");
      Finding(in, t);
    }
  }
}

// A journal of a post that a crash stopped: the next post rolls it back,
// or the repair does; until then the base holds a part of that post.
void CheckJournalFound(Inspection *in, const JournalCheck &journal, bool list) {
  char t[400];
  if (journal.Outcome == JournalHot) {
    snprintf(t, sizeof t,
             "dropnote.jnl holds a post that a crash stopped (%d files): the next post takes "
             "it back, or run dropnote-inspect --repair",
             journal.Entries);
    Finding(in, t);
  } else if (journal.Outcome == JournalMismatch) {
    snprintf(t, sizeof t,
             "dropnote.jnl holds a post that a crash stopped, and %s has been written since "
             "(%llu bytes, the post left it at %llu to %llu): posts are refused until "
             "dropnote-inspect --repair has run",
             journal.File, static_cast<unsigned long long>(journal.Bytes),
             static_cast<unsigned long long>(journal.Before),
             static_cast<unsigned long long>(journal.After));
    Finding(in, t);
  } else if (journal.Outcome == JournalForeign) {
    char failure[600] = "";
    if (journal.Failure) {
      strcpy(failure, " (");
      DescribeFailure(journal.Failure, failure + 2, sizeof failure - 3);
      strcat(failure, ")");
    }
    snprintf(t, sizeof t,
             "dropnote.jnl is no journal a post can use: %s%s: posts are refused until "
             "dropnote-inspect --repair has moved it aside",
             journal.Why, failure);
    Finding(in, t);
  } else if (list && !journal.Present) {
    Say("note: no dropnote.jnl in the message base directory yet: a post makes it; where a "
        "post may not create files there, crash recovery is unavailable");
  }
}

// A file of the base that stands in the directory in two spellings (a
// message editor made msginfo.bbs beside a DOS tool's MSGINFO.BBS): the
// posts would write one, the board system perhaps read the other; posts
// and the repair refuse such a base.
void ReportStoppedRepair(Inspection *in, const BaseDirs *dirs) {
  if (!ResultIs(CheckRepairJournal(&dirs->Messages), ResultRepairStopped)) return;
  Finding(in, "dropnote.rpr holds a repair that a crash stopped: posts are refused until "
              "dropnote-inspect --repair has finished it");
}

void ReportSpellings(Inspection *in, const BaseDirs *dirs) {
  HostTwins t;
  if (!ResultIs(CheckSpellings(&dirs->Messages, &t), ResultTwoSpellings)) return;
  char dir[HostPathBytes], line[HostPathBytes + 400];
  HostNameOf(dirs->Messages.Ch, dir, sizeof dir);
  snprintf(line, sizeof line,
           "%s holds %s (%llu bytes, %s) and %s (%llu bytes, %s): two files of one name; posts "
           "are refused until one is removed (keep the one the board system uses)",
           dir, t.First, static_cast<unsigned long long>(t.FirstBytes), t.FirstTime, t.Second,
           static_cast<unsigned long long>(t.SecondBytes), t.SecondTime);
  Finding(in, line);
}

// A base directory that its group or others may write while msginfo.bbs
// they may not: whoever may make names there may plant a journal or a
// second spelling of a base file, and stop the posts.
void WarnOfOpenDirectory(const BaseDirs *dirs) {
  HostFile info;
  if (OpenPart(&dirs->Messages, BaseFiles[FileMsgInfo].Name, &info)) return;
  bool open = HostDirectoryOpenerThan(dirs->Messages.Ch, &info);
  HostClose(&info);
  if (!open) return;
  char dir[HostPathBytes], line[HostPathBytes + 300];
  HostNameOf(dirs->Messages.Ch, dir, sizeof dir);
  snprintf(line, sizeof line,
           "warning: %s lets users write it who may not write msginfo.bbs: they may plant a "
           "dropnote.jnl or a second spelling of a base file there, and stop every post",
           dir);
  Say(line);
}

InspectOutcome Inspect(Inspection *in, bool list, const JournalCheck &journal) {
  if (!in->Images[ImgInfo].Present) {
    Say("cannot read the message base: msginfo.bbs is missing");
    return InspectUnreadable;
  }
  uint8_t infoImage[MsgInfoSize] = {};
  memcpy(infoImage, in->Images[ImgInfo].Data, in->Images[ImgInfo].Len);
  MsgInfoRecord mi;
  DecodeMsgInfo(infoImage, &mi);
  uint64_t common;
  CheckSizes(in, &common);
  if (list) {
    char t[300];
    uint64_t entries = in->Images[ImgIdx].FileLen / MsgIdxSize;
    // The counters as msginfo.bbs holds them: "lowest" is the lowest
    // message number it names, 0 for a base that never held one.
    const char *plural = entries == 1 ? "entry" : "entries";
    if (entries == common)
      snprintf(t, sizeof t,
               "base: %llu index %s; msginfo.bbs: lowest number %d, highest %d, active %d%s",
               static_cast<unsigned long long>(entries), plural, mi.LowestMsgNum, mi.HighestMsgNum,
               mi.ActiveTotal, mi.LowestMsgNum == 0 ? " (0: not set by the board's tools)" : "");
    else
      snprintf(t, sizeof t,
               "base: %llu index %s, %llu with their header and recipient entry; "
               "msginfo.bbs: lowest number %d, highest %d, active %d%s",
               static_cast<unsigned long long>(entries), plural,
               static_cast<unsigned long long>(common), mi.LowestMsgNum, mi.HighestMsgNum,
               mi.ActiveTotal, mi.LowestMsgNum == 0 ? " (0: not set by the board's tools)" : "");
    Say(t);
  }
  Tally &tally = in->Messages;
  memset(&tally, 0, sizeof tally);
  tally.LastNum = -1;
  memset(in->TextOwned, 0, sizeof in->TextOwned);
  for (uint64_t p = 0; p < common; ++p)
    CheckMessage(in, p, list, &tally);
  // The counters are held against the index whole, so that the counts
  // said agree with the index entries said, torn base or not.
  Tally &counted = in->Counted;
  TallyIndex(in, &counted);
  CheckCounters(in, mi, counted);
  CheckExportList(in, ImgNetmail, common, ExportNetmail);
  CheckExportList(in, ImgEchomail, common, ExportEchomail);
  CheckJournalFound(in, journal, list);
  if (in->Findings == 0) Say("consistent");
  return in->Findings == 0 ? InspectConsistent : InspectInconsistent;
}

InspectOutcome InspectWith(Inspection *in, const char *dir, bool list) {
  InitTextTables(&in->Texts);
  if (!TextCodePage(&in->CodePage)) in->CodePage = 437;
  BaseDirs dirs;
  ConfigRecord config;
  FindBase(dir, &dirs, &config);
  bool locked;
  InspectOutcome outcome;
  HostFile lock;
  if (!TakeBaseLock(&dirs, &config, true, &lock, &locked, &outcome)) return outcome;
  bool loaded = LoadAll(in, &dirs);
  JournalCheck journal = {};
  static PostJournal look; // large: the journal's records, as found
  BeginJournal(&look, false);
  HostInitFile(&look.Disk);
  if (loaded) CheckJournal(&look, &dirs.Messages, false, &journal);
  if (loaded) ReportSpellings(in, &dirs);
  if (loaded) ReportStoppedRepair(in, &dirs);
  if (loaded) WarnOfOpenDirectory(&dirs);
  if (locked) UnlockMessageBase(&lock);
  if (!loaded) {
    Say(in->Unread);
    return InspectUnreadable;
  }
  return Inspect(in, list, journal);
}

} // namespace

void FindBase(const char *dir, BaseDirs *dirs, ConfigRecord *config) {
  SetBoardDirectory(dirs, *dir ? dir : HostGetEnv("RA"));
  // CONFIG.RA also names the message base directory, as for the posters;
  // one that cannot be read names none and asks for no lock.
  if (ReadConfig(&dirs->Board, config)) memset(config->Bytes, 0, sizeof config->Bytes);
  SetMessageBaseDirectory(dirs, config);
}

// Where CONFIG.RA asks for locking (an absent or unreadable one asks for
// none, as for the posters), the reader's lock is a shared lock on the
// posters' lock file, taken through a read-only open, so that a user who may
// read the base but not write it can check it too; the repair's is the
// posters' own exclusive lock, so that no post runs while it writes.
bool TakeBaseLock(const BaseDirs *dirs, const ConfigRecord *config, bool shared, HostFile *lock,
                  bool *locked, InspectOutcome *refused) {
  HostInitFile(lock);
  *locked = false;
  if (config->Bytes[CfgUseLocking] == 0) return true;
  PathName lockName;
  LockFileName(&dirs->Messages, &lockName);
  Result r = shared ? LockMessageBaseForReading(lock, &lockName) : LockMessageBase(lock, &lockName);
  if (!r) {
    *locked = true;
    return true;
  }
  *refused = InspectUnreadable;
  if (ResultIs(r, DosLockViolation)) {
    HostWriteText("base busy: the message base lock could not be had");
    return false;
  }
  char why[600], t[700];
  DescribeFailure(r, why, sizeof why);
  snprintf(t, sizeof t, "cannot lock the message base: %s", why);
  HostWriteText(t);
  if (ResultIsStop(r)) return false; // memory or the host's tables exhausted
  *refused = InspectNoLock;
  return false;
}

// The base is found where a post writes it: the board directory (the
// operand, or RA; none at all is the root directory) holds CONFIG.RA and
// MESSAGES.RA, and MsgBaseDir in CONFIG.RA names the message base
// directory, the board directory itself where it is empty.
InspectOutcome InspectBase(const char *dir, bool list) {
  HostStartup();
  // The inspection's tables, zero-filled, its own for the run.
  Inspection *in = static_cast<Inspection *>(HostAlloc(sizeof(Inspection)));
  if (!in) {
    Say("cannot read the message base: out of memory");
    return InspectUnreadable;
  }
  InspectOutcome outcome = InspectWith(in, dir, list);
  FreeAll(in);
  HostFree(in);
  return outcome;
}
