// The body's text as its 256-byte records, grown as the text is read.
#include "text/textimage.h"

#include <cstring>

#include "host/host.h"

void InitTextImage(TextImage *t) {
  *t = TextImage{nullptr, 0, 0, 0};
}

bool MakeTextImage(TextImage *t, uint64_t chars) {
  InitTextImage(t);
  uint64_t room = ChunkCount(chars) + 1;
  size_t bytes = static_cast<size_t>(room * TextRecordBytes);
  // The memory the seam names "text": the body's text records.
  void *p = HostAllocLarge(bytes, "text");
  if (!p) return false;
  *t = TextImage{static_cast<uint8_t *>(p), room, 0, bytes};
  return true;
}

void FreeTextImage(TextImage *t) {
  if (t->Records) HostFreeLarge(t->Records, t->Bytes);
  InitTextImage(t);
}

namespace {

// Twice the room, or the room for the text and `more`, whichever is more,
// with the text so far moved over.
bool Grow(TextImage *t, size_t more) {
  TextImage bigger;
  uint64_t want = t->Chars + more;
  uint64_t twice = t->Room * 2 * ChunkChars;
  if (!MakeTextImage(&bigger, want > twice ? want : twice)) return false;
  memcpy(bigger.Records, t->Records, static_cast<size_t>(TextRecordCount(t) * TextRecordBytes));
  bigger.Chars = t->Chars;
  FreeTextImage(t);
  *t = bigger;
  return true;
}

} // namespace

// The characters go to the records in pieces that fill each record up,
// and each record's length byte counts what it holds.
bool AppendChars(TextImage *t, const void *text, size_t n) {
  if (t->Chars + n > t->Room * ChunkChars && !Grow(t, n)) return false;
  const uint8_t *from = static_cast<const uint8_t *>(text);
  while (n > 0) {
    uint8_t *record = t->Records + t->Chars / ChunkChars * TextRecordBytes;
    size_t held = static_cast<size_t>(t->Chars % ChunkChars);
    size_t take = ChunkChars - held < n ? ChunkChars - held : n;
    memcpy(record + 1 + held, from, take);
    record[0] = static_cast<uint8_t>(held + take);
    t->Chars += take;
    from += take;
    n -= take;
  }
  return true;
}
