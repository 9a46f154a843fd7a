#include "textlist/linelist.h"

#include <cstring>

#include "host/host.h"

void InitLineList(LineList *list) {
  list->Head = nullptr;
  list->Tail = nullptr;
  list->Chars = 0;
}

// The node and its text block come as one piece of the arena, the block
// right behind the node and still exactly its length + 1 bytes: one
// allocation per line, and the two side by side.
uint8_t *AppendSpace(LineList *list, size_t len) {
  if (len > 255) len = 255;
  uint8_t *piece =
      static_cast<uint8_t *>(HostAllocSmall(sizeof(LineNode) + len + 1, alignof(LineNode)));
  if (!piece) return nullptr;
  LineNode *node = reinterpret_cast<LineNode *>(piece);
  uint8_t *block = piece + sizeof(LineNode);
  block[0] = static_cast<uint8_t>(len);
  node->Next = nullptr;
  node->Prev = list->Tail;
  node->Text = block;
  list->Chars += len;
  if (list->Tail)
    list->Tail->Next = node;
  else
    list->Head = node;
  list->Tail = node;
  return block + 1;
}

bool AppendText(LineList *list, const char *text, size_t len) {
  if (len > 255) len = 255;
  uint8_t *to = AppendSpace(list, len);
  if (!to) return false;
  memcpy(to, text, len);
  return true;
}

bool AppendLine(LineList *list, const PString *s) {
  return AppendText(list, s->Ch, s->Len);
}

uint16_t CountLines(const LineList *list) {
  uint16_t n = 0;
  for (const LineNode *p = list->Head; p; p = p->Next)
    ++n;
  return n;
}

// The nodes and their strings come from the arena, which gives its blocks
// back all at once rather than one by one: releasing a list is forgetting
// it, with no walk over its nodes.
void FreeLineList(LineList *list) {
  InitLineList(list);
}

size_t ChunkLinesInto(const LineList *source, uint8_t *space) {
  uint8_t *text = space; // the string being filled
  size_t filled = 0;     // its characters so far
  auto hand_on = [&]() {
    text[0] = static_cast<uint8_t>(filled);
    text += filled + 1;
    filled = 0;
  };
  bool any = false;
  for (const LineNode *p = source->Head; p; p = p->Next) {
    const uint8_t *from = p->Text + 1;
    size_t left = p->Text[0];
    // Whole runs of characters at a time: a string is handed on when the
    // character after its 255th arrives, as one character at a time would.
    while (left > 0) {
      if (filled == 255) hand_on();
      size_t take = 255 - filled < left ? 255 - filled : left;
      memcpy(text + 1 + filled, from, take);
      filled += take;
      from += take;
      left -= take;
      any = true;
    }
  }
  if (any) hand_on();
  return static_cast<size_t>(text - space);
}

uint64_t LineListChars(const LineList *list) {
  return list->Chars;
}
