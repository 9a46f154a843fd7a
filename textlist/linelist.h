// The line list: an ordered list of strings on the heap, the lines of a
// message body, and its re-chunking into the 255-character strings that fill
// the text blocks of the message base. An append that finds no memory
// answers false and leaves the list as it was.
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
  uint64_t Chars; // the characters of all strings, kept as they are appended
};

// The text is cut into strings of this many characters: chars characters
// give ChunkCount(chars) strings.
constexpr uint64_t ChunkChars = 255;
constexpr uint64_t ChunkCount(uint64_t chars) {
  return (chars + ChunkChars - 1) / ChunkChars;
}

void InitLineList(LineList *list);
bool AppendLine(LineList *list, const PString *s);
bool AppendText(LineList *list, const char *text, size_t len); // len <= 255
// Appends a string of len characters (at most 255) and returns where its
// characters go, for the caller to fill; null when there is no memory.
uint8_t *AppendSpace(LineList *list, size_t len);
uint16_t CountLines(const LineList *list);
void FreeLineList(LineList *list);
// Cuts the characters of all strings into strings of 255 (the last one
// shorter), laid out back to back from space on, each its length byte and
// characters; so space must hold LineListChars(source) + ChunkCount(that)
// bytes. Every string but the last has 255 characters, so the strings begin
// at multiples of 256 bytes from space. Returns the bytes used.
size_t ChunkLinesInto(const LineList *source, uint8_t *space);
// The number of characters in all strings of the list.
uint64_t LineListChars(const LineList *list);
