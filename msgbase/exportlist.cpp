#include "msgbase/msgbase.h"

namespace {

const char *const ListNames[2] = {"netmail.bbs", "echomail.bbs"};

// The list being updated. Module state, so that a failed post can still
// reach it through the journal after the update has closed it.
HostFile List;

// The list is searched from its end in pieces of this many bytes (an even
// number, so that no value is split between two pieces): a list of any
// length costs the same memory.
constexpr uint32_t PieceBytes = 32768;

// Whether value stands among the n / 2 values at p (n even), looked at from
// the end.
bool HoldsValue(const uint8_t *p, uint32_t n, int16_t value) {
  for (uint32_t i = n / ExportValueSize; i-- > 0;)
    if (GetI16(p + ExportValueSize * i) == value) return true;
  return false;
}

// Whether value stands among the whole values of the first length bytes of
// the list, searched from the end as the most recent entries are there.
// Any read error, a short read included, is the result: nothing is taken as
// listed or unlisted on the strength of a piece that was not read in full.
Result Listed(HostFile *f, uint64_t length, int16_t value, bool *listed) {
  static uint8_t piece[PieceBytes];
  *listed = false;
  uint64_t end = length / ExportValueSize * ExportValueSize;
  while (end > 0) {
    uint32_t n = static_cast<uint32_t>(end < PieceBytes ? end : PieceBytes);
    uint64_t start = end - n;
    if (Result r = HostSeek(f, start)) return r;
    uint64_t got;
    if (Result r = HostRead(f, piece, n, &got)) return r;
    if (HoldsValue(piece, n, value)) {
      *listed = true;
      return 0;
    }
    end = start;
  }
  return 0;
}

// Lists value unless it is listed already. Any error of the read, the
// positioning or the write ends the update.
Result AddUnlessListed(HostFile *f, int16_t value, const char *name) {
  uint64_t length;
  if (Result r = HostFileBytes(f, &length)) return HostStop(r, StopExportLength);
  bool listed;
  if (Result r = Listed(f, length, value, &listed)) return r;
  if (listed) return 0;
  if (Result r = NoteFile(f, length, length, nullptr, name)) return r;
  if (Result r = HostSeek(f, length)) return r;
  uint8_t entry[ExportValueSize];
  PutI16(entry, value);
  return HostWrite(f, entry, ExportValueSize);
}

} // namespace

bool ExportListOf(uint8_t msgAttr, ExportKind *kind) {
  if (msgAttr & AttrNetmail)
    *kind = ExportNetmail;
  else if (msgAttr & AttrEchomail)
    *kind = ExportEchomail;
  else
    return false;
  return true;
}

Result UpdateExportList(const PathName *dir, int16_t value, ExportKind kind) {
  if (Result r = OpenBaseFile(&List, dir, ListNames[kind], 1, true)) return r;
  Result r = AddUnlessListed(&List, value, ListNames[kind]);
  Result c = HostClose(&List);
  return r != 0 ? r : c;
}
