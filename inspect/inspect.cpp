#include "inspect/inspect.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "msgbase/records.h"

namespace {

struct Image {
  uint8_t *Data;
  uint64_t Len;
  bool Present;
};

char Dir[600];
int Findings;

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

// Reads a whole file; a missing file is absent, any other failure is fatal
// to the inspection.
bool Load(const char *name, Image *img) {
  img->Data = nullptr;
  img->Len = 0;
  img->Present = false;
  char path[700];
  PathOf(name, path, sizeof path);
  HostFile f;
  Result r = HostOpenFile(&f, path, 1, HostReadOnly);
  if (r == DosFileNotFound) return true;
  if (r != 0) return false;
  uint64_t got = 0;
  r = HostFileBytes(&f, &img->Len);
  if (r == 0) {
    img->Data = static_cast<uint8_t *>(HostAlloc(img->Len + 1));
    if (img->Len > 0) r = HostRead(&f, img->Data, static_cast<uint32_t>(img->Len), &got);
  }
  HostClose(&f);
  img->Present = true;
  return r == 0;
}

void FieldText(const uint8_t *field, size_t max, char *out) {
  size_t n = field[0] > max ? max : field[0];
  memcpy(out, field + 1, n);
  out[n] = 0;
}

const char *KindName(const Image &boards, uint8_t board) {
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

void ShowText(const Image &txt, const MsgHdrRecord &h) {
  char line[300];
  size_t n = 0;
  uint64_t records = txt.Len / MsgTxtSize;
  for (int32_t b = 0; b < h.NumBlocks; ++b) {
    uint64_t r = static_cast<uint64_t>(h.StartBlock) + static_cast<uint64_t>(b);
    if (r >= records) break;
    const uint8_t *block = txt.Data + r * MsgTxtSize;
    for (int i = 1; i <= block[0]; ++i) {
      char c = static_cast<char>(block[i]);
      if (c == '\r' || n == sizeof line - 8) {
        line[n] = 0;
        char out[320];
        snprintf(out, sizeof out, "    | %s", line);
        Say(out);
        n = 0;
        if (c == '\r') continue;
      }
      if (c == '\n') continue;
      line[n++] = (static_cast<unsigned char>(c) < 32) ? '.' : c;
    }
  }
  if (n > 0) {
    line[n] = 0;
    char out[320];
    snprintf(out, sizeof out, "    | %s", line);
    Say(out);
  }
}

void CheckSize(const char *name, const Image &img, uint32_t recSize) {
  if (img.Len % recSize != 0) {
    char t[200];
    snprintf(t, sizeof t, "%s is %llu bytes, not a whole number of %u-byte records", name,
             static_cast<unsigned long long>(img.Len), recSize);
    Finding(t);
  }
}

void CheckExportList(const char *name, const Image &list, const Image &hdr, uint64_t count,
                     int kind) {
  if (!list.Present) return;
  char t[200];
  if (list.Len % 2 != 0) {
    snprintf(t, sizeof t, "%s has an odd length of %llu bytes", name,
             static_cast<unsigned long long>(list.Len));
    Finding(t);
  }
  uint64_t values = list.Len / 2;
  for (uint64_t i = 0; i < values; ++i) {
    int16_t v = GetI16(list.Data + 2 * i);
    for (uint64_t j = 0; j < i; ++j)
      if (GetI16(list.Data + 2 * j) == v) {
        snprintf(t, sizeof t, "%s lists position %d twice", name, v);
        Finding(t);
        break;
      }
    if (v < 0 || static_cast<uint64_t>(v) >= count) {
      snprintf(t, sizeof t, "%s lists position %d, which holds no message", name, v);
      Finding(t);
      continue;
    }
    uint8_t attr = hdr.Data[static_cast<uint64_t>(v) * MsgHdrSize + 24];
    bool right = kind == 0 ? (attr & 0x04) != 0 : (attr & 0x04) == 0 && (attr & 0x20) != 0;
    if (!right) {
      snprintf(t, sizeof t, "%s lists position %d, whose message is not %s", name, v,
               kind == 0 ? "netmail" : "echomail");
      Finding(t);
    }
  }
}

InspectOutcome Inspect(const char *dir, bool list, Image *images);

} // namespace

// The images are held here so that every way out of the inspection
// releases them.
InspectOutcome InspectBase(const char *dir, bool list) {
  Image images[8] = {};
  InspectOutcome outcome = Inspect(dir, list, images);
  for (Image &img : images)
    if (img.Data) HostFree(img.Data);
  return outcome;
}

namespace {

InspectOutcome Inspect(const char *dir, bool list, Image *images) {
  if (!*dir) {
    const char *ra = HostGetEnv("RA");
    dir = ra ? ra : "";
  }
  snprintf(Dir, sizeof Dir, "%s", dir);
  Findings = 0;
  Image &info = images[0], &idx = images[1], &hdr = images[2], &toidx = images[3], &txt = images[4],
        &net = images[5], &echo = images[6], &boards = images[7];
  if (!Load("msginfo.bbs", &info) || !Load("msgidx.bbs", &idx) || !Load("msghdr.bbs", &hdr) ||
      !Load("msgtoidx.bbs", &toidx) || !Load("msgtxt.bbs", &txt) || !Load("netmail.bbs", &net) ||
      !Load("echomail.bbs", &echo) || !Load("MESSAGES.RA", &boards)) {
    Say("cannot read the message base");
    return InspectUnreadable;
  }
  if (!info.Present) {
    Say("cannot read the message base: msginfo.bbs is missing");
    return InspectUnreadable;
  }
  char t[400];
  uint8_t infoImage[MsgInfoSize] = {};
  memcpy(infoImage, info.Data, info.Len < MsgInfoSize ? info.Len : MsgInfoSize);
  MsgInfoRecord mi;
  DecodeMsgInfo(infoImage, &mi);
  if (info.Len != 0 && info.Len != MsgInfoSize) {
    snprintf(t, sizeof t, "msginfo.bbs is %llu bytes, not %u",
             static_cast<unsigned long long>(info.Len), MsgInfoSize);
    Finding(t);
  }
  CheckSize("msgidx.bbs", idx, MsgIdxSize);
  CheckSize("msghdr.bbs", hdr, MsgHdrSize);
  CheckSize("msgtoidx.bbs", toidx, MsgToIdxSize);
  CheckSize("msgtxt.bbs", txt, MsgTxtSize);
  uint64_t count = idx.Len / MsgIdxSize;
  uint64_t hdrs = hdr.Len / MsgHdrSize, tos = toidx.Len / MsgToIdxSize;
  if (hdrs != count || tos != count) {
    snprintf(t, sizeof t, "msgidx.bbs holds %llu records, msghdr.bbs %llu, msgtoidx.bbs %llu",
             static_cast<unsigned long long>(count), static_cast<unsigned long long>(hdrs),
             static_cast<unsigned long long>(tos));
    Finding(t);
  }
  uint64_t common = count < hdrs ? count : hdrs;
  if (tos < common) common = tos;
  if (list) {
    snprintf(t, sizeof t, "base: %llu index entries, lowest %d, highest %d, active %d",
             static_cast<unsigned long long>(count), mi.LowestMsgNum, mi.HighestMsgNum,
             mi.ActiveTotal);
    Say(t);
  }
  int32_t live = 0, lastNum = -1, lowest = 0, highest = 0;
  int32_t perBoard[MaxBoards + 1] = {};
  uint64_t txtRecords = txt.Len / MsgTxtSize;
  uint8_t *owner = static_cast<uint8_t *>(HostAlloc(txtRecords + 1));
  for (uint64_t p = 0; p < common; ++p) {
    int16_t num = GetI16(idx.Data + p * MsgIdxSize);
    uint8_t board = idx.Data[p * MsgIdxSize + 2];
    if (num == -1) continue;
    MsgHdrRecord h;
    DecodeMsgHdr(hdr.Data + p * MsgHdrSize, &h);
    ++live;
    if (live == 1) lowest = num;
    highest = num;
    if (board >= 1 && board <= MaxBoards) ++perBoard[board];
    unsigned long long pos = static_cast<unsigned long long>(p);
    if (num <= lastNum) {
      snprintf(t, sizeof t, "position %llu: number %d %s number %d before it", pos, num,
               num == lastNum ? "repeats" : "is below", lastNum);
      Finding(t);
    }
    lastNum = num;
    if (h.MsgNum != num || h.Board != board) {
      snprintf(t, sizeof t, "position %llu: header says #%d board %u, index #%d board %u", pos,
               h.MsgNum, h.Board, num, board);
      Finding(t);
    }
    if (board < 1 || board > MaxBoards) {
      snprintf(t, sizeof t, "position %llu: board %u is not a board", pos, board);
      Finding(t);
    }
    if (memcmp(toidx.Data + p * MsgToIdxSize, h.WhoTo, 1u + (h.WhoTo[0] > 35 ? 35 : h.WhoTo[0])) !=
        0) {
      snprintf(t, sizeof t, "position %llu: msgtoidx.bbs names another recipient", pos);
      Finding(t);
    }
    if (h.NumBlocks < 0 ||
        static_cast<uint64_t>(h.StartBlock) + static_cast<uint64_t>(h.NumBlocks) > txtRecords) {
      snprintf(t, sizeof t, "position %llu: text blocks %u to %d lie outside msgtxt.bbs", pos,
               h.StartBlock, h.StartBlock + h.NumBlocks - 1);
      Finding(t);
    } else {
      for (int32_t b = 0; b < h.NumBlocks; ++b) {
        uint64_t r = h.StartBlock + static_cast<uint64_t>(b);
        if (owner[r]) {
          snprintf(t, sizeof t, "position %llu: text block %llu belongs to another message too",
                   pos, static_cast<unsigned long long>(r));
          Finding(t);
          break;
        }
        owner[r] = 1;
      }
    }
    if (list) {
      char from[40], to[40], subject[80], date[12], time[8];
      FieldText(h.WhoFrom, 35, from);
      FieldText(h.WhoTo, 35, to);
      FieldText(h.Subject, 72, subject);
      FieldText(h.PostDate, 8, date);
      FieldText(h.PostTime, 5, time);
      snprintf(t, sizeof t, "#%d board %u (%s) %s %s from \"%s\" to \"%s\" subject \"%s\"", num,
               board, KindName(boards, board), date, time, from, to, subject);
      Say(t);
      ShowText(txt, h);
    }
  }
  HostFree(owner);
  if (live != mi.ActiveTotal) {
    snprintf(t, sizeof t, "msginfo.bbs counts %d active messages, the index holds %d",
             mi.ActiveTotal, live);
    Finding(t);
  }
  if (live > 0 && (highest > mi.HighestMsgNum || lowest < mi.LowestMsgNum)) {
    snprintf(t, sizeof t, "msginfo.bbs gives numbers %d to %d, the index holds %d to %d",
             mi.LowestMsgNum, mi.HighestMsgNum, lowest, highest);
    Finding(t);
  }
  for (int b = 1; b <= MaxBoards; ++b)
    if (perBoard[b] != mi.ActiveOnBoard[b - 1]) {
      snprintf(t, sizeof t, "msginfo.bbs counts %d messages on board %d, the index holds %d",
               mi.ActiveOnBoard[b - 1], b, perBoard[b]);
      Finding(t);
    }
  CheckExportList("netmail.bbs", net, hdr, common, 0);
  CheckExportList("echomail.bbs", echo, hdr, common, 1);
  if (Findings == 0) Say("consistent");
  return Findings == 0 ? InspectConsistent : InspectInconsistent;
}

} // namespace
