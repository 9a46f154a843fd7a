// The export lists (netmail.bbs, echomail.bbs): which list a board's kind
// writes, and whether a list holds a position.
#include "msgbase/msgbase.h"

const char *const ExportListNames[2] = {BaseFiles[FileNetmail].Name, BaseFiles[FileEchomail].Name};

namespace {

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

// The most recent entries are at the end. Nothing is taken as listed or
// unlisted on the strength of a piece that was not read in full: a short
// read is the result too.
Result ExportListed(HostFile *f, uint64_t length, int16_t value, bool *listed) {
  uint8_t piece[PieceBytes];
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
      return {};
    }
    end = start;
  }
  return {};
}
