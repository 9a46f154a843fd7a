// What a run is asked for beyond the four words, from the environment:
// the control lines, a netmail destination, the sender and the private
// bit. A value malformed in itself is refused right after the usage
// check, in the order --help lists the variables; an empty value is unset.
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"

namespace {

const char *Value(const char *name) {
  const char *v = HostGetEnv(name);
  return v && *v ? v : nullptr;
}

// One word of a comma list, in any case.
bool WordIs(const char *p, size_t n, const char *word) {
  // The element is not NUL-terminated at n, so the lengths are compared first and the loop stays
  // inside it.
  if (strlen(word) != n) return false;
  // Setting bit 0x20 turns an upper-case letter into its lower-case one ('M' 0x4D gives 'm' 0x6D),
  // so word must be given in lower case.
  for (size_t i = 0; i < n; ++i)
    if ((p[i] | 0x20) != word[i]) return false;
  return true;
}

// Bits are or-ed in, so a name given twice or beside "all" changes nothing. An empty element
// matches no name, so "msgid," is refused at its second element; the bits set before a refusal
// stay in *bits.
bool TakeKludges(const char *v, uint8_t *bits, RunRecord *run) {
  *bits = 0;
  for (const char *p = v;;) {
    const char *end = strchr(p, ',');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (WordIs(p, n, "msgid"))
      *bits |= KludgeMsgid;
    else if (WordIs(p, n, "tzutc"))
      *bits |= KludgeTzutc;
    else if (WordIs(p, n, "chrs"))
      *bits |= KludgeChrs;
    else if (WordIs(p, n, "all"))
      *bits |= KludgeMsgid | KludgeTzutc | KludgeChrs;
    else {
      snprintf(run->Why, sizeof run->Why,
               "DROPNOTE_KLUDGES=%s: \"%.*s\" is no control line known here: a comma list of "
               "msgid, tzutc and chrs, or all",
               v, static_cast<int>(n), p);
      return false;
    }
    if (!end) return true;
    p = end + 1;
  }
}

// Digits up to a separator (or the end), as a number of 0 to most.
bool Number(const char **p, char until, int most, int16_t *out) {
  // Works on a copy of the position: *p and *out change only on success.
  const char *s = *p;
  int v = 0;
  if (*s < '0' || *s > '9') return false;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s - '0');
    // Tested after each digit, so v stops growing before it can overflow: with a limit of 32767,
    // "40000" fails at its fifth digit.
    if (v > most) return false;
    ++s;
  }
  if (*s != until) return false;
  *out = static_cast<int16_t>(v);
  *p = until ? s + 1 : s;
  return true;
}

} // namespace

// "2:5020/1042.7" gives zone 2, net 5020, node 1042, point 7; without a dot the point stays 0. A
// refused text may leave the leading fields already filled in.
bool TakeAddress(const char *text, NodeAddress *a) {
  const char *p = text;
  a->Point = 0;
  if (!Number(&p, ':', 32767, &a->Zone) || a->Zone == 0) return false;
  if (!Number(&p, '/', 32767, &a->Net)) return false;
  // A dot decides what must end the node: the dot itself, or the end of the text. "2:5020/1042."
  // is refused, as the point then has no digit.
  const char *dot = strchr(p, '.');
  if (!Number(&p, dot ? '.' : 0, 32767, &a->Node)) return false;
  return !dot || Number(&p, 0, 32767, &a->Point);
}

const char *TakeOptions(PostOptions *o, TextTables *texts, int codePage, RunRecord *run) {
  *o = PostOptions{};
  if (const char *v = Value("DROPNOTE_KLUDGES"))
    if (!TakeKludges(v, &o->Kludges, run))
      return "DROPNOTE_KLUDGES names no control line known here (msgid, tzutc, chrs or all)";
  if (const char *v = Value("DROPNOTE_DEST")) {
    if (!TakeAddress(v, &o->Dest)) {
      snprintf(run->Why, sizeof run->Why,
               "DROPNOTE_DEST=%s is no node address: zone:net/node or zone:net/node.point, "
               "each 0 to 32767 (zone 1 and up)",
               v);
      return "DROPNOTE_DEST is no node address (zone:net/node or zone:net/node.point)";
    }
    o->HasDest = true;
  }
  if (const char *v = HostGetEnvText("DROPNOTE_FROM", codePage)) {
    if (*v) {
      size_t stored;
      // The sender is converted straight into the string's characters with room for 35 bytes; the
      // length byte is set afterwards from the count the conversion reports.
      if (!ConvertText(texts, codePage, reinterpret_cast<const uint8_t *>(v), strlen(v),
                       reinterpret_cast<uint8_t *>(o->From.Ch), 35, &stored)) {
        TellNoConverter(run, codePage);
        return NoConverter;
      }
      o->From.Len = static_cast<uint8_t>(stored);
      o->HasFrom = true;
    }
  }
  if (const char *v = Value("DROPNOTE_PRIVATE")) {
    if (strcmp(v, "0") != 0 && strcmp(v, "1") != 0) {
      snprintf(run->Why, sizeof run->Why,
               "DROPNOTE_PRIVATE=%s: 1 (the default) keeps the private bit on local and "
               "echomail posts, 0 leaves it off",
               v);
      return "DROPNOTE_PRIVATE is 0 or 1";
    }
    // The sense is inverted here: "0" sets Public, "1" clears it.
    o->Public = v[0] == '0';
  }
  return nullptr;
}

bool TakeBoardList(const PString *word, PostRequest *post) {
  post->BoardCount = 0;
  post->ListFault = 0;
  post->ListAt = 0;
  const char *p = word->Ch;
  size_t left = word->Len;
  for (int at = 1;; ++at) {
    const char *comma = static_cast<const char *>(memchr(p, ',', left));
    size_t n = comma ? static_cast<size_t>(comma - p) : left;
    // Counted from 1 and set before the checks, so that a fault names the element it was found in.
    post->ListAt = at;
    // Tested before the element is read, so one past the limit is reported as too many even when
    // it is also malformed.
    if (post->BoardCount == MaxRunMessages) {
      post->ListFault = ListTooLong;
      return false;
    }
    PString one;
    PStrSet(&one, 255, p, n);
    int64_t value = n == 0 ? 0 : BoardNumberValue(&one);
    if (value < 1 || value > MaxBoards) {
      post->ListFault = ListMalformed;
      return false;
    }
    // Boards are compared by value, not by spelling: "3,$3" names board 3 twice.
    for (int k = 0; k < post->BoardCount; ++k)
      if (post->Boards[k] == value) {
        post->ListFault = ListTwice;
        return false;
      }
    post->Boards[post->BoardCount++] = static_cast<int16_t>(value);
    if (!comma) return true;
    p = comma + 1;
    // Skips the element and its comma: "3,12" goes from 4 bytes left to 2. After a trailing comma
    // 0 are left, and the next round refuses the empty element.
    left -= n + 1;
  }
}
