// The index of msgidx.bbs held in memory: its room, and the lookup of a
// message number in it.
#include <cstring>

#include "msgbase/msgbase.h"

Result MakeIndexRoom(MessageIndex *index, int32_t n) {
  MessageIndex &ix = *index;
  if (n <= ix.Capacity) return {};
  int32_t capacity = n + 16;
  uint8_t *block = static_cast<uint8_t *>(HostAlloc(static_cast<size_t>(capacity) * MsgIdxSize));
  if (!block) return OutOfMemory("the message index", StopHeapMemory);
  if (ix.Entries) {
    memcpy(block, ix.Entries, static_cast<size_t>(ix.Count) * MsgIdxSize);
    HostFree(ix.Entries);
  }
  ix.Capacity = capacity;
  ix.Entries = block;
  return {};
}

Result EnsureIndexCapacity(MessageIndex *index, int32_t n) {
  if (Result r = MakeIndexRoom(index, n)) return r;
  index->Count = n;
  return {};
}

namespace {

const uint8_t *EntryAt(const IndexView *v, int32_t i) {
  return i < v->Count ? v->Entries + i * MsgIdxSize : v->Tail;
}

IndexView WholeIndex(const MessageBaseState *base) {
  return IndexView{base->Index.Entries, base->Index.Count, nullptr};
}

} // namespace

// A binary search over positions that steps around deleted entries (number
// -1): where a probe lands on one, it scans outward from the midpoint,
// mid, mid + 1, mid - 1, mid + 2, ..., until it meets a live entry of the
// window or has covered the whole window.
int16_t FindInView(const IndexView *v, int16_t target, bool *found) {
  int32_t lo = 0, hi = v->Count + (v->Tail ? 1 : 0) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int32_t step = 1;
    int32_t reach = mid - lo > hi - mid ? mid - lo : hi - mid;
    // Enough probes to reach the farther end: window 0 to 2 has mid 1, reach 1, limit 3, and
    // probes 1, 2, 0.
    int32_t limit = 2 * reach + 1;
    int32_t value;
    do {
      // Probes outside the window count as deleted, so the zigzag continues past the nearer end.
      value = (lo <= mid && mid <= hi) ? IdxMsgNum(EntryAt(v, mid)) : -1;
      if (value == -1) {
        mid += step;
        step = step >= 0 ? -(step + 1) : -step + 1;
      }
    } while (value == -1 && (step < 0 ? -step : step) <= limit);
    if (value == -1) break;
    if (target == value) {
      *found = true;
      return static_cast<int16_t>(mid);
    }
    if (target < value)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  *found = false;
  // Not found: lo is where the search closed, which LookupIn discards.
  return static_cast<int16_t>(lo);
}

int16_t LookupIn(const IndexView *v, int16_t lowest, int16_t highest, int16_t number) {
  if (number > highest || number < lowest) return -1;
  bool found;
  int16_t position = FindInView(v, number, &found);
  return found ? position : -1;
}

// PlanPost calls this after raising HighestMsgNum and adding the entry; earlier, the new number
// would fail the range check.
int16_t LookupMessage(const MessageBaseState *base, int16_t number) {
  IndexView v = WholeIndex(base);
  return LookupIn(&v, base->Info.LowestMsgNum, base->Info.HighestMsgNum, number);
}
