#include "msgbase/msgbase.h"

namespace {

const char *const ListNames[2] = {"netmail.bbs", "echomail.bbs"};

// The list is searched from its end in pieces of this many bytes (an even
// number, so that no value is split between two pieces): a list of any
// length costs the same memory.
constexpr uint32_t PieceBytes = 32768;

// Whether value stands among the whole values of the first length bytes of
// the list, searched from the end as the most recent entries are there.
// Any read error, a short read included, is the result: nothing is taken as
// listed or unlisted on the strength of a piece that was not read in full.
Result Listed(HostFile *f, uint64_t length, int16_t value, bool *listed) {
  HOST_BULK static uint8_t piece[PieceBytes];
  *listed = false;
  uint64_t end = length / ExportValueSize * ExportValueSize;
  while (end > 0) {
    uint32_t n = static_cast<uint32_t>(end < PieceBytes ? end : PieceBytes);
    uint64_t start = end - n;
    if (Result r = HostSeek(f, start)) return r;
    uint64_t got;
    if (Result r = HostRead(f, piece, n, &got)) return r;
    for (uint32_t i = n / ExportValueSize; i-- > 0;)
      if (GetI16(piece + ExportValueSize * i) == value) {
        *listed = true;
        return 0;
      }
    end = start;
  }
  return 0;
}

// Lists value unless it is listed already. Any error of the read, the
// positioning or the write ends the update.
Result AddUnlessListed(HostFile *f, int16_t value) {
  uint64_t length;
  if (Result r = HostFileBytes(f, &length)) HostRunError(r, StopExportLength);
  bool listed;
  if (Result r = Listed(f, length, value, &listed)) return r;
  if (listed) return 0;
  if (Result r = HostSeek(f, length)) return r;
  uint8_t entry[ExportValueSize];
  PutI16(entry, value);
  return HostWrite(f, entry, ExportValueSize);
}

} // namespace

Result UpdateExportList(int16_t value, ExportKind kind) {
  HostFile list;
  if (Result r = OpenBaseFile(&list, ListNames[kind], 1, true)) return r;
  Result r = AddUnlessListed(&list, value);
  Result c = HostClose(&list);
  return r != 0 ? r : c;
}
