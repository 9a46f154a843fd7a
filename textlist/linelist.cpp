#include "textlist/linelist.h"

#include <cstring>

#include "host/host.h"

void InitLineList(LineList *list) {
  list->Head = nullptr;
  list->Tail = nullptr;
}

void AppendText(LineList *list, const char *text, size_t len) {
  if (len > 255) len = 255;
  LineNode *node = static_cast<LineNode *>(HostAllocSmall(sizeof(LineNode), alignof(LineNode)));
  node->Next = nullptr;
  node->Prev = nullptr;
  node->Text = static_cast<uint8_t *>(HostAllocSmall(len + 1, 1));
  node->Text[0] = static_cast<uint8_t>(len);
  memcpy(node->Text + 1, text, len);
  if (!list->Head) {
    list->Head = node;
  } else {
    list->Tail->Next = node;
    node->Prev = list->Tail;
  }
  list->Tail = node;
}

void AppendLine(LineList *list, const PString *s) {
  AppendText(list, s->Ch, s->Len);
}

uint16_t CountLines(const LineList *list) {
  uint16_t n = 0;
  for (const LineNode *p = list->Head; p; p = p->Next)
    ++n;
  return n;
}

void FreeLineList(LineList *list) {
  LineNode *p = list->Head;
  while (p) {
    HostFreeSmall(p->Text);
    LineNode *next = p->Next;
    HostFreeSmall(p);
    p = next;
  }
  InitLineList(list);
}

void ChunkLines(const LineList *source, LineList *destination) {
  InitLineList(destination);
  PString buffer;
  buffer.Len = 0;
  for (const LineNode *p = source->Head; p; p = p->Next) {
    const char *text = reinterpret_cast<const char *>(p->Text + 1);
    size_t left = p->Text[0];
    // Whole runs of characters at a time: the buffer is handed on when the
    // character after its 255th arrives, as one character at a time would.
    while (left > 0) {
      if (buffer.Len == 255) {
        AppendLine(destination, &buffer);
        buffer.Len = 0;
      }
      size_t take = 255u - buffer.Len;
      if (take > left) take = left;
      memcpy(buffer.Ch + buffer.Len, text, take);
      buffer.Len = static_cast<uint8_t>(buffer.Len + take);
      text += take;
      left -= take;
    }
  }
  if (buffer.Len > 0) AppendLine(destination, &buffer);
}

uint64_t LineListChars(const LineList *list) {
  uint64_t n = 0;
  for (const LineNode *p = list->Head; p; p = p->Next)
    n += p->Text[0];
  return n;
}
