// The line list: an ordered list of strings on the heap, the lines of a
// message body, and its re-chunking into the 255-character strings that fill
// the text blocks of the message base.
#pragma once

#include <cstdint>

#include "textlist/pstring.h"

struct LineNode {
  LineNode *Next;
  LineNode *Prev;
  uint8_t *Text; // length byte and characters, exactly length + 1 bytes
};

struct LineList {
  LineNode *Head;
  LineNode *Tail;
};

// ChunkLines cuts text into strings of this many characters: chars
// characters give ChunkCount(chars) strings.
constexpr uint64_t ChunkChars = 255;
constexpr uint64_t ChunkCount(uint64_t chars) {
  return (chars + ChunkChars - 1) / ChunkChars;
}

void InitLineList(LineList *list);
void AppendLine(LineList *list, const PString *s);
void AppendText(LineList *list, const char *text, size_t len); // len <= 255
// Appends a string of len characters (at most 255) and returns where its
// characters go, for the caller to fill.
uint8_t *AppendSpace(LineList *list, size_t len);
uint16_t CountLines(const LineList *list);
void FreeLineList(LineList *list);
void ChunkLines(const LineList *source, LineList *destination);
// For a list made by ChunkLines: its strings as one image of 256-byte text
// records (each string, zero-filled to 256 bytes), and how many there are.
const uint8_t *ChunkImage(const LineList *chunks, uint64_t *records);
// The number of characters in all strings of the list.
uint64_t LineListChars(const LineList *list);
