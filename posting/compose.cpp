// What a post stores beyond the four words, where the options ask for it:
// the control lines (kludges) at the start of the text, a message's text
// composed of them, the text as read and its closing lines, and the serial
// file that makes every MSGID of a base its own.
#include <cstdio>
#include <cstring>

#include "lock/lock.h"
#include "posting/posting.h"

const char SerialFileName[] = "dropnote.mid";

namespace {

// The first bytes of a text, up to room: where its control lines stand.
size_t TextStart(const TextImage *text, char *out, size_t room) {
  size_t n = 0;
  for (uint64_t r = 0; r < TextRecordCount(text) && n < room; ++r) {
    const uint8_t *rec = text->Records + r * TextRecordBytes;
    for (uint8_t i = 1; i <= rec[0] && n < room; ++i)
      out[n++] = static_cast<char>(rec[i]);
  }
  return n;
}

// Whether the text's control lines (the lines at its start that begin
// with ^A) hold one of that keyword.
bool TextHas(const char *start, size_t n, const char *keyword) {
  size_t k = strlen(keyword);
  for (size_t at = 0; at < n && start[at] == 1;) {
    size_t end = at;
    while (end < n && start[end] != '\r' && start[end] != '\n')
      ++end;
    if (end - at - 1 >= k && memcmp(start + at + 1, keyword, k) == 0 &&
        (end - at - 1 == k || start[at + 1 + k] == ':' || start[at + 1 + k] == ' '))
      return true;
    at = end;
    while (at < n && (start[at] == '\r' || start[at] == '\n'))
      ++at;
  }
  return false;
}

struct Lines {
  char *Out;
  size_t Room, N;
};

void Add(Lines *l, const char *text, const char *keyword, const char *start, size_t startLen) {
  if (TextHas(start, startLen, keyword)) return;
  int put = snprintf(l->Out + l->N, l->Room - l->N, "\x01%s\r\n", text);
  if (put > 0 && static_cast<size_t>(put) < l->Room - l->N) l->N += static_cast<size_t>(put);
}

void Address(char *out, size_t n, int zone, int net, int node, int point, bool withPoint) {
  if (withPoint && point != 0)
    snprintf(out, n, "%d:%d/%d.%d", zone, net, node, point);
  else
    snprintf(out, n, "%d:%d/%d", zone, net, node);
}

} // namespace

void ControlLines(const PostOptions *o, const ConfigRecord *config, int codePage,
                  int16_t offsetMinutes, uint32_t serial, const TextImage *text, char *out,
                  size_t room, size_t *n) {
  char start[4096];
  size_t startLen = TextStart(text, start, sizeof start);
  Lines l{out, room, 0};
  int zone = ConfigWord(config, CfgZone), net = ConfigWord(config, CfgNet),
      node = ConfigWord(config, CfgNode), point = ConfigWord(config, CfgPoint);
  char line[128], a[48], b[48];
  // Tossers route netmail by these, so they come first.
  if (o->HasDest) {
    Address(a, sizeof a, o->Dest.Zone, o->Dest.Net, o->Dest.Node, 0, false);
    Address(b, sizeof b, zone, net, node, 0, false);
    snprintf(line, sizeof line, "INTL %s %s", a, b);
    Add(&l, line, "INTL", start, startLen);
    if (o->Dest.Point != 0) {
      snprintf(line, sizeof line, "TOPT %d", o->Dest.Point);
      Add(&l, line, "TOPT", start, startLen);
    }
    if (point != 0) {
      snprintf(line, sizeof line, "FMPT %d", point);
      Add(&l, line, "FMPT", start, startLen);
    }
  }
  if (o->Kludges & KludgeMsgid) {
    Address(a, sizeof a, zone, net, node, point, true);
    snprintf(line, sizeof line, "MSGID: %s %08x", a, serial);
    Add(&l, line, "MSGID", start, startLen);
  }
  if (o->Kludges & KludgeTzutc) {
    int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    snprintf(line, sizeof line, "TZUTC: %s%02d%02d", offsetMinutes < 0 ? "-" : "", off / 60,
             off % 60);
    Add(&l, line, "TZUTC", start, startLen);
  }
  if ((o->Kludges & KludgeChrs) && codePage != HostRawText) {
    snprintf(line, sizeof line, "CHRS: CP%d 2", codePage);
    Add(&l, line, "CHRS", start, startLen);
  }
  *n = l.N;
}

bool ComposeBody(const char *control, size_t controlLen, const TextImage *text,
                 const ConfigRecord *config, BoardKind kind, const BodyMarks *marks,
                 TextImage *out) {
  if (!MakeTextImage(out, controlLen + text->Chars + 1024)) return false;
  if (!AppendChars(out, control, controlLen)) return false;
  uint64_t left = text->Chars;
  for (uint64_t r = 0; left > 0; ++r) {
    const uint8_t *rec = text->Records + r * TextRecordBytes;
    if (!AppendChars(out, rec + 1, rec[0])) return false;
    left -= rec[0];
  }
  return !CloseBody(config, out, kind, marks);
}

// ---- the serial file ----

namespace {

constexpr uint32_t SerialBytes = 10; // eight hexadecimal digits and CR LF

Result OpenSerialFile(const PathName *dir, HostFile *f, bool create) {
  PathName path;
  if (Result r = JoinPath(dir, SerialFileName, &path)) return r;
  Result r = HostOpenFile(f, path.Ch, 1, create ? HostNoLinkReadWrite : HostNoLinkRead);
  if (ResultIs(r, DosFileNotFound) && create) r = HostCreateNoLink(f, path.Ch, 1);
  if (r) return r;
  // The name itself, a plain file of one name: never a link's target.
  if (!f->Regular || f->Links != 1) {
    Result refused = HostFileFailure(f, HostOpOpen, DosAccessDenied);
    HostClose(f);
    return refused;
  }
  return {};
}

Result ReadLastSerial(HostFile *f, uint32_t *last) {
  char text[SerialBytes + 1] = {};
  uint64_t got = 0;
  Result r = HostRead(f, text, SerialBytes, &got);
  if (r && !ResultIs(r, DosShortRead)) return r;
  uint32_t v = 0;
  for (uint64_t i = 0; i < got && i < 8; ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *last = v;
  return {};
}

} // namespace

Result TakeSerials(const PathName *dir, uint32_t n, bool sync, uint32_t now, uint32_t *first) {
  HostFile f;
  if (Result r = OpenSerialFile(dir, &f, true)) return r;
  Result r = LockRegionWaiting(&f, 0, 1);
  uint32_t last = 0;
  if (!r) r = ReadLastSerial(&f, &last);
  if (!r) {
    *first = now > last ? now : last + 1;
    char text[SerialBytes + 1];
    snprintf(text, sizeof text, "%08x\r\n", *first + n - 1);
    r = HostSeek(&f, 0);
    if (!r) r = HostWrite(&f, text, SerialBytes);
    if (!r) r = HostCutFile(&f, SerialBytes);
    if (!r && sync) r = HostSyncFile(&f);
  }
  HostUnlockRegion(&f, 0, 1);
  HostClose(&f);
  return r;
}

Result PeekSerial(const PathName *dir, uint32_t now, uint32_t *next) {
  HostFile f;
  uint32_t last = 0;
  Result r = OpenSerialFile(dir, &f, false);
  if (ResultIs(r, DosFileNotFound)) {
    *next = now;
    return {};
  }
  if (r) return r;
  r = ReadLastSerial(&f, &last);
  HostClose(&f);
  *next = now > last ? now : last + 1;
  return r;
}
