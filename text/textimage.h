// A message's text as it is stored: the records of msgtxt.bbs, each a
// length byte and up to 255 characters, every record but the last one
// full, zeros behind the last character. The text is appended to as it is
// read, and its records are written out as they stand: no list of lines
// and no second copy between the message file and the base.
#pragma once

#include <cstddef>
#include <cstdint>

// A text of chars characters takes ChunkCount(chars) records of
// TextRecordBytes bytes, ChunkChars characters each.
constexpr uint64_t ChunkChars = 255;
constexpr uint64_t TextRecordBytes = 256;
constexpr uint64_t ChunkCount(uint64_t chars) {
  return (chars + ChunkChars - 1) / ChunkChars;
}

struct TextImage {
  uint8_t *Records; // room for Room records, zero-filled behind the text
  uint64_t Room;    // in records
  uint64_t Chars;   // the characters of the text
  size_t Bytes;     // the storage as allocated
};

void InitTextImage(TextImage *t);
// Room for at least chars characters, the text empty. False when there is
// no memory (the image is then empty, with no room).
bool MakeTextImage(TextImage *t, uint64_t chars);
void FreeTextImage(TextImage *t);
// Appends n characters at the end of the text. The room grows as needed;
// false when there is no memory for it (nothing is appended then).
bool AppendChars(TextImage *t, const void *text, size_t n);
inline uint64_t TextRecordCount(const TextImage *t) {
  return ChunkCount(t->Chars);
}
