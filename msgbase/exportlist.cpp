#include "msgbase/msgbase.h"

namespace {

const char *const ListNames[2] = {"netmail.bbs", "echomail.bbs"};

bool Listed(const uint8_t *buffer, uint64_t length, int16_t value) {
  for (uint64_t i = length / 2; i-- > 0;)
    if (GetI16(buffer + 2 * i) == value) return true;
  return false;
}

// Lists value unless it is listed already. Any error of the read, the
// positioning or the write ends the update: nothing is searched or appended
// on a buffer that was not read in full.
Result AddUnlessListed(HostFile *f, int16_t value) {
  uint64_t length;
  if (Result r = HostFileBytes(f, &length)) HostRunError(r, StopExportLength);
  uint8_t *buffer = nullptr;
  Result r = 0;
  if (length > 0) {
    buffer = static_cast<uint8_t *>(HostAlloc(length));
    uint64_t got;
    r = HostRead(f, buffer, static_cast<uint32_t>(length), &got);
  }
  if (r == 0 && !Listed(buffer, length, value)) {
    r = HostSeek(f, length);
    uint8_t entry[ExportValueSize];
    PutI16(entry, value);
    if (r == 0) r = HostWrite(f, entry, ExportValueSize);
  }
  if (buffer) HostFree(buffer);
  return r;
}

} // namespace

Result UpdateExportList(int16_t value, int kind) {
  HostFile list;
  if (Result r = OpenBaseFile(&list, ListNames[kind], 1, true)) return r;
  Result r = AddUnlessListed(&list, value);
  Result c = HostClose(&list);
  return r != 0 ? r : c;
}
