// Length-prefixed strings: a length byte n and n characters, with a declared
// maximum of 1 to 255 characters. Storing a longer value cuts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host.h"

struct PString {
  uint8_t Len;
  char Ch[255];
};

// Stores text into s, cut to max characters.
inline void PStrSet(PString *s, size_t max, const char *text, size_t len) {
  if (len > max) len = max;
  s->Len = static_cast<uint8_t>(len);
  memcpy(s->Ch, text, len);
}

inline void PStrSetC(PString *s, size_t max, const char *text) {
  PStrSet(s, max, text, strlen(text));
}

// Appends text to s, the whole cut to max characters.
inline void PStrAppend(PString *s, size_t max, const char *text, size_t len) {
  size_t room = max > s->Len ? max - s->Len : 0;
  if (len > room) len = room;
  memcpy(s->Ch + s->Len, text, len);
  s->Len = static_cast<uint8_t>(s->Len + len);
}

inline void PStrAppendC(PString *s, size_t max, const char *text) {
  PStrAppend(s, max, text, strlen(text));
}

// Copies s into buf as a zero-terminated text; buf holds at least 256 bytes.
inline const char *PStrC(const PString *s, char *buf) {
  memcpy(buf, s->Ch, s->Len);
  buf[s->Len] = 0;
  return buf;
}

// The decimal digits of value, with a leading "-" when it is negative, at
// least minDigits of them (zeros in front).
inline PString DecimalText(int32_t value, int minDigits) {
  char digits[12];
  int n = 0;
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n < minDigits)
    digits[n++] = '0';
  PString s;
  s.Len = 0;
  if (value < 0) s.Ch[s.Len++] = '-';
  while (n > 0)
    s.Ch[s.Len++] = digits[--n];
  return s;
}

// A path or file name, used whole: no DOS string size cuts it. A value
// longer than the host takes is marked TooLong, and every open of it is
// path not found (3) rather than an open of a name cut short.
constexpr size_t MaxPathChars = 4095;
struct PathName {
  size_t Len;
  bool TooLong;
  char Ch[MaxPathChars + 1]; // zero-terminated
};

inline void PathAppend(PathName *p, const char *text, size_t len) {
  if (p->TooLong || len > MaxPathChars - p->Len) {
    p->TooLong = true;
    return;
  }
  memcpy(p->Ch + p->Len, text, len);
  p->Len += len;
  p->Ch[p->Len] = 0;
}

inline void PathSet(PathName *p, const char *text, size_t len) {
  p->Len = 0;
  p->TooLong = false;
  p->Ch[0] = 0;
  PathAppend(p, text, len);
}

inline void PathAppendC(PathName *p, const char *text) {
  PathAppend(p, text, strlen(text));
}

// to holds what from holds: its name and the zero behind it, never the
// whole record, which is over 4 KB for a name that is mostly short (a copy
// of the record touches pages no name needs).
inline void PathCopy(PathName *to, const PathName *from) {
  to->Len = from->Len;
  to->TooLong = from->TooLong;
  memcpy(to->Ch, from->Ch, from->Len + 1);
}

// dir followed by name; TooLong when that is longer than a path can be.
inline void PathJoin(const PathName *dir, const char *name, PathName *out) {
  PathCopy(out, dir);
  PathAppendC(out, name);
}

// Whether the directory name already ends in a backslash: a whole
// character, not the second byte of a double-byte one.
inline bool EndsInBackslash(const PathName *p) {
  size_t last = p->Len;
  for (size_t i = 0; i < p->Len; i += HostLeadByte(static_cast<uint8_t>(p->Ch[i])) ? 2 : 1)
    last = i;
  return last < p->Len && p->Ch[last] == '\\';
}
