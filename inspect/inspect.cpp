#include "inspect/inspect.h"

#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"
#include "host/host.h"
#include "lock/lock.h"
#include "msgbase/msgbase.h"

namespace {

// A file of the base held in memory, up to the most that a base within its
// limits can hold: a damaged or hostile file of any length costs no more.
struct Image {
  uint8_t *Data;
  uint64_t Len;     // the bytes held
  uint64_t FileLen; // the length of the file
  bool Present;
};

enum { ImgInfo, ImgIdx, ImgHdr, ImgToIdx, ImgNetmail, ImgEchomail, ImgBoards, ImageCount };

struct Source {
  const char *Name;
  uint64_t MaxBytes;
};
constexpr uint64_t MaxListBytes = 65536;
const Source Sources[ImageCount] = {
    {"msginfo.bbs", MsgInfoSize},
    {"msgidx.bbs", uint64_t{MaxIndexEntries + 1} * MsgIdxSize},
    {"msghdr.bbs", uint64_t{MaxIndexEntries + 1} * MsgHdrSize},
    {"msgtoidx.bbs", uint64_t{MaxIndexEntries + 1} * MsgToIdxSize},
    {"netmail.bbs", MaxListBytes},
    {"echomail.bbs", MaxListBytes},
    {"MESSAGES.RA", uint64_t{MaxBoards} * BoardRecordSize},
};

Image Images[ImageCount];
char Dir[600];
int Findings;

// msgtxt.bbs is not held: each message's text is read when it is shown.
HostFile TextFile;
uint64_t TextBytes, TextRecordCount;
// The text records a header may name: from StartBlock 65535 on, 32767 more.
constexpr uint64_t MaxTextRecord = MaxStartBlock + MaxTextBlocks;
uint8_t TextOwned[MaxTextRecord / 8 + 1];

void Say(const char *text) {
  HostWriteText(text);
}

void Finding(const char *text) {
  ++Findings;
  char line[700];
  snprintf(line, sizeof line, "inconsistent: %s", text);
  Say(line);
}

void PathOf(const char *name, char *out, size_t size) {
  size_t n = strlen(Dir);
  bool sep = n > 0 && (Dir[n - 1] == '/' || Dir[n - 1] == '\\');
  snprintf(out, size, "%s%s%s", Dir, n > 0 && !sep ? "/" : "", name);
}

// Opens a file of the board directory for reading; only a regular file is
// taken, and the open never waits.
Result OpenPart(const char *name, HostFile *f) {
  char path[700];
  PathOf(name, path, sizeof path);
  return HostOpenFile(f, path, 1, HostReadRecords);
}

// Reads at most max bytes of a file; a missing file is absent. Returns the
// reason when the file is there but cannot be read.
const char *Load(const char *name, uint64_t max, Image *img) {
  *img = Image{nullptr, 0, 0, false};
  HostFile f;
  Result r = OpenPart(name, &f);
  if (r == DosFileNotFound) return nullptr;
  if (r != 0) return r == DosAccessDenied ? "access denied, or not a regular file" : "cannot open";
  img->Present = true;
  r = HostFileBytes(&f, &img->FileLen);
  img->Len = img->FileLen < max ? img->FileLen : max;
  if (r == 0) {
    img->Data = static_cast<uint8_t *>(HostAlloc(img->Len + 1));
    uint64_t got;
    if (img->Len > 0) r = HostRead(&f, img->Data, static_cast<uint32_t>(img->Len), &got);
  }
  HostClose(&f);
  return r == 0 ? nullptr : "cannot read";
}

void Unreadable(const char *name, const char *why) {
  char t[200];
  snprintf(t, sizeof t, "cannot read the message base: %s: %s", name, why);
  Say(t);
}

bool LoadAll() {
  for (int i = 0; i < ImageCount; ++i)
    if (const char *why = Load(Sources[i].Name, Sources[i].MaxBytes, &Images[i])) {
      Unreadable(Sources[i].Name, why);
      return false;
    }
  Result r = OpenPart("msgtxt.bbs", &TextFile);
  if (r == DosFileNotFound) return true;
  uint64_t bytes = 0;
  if (r == 0) r = HostFileBytes(&TextFile, &bytes);
  TextBytes = bytes;
  if (r != 0) {
    Unreadable("msgtxt.bbs",
               r == DosAccessDenied ? "access denied, or not a regular file" : "cannot open");
    return false;
  }
  TextRecordCount = bytes / MsgTxtSize;
  return true;
}

void FreeAll() {
  for (Image &img : Images)
    if (img.Data) HostFree(img.Data);
  memset(Images, 0, sizeof Images);
  if (TextFile.IsOpen) HostClose(&TextFile);
}

// The board directory's CONFIG.RA, when it asks for locking, names the lock
// the posters take; the base is read under it, so that what is checked is
// a base between two posts. An absent or unreadable CONFIG.RA means no lock,
// as for the posters.
bool ConfigAsksForLock(ConfigRecord *config) {
  memset(config->Bytes, 0, sizeof config->Bytes);
  HostFile f;
  if (OpenPart("CONFIG.RA", &f) != 0) return false;
  uint64_t got;
  Result r = HostRead(&f, config->Bytes, ConfigSize, &got);
  HostClose(&f);
  return r == 0 && config->Bytes[CfgUseLocking] != 0;
}

void FieldText(const uint8_t *field, size_t max, char *out) {
  size_t n = field[0] > max ? max : field[0];
  memcpy(out, field + 1, n);
  out[n] = 0;
}

const char *KindName(uint8_t board) {
  const Image &boards = Images[ImgBoards];
  if (!boards.Present || board < 1 || static_cast<uint64_t>(board) * BoardRecordSize > boards.Len)
    return "unknown";
  switch (boards.Data[(board - 1) * BoardRecordSize + BoardTypeOffset]) {
  case 1:
    return "netmail";
  case 2:
    return "echomail";
  default:
    return "local";
  }
}

// The text shown a line at a time, cut into lines of the console's width.
struct TextLine {
  char Ch[300];
  size_t Len;
};

void FlushLine(TextLine *line) {
  line->Ch[line->Len] = 0;
  char out[320];
  snprintf(out, sizeof out, "    | %s", line->Ch);
  Say(out);
  line->Len = 0;
}

void ShowChars(TextLine *line, const uint8_t *block) {
  for (int i = 1; i <= block[0]; ++i) {
    char c = static_cast<char>(block[i]);
    if (c == '\r' || line->Len == sizeof line->Ch - 8) {
      FlushLine(line);
      if (c == '\r') continue;
    }
    if (c == '\n') continue;
    line->Ch[line->Len++] = (static_cast<unsigned char>(c) < 32) ? '.' : c;
  }
}

// Reads the message's blocks from msgtxt.bbs a piece at a time.
void ShowText(const MsgHdrRecord &h) {
  static uint8_t piece[64 * MsgTxtSize];
  TextLine line;
  line.Len = 0;
  uint64_t first = h.StartBlock;
  uint64_t end = first + static_cast<uint64_t>(h.NumBlocks > 0 ? h.NumBlocks : 0);
  if (end > TextRecordCount) end = TextRecordCount;
  for (uint64_t at = first; at < end;) {
    uint32_t n = static_cast<uint32_t>(end - at < 64 ? end - at : 64);
    uint64_t got = 0;
    TextFile.RecSize = MsgTxtSize;
    if (HostSeek(&TextFile, at) != 0 || HostRead(&TextFile, piece, n, &got) != 0) {
      Say("    (text cannot be read)");
      return;
    }
    for (uint32_t b = 0; b < n; ++b)
      ShowChars(&line, piece + b * MsgTxtSize);
    at += n;
  }
  if (line.Len > 0) FlushLine(&line);
}

void CheckSize(int which, uint32_t recSize) {
  const Image &img = Images[which];
  if (img.FileLen % recSize != 0) {
    char t[200];
    snprintf(t, sizeof t, "%s is %llu bytes, not a whole number of %u-byte records",
             Sources[which].Name, static_cast<unsigned long long>(img.FileLen), recSize);
    Finding(t);
  }
}

void CheckSizes(uint64_t *common) {
  const Image &info = Images[ImgInfo];
  char t[300];
  if (info.FileLen != 0 && info.FileLen != MsgInfoSize) {
    snprintf(t, sizeof t, "msginfo.bbs is %llu bytes, not %u",
             static_cast<unsigned long long>(info.FileLen), MsgInfoSize);
    Finding(t);
  }
  CheckSize(ImgIdx, MsgIdxSize);
  CheckSize(ImgHdr, MsgHdrSize);
  CheckSize(ImgToIdx, MsgToIdxSize);
  if (TextFile.IsOpen && TextBytes % MsgTxtSize != 0) {
    snprintf(t, sizeof t, "msgtxt.bbs is %llu bytes, not a whole number of %u-byte records",
             static_cast<unsigned long long>(TextBytes), MsgTxtSize);
    Finding(t);
  }
  uint64_t count = Images[ImgIdx].FileLen / MsgIdxSize;
  uint64_t hdrs = Images[ImgHdr].FileLen / MsgHdrSize,
           tos = Images[ImgToIdx].FileLen / MsgToIdxSize;
  if (hdrs != count || tos != count) {
    snprintf(t, sizeof t, "msgidx.bbs holds %llu records, msghdr.bbs %llu, msgtoidx.bbs %llu",
             static_cast<unsigned long long>(count), static_cast<unsigned long long>(hdrs),
             static_cast<unsigned long long>(tos));
    Finding(t);
  }
  if (count > MaxIndexEntries) {
    snprintf(t, sizeof t, "msgidx.bbs holds more than the %d records a base can hold",
             MaxIndexEntries);
    Finding(t);
  }
  uint64_t c = count < hdrs ? count : hdrs;
  if (tos < c) c = tos;
  *common = c > MaxIndexEntries ? MaxIndexEntries : c;
}

// What the counters of msginfo.bbs are checked against.
struct Tally {
  int32_t Live, LastNum, Lowest, Highest;
  int32_t PerBoard[MaxBoards + 1];
};

void CheckTextRange(unsigned long long pos, const MsgHdrRecord &h) {
  char t[200];
  if (h.NumBlocks < 0 ||
      static_cast<uint64_t>(h.StartBlock) + static_cast<uint64_t>(h.NumBlocks) > TextRecordCount) {
    snprintf(t, sizeof t, "position %llu: text blocks %u to %d lie outside msgtxt.bbs", pos,
             h.StartBlock, h.StartBlock + h.NumBlocks - 1);
    Finding(t);
    return;
  }
  for (int32_t b = 0; b < h.NumBlocks; ++b) {
    uint64_t r = h.StartBlock + static_cast<uint64_t>(b);
    uint8_t bit = static_cast<uint8_t>(1u << (r % 8));
    if (TextOwned[r / 8] & bit) {
      snprintf(t, sizeof t, "position %llu: text block %llu belongs to another message too", pos,
               static_cast<unsigned long long>(r));
      Finding(t);
      return;
    }
    TextOwned[r / 8] |= bit;
  }
}

void CheckMessage(uint64_t p, bool list, Tally *tally) {
  const uint8_t *entry = Images[ImgIdx].Data + p * MsgIdxSize;
  int16_t num = IdxMsgNum(entry);
  uint8_t board = IdxBoard(entry);
  if (num == -1) return;
  MsgHdrRecord h;
  DecodeMsgHdr(Images[ImgHdr].Data + p * MsgHdrSize, &h);
  if (++tally->Live == 1) tally->Lowest = num;
  tally->Highest = num;
  if (IsBoard(board)) ++tally->PerBoard[board];
  unsigned long long pos = static_cast<unsigned long long>(p);
  char t[400];
  if (num <= tally->LastNum) {
    snprintf(t, sizeof t, "position %llu: number %d %s number %d before it", pos, num,
             num == tally->LastNum ? "repeats" : "is below", tally->LastNum);
    Finding(t);
  }
  tally->LastNum = num;
  if (h.MsgNum != num || h.Board != board) {
    snprintf(t, sizeof t, "position %llu: header says #%d board %u, index #%d board %u", pos,
             h.MsgNum, h.Board, num, board);
    Finding(t);
  }
  if (!IsBoard(board)) {
    snprintf(t, sizeof t, "position %llu: board %u is not a board", pos, board);
    Finding(t);
  }
  const uint8_t *to = Images[ImgToIdx].Data + p * MsgToIdxSize;
  if (memcmp(to, h.WhoTo, 1u + (h.WhoTo[0] > 35 ? 35 : h.WhoTo[0])) != 0) {
    snprintf(t, sizeof t, "position %llu: msgtoidx.bbs names another recipient", pos);
    Finding(t);
  }
  CheckTextRange(pos, h);
  if (!list) return;
  char from[40], whoTo[40], subject[80], date[12], time[8];
  FieldText(h.WhoFrom, 35, from);
  FieldText(h.WhoTo, 35, whoTo);
  FieldText(h.Subject, 72, subject);
  FieldText(h.PostDate, 8, date);
  FieldText(h.PostTime, 5, time);
  snprintf(t, sizeof t, "#%d board %u (%s) %s %s from \"%s\" to \"%s\" subject \"%s\"", num, board,
           KindName(board), date, time, from, whoTo, subject);
  Say(t);
  ShowText(h);
}

void CheckCounters(const MsgInfoRecord &mi, const Tally &tally) {
  char t[300];
  if (tally.Live != mi.ActiveTotal) {
    snprintf(t, sizeof t, "msginfo.bbs counts %d active messages, the index holds %d",
             mi.ActiveTotal, tally.Live);
    Finding(t);
  }
  if (tally.Live > 0 && (tally.Highest > mi.HighestMsgNum || tally.Lowest < mi.LowestMsgNum)) {
    snprintf(t, sizeof t, "msginfo.bbs gives numbers %d to %d, the index holds %d to %d",
             mi.LowestMsgNum, mi.HighestMsgNum, tally.Lowest, tally.Highest);
    Finding(t);
  }
  for (int b = 1; b <= MaxBoards; ++b)
    if (tally.PerBoard[b] != mi.ActiveOnBoard[b - 1]) {
      snprintf(t, sizeof t, "msginfo.bbs counts %d messages on board %d, the index holds %d",
               mi.ActiveOnBoard[b - 1], b, tally.PerBoard[b]);
      Finding(t);
    }
}

void CheckExportList(int which, uint64_t count, BoardKind kind) {
  const Image &list = Images[which];
  const char *name = Sources[which].Name;
  if (!list.Present) return;
  char t[200];
  if (list.FileLen % 2 != 0) {
    snprintf(t, sizeof t, "%s has an odd length of %llu bytes", name,
             static_cast<unsigned long long>(list.FileLen));
    Finding(t);
  }
  if (list.FileLen > MaxListBytes) {
    snprintf(t, sizeof t, "%s is %llu bytes, longer than a list can be; its first %llu checked",
             name, static_cast<unsigned long long>(list.FileLen),
             static_cast<unsigned long long>(MaxListBytes));
    Finding(t);
  }
  static uint8_t seen[65536 / 8];
  memset(seen, 0, sizeof seen);
  for (uint64_t i = 0; i < list.Len / 2; ++i) {
    int16_t v = GetI16(list.Data + 2 * i);
    uint16_t u = static_cast<uint16_t>(v);
    uint8_t bit = static_cast<uint8_t>(1u << (u % 8));
    if (seen[u / 8] & bit) {
      snprintf(t, sizeof t, "%s lists position %d twice", name, v);
      Finding(t);
    }
    seen[u / 8] |= bit;
    if (v < 0 || static_cast<uint64_t>(v) >= count) {
      snprintf(t, sizeof t, "%s lists position %d, which holds no message", name, v);
      Finding(t);
      continue;
    }
    uint8_t attr = Images[ImgHdr].Data[static_cast<uint64_t>(v) * MsgHdrSize + 24];
    bool netmail = (attr & AttrNetmail) != 0;
    bool right = kind == KindNetmail ? netmail : !netmail && (attr & AttrEchomail) != 0;
    if (!right) {
      snprintf(t, sizeof t, "%s lists position %d, whose message is not %s", name, v,
               kind == KindNetmail ? "netmail" : "echomail");
      Finding(t);
    }
  }
}

InspectOutcome Inspect(bool list) {
  if (!LoadAll()) return InspectUnreadable;
  if (!Images[ImgInfo].Present) {
    Say("cannot read the message base: msginfo.bbs is missing");
    return InspectUnreadable;
  }
  uint8_t infoImage[MsgInfoSize] = {};
  memcpy(infoImage, Images[ImgInfo].Data, Images[ImgInfo].Len);
  MsgInfoRecord mi;
  DecodeMsgInfo(infoImage, &mi);
  uint64_t common;
  CheckSizes(&common);
  if (list) {
    char t[200];
    snprintf(t, sizeof t, "base: %llu index entries, lowest %d, highest %d, active %d",
             static_cast<unsigned long long>(Images[ImgIdx].FileLen / MsgIdxSize), mi.LowestMsgNum,
             mi.HighestMsgNum, mi.ActiveTotal);
    Say(t);
  }
  static Tally tally;
  memset(&tally, 0, sizeof tally);
  tally.LastNum = -1;
  memset(TextOwned, 0, sizeof TextOwned);
  for (uint64_t p = 0; p < common; ++p)
    CheckMessage(p, list, &tally);
  CheckCounters(mi, tally);
  CheckExportList(ImgNetmail, common, KindNetmail);
  CheckExportList(ImgEchomail, common, KindEchomail);
  if (Findings == 0) Say("consistent");
  return Findings == 0 ? InspectConsistent : InspectInconsistent;
}

// Whatever stops the inspection (memory exhausted among it) ends it as an
// unreadable base, with its line.
void StoppedAsUnreadable(int) {
  Say("cannot read the message base: out of memory");
  HostExitHook = nullptr;
  HostHalt(InspectUnreadable);
}

} // namespace

InspectOutcome InspectBase(const char *dir, bool list) {
  HostStartup();
  HostExitFn caller = HostExitHook;
  HostExitHook = StoppedAsUnreadable;
  if (!*dir) {
    const char *ra = HostGetEnv("RA");
    dir = ra ? ra : "";
  }
  snprintf(Dir, sizeof Dir, "%s", dir);
  Findings = 0;
  HostInitFile(&TextFile);
  TextBytes = TextRecordCount = 0;
  ConfigRecord config;
  bool locked = false;
  if (ConfigAsksForLock(&config)) {
    PString lockName;
    if (LockFileName(&config, &lockName) != 0 || !LockMessageBase(&lockName)) {
      Say("base busy: the message base lock could not be had");
      HostExitHook = caller;
      return InspectUnreadable;
    }
    locked = true;
  }
  InspectOutcome outcome = Inspect(list);
  FreeAll();
  if (locked) UnlockMessageBase();
  HostExitHook = caller;
  return outcome;
}
