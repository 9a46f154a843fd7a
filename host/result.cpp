// The failure value: its record, its makers and its questions. The record
// comes from the C library's heap, not the host's (whose fault seam would
// fail the very report of a failure); where even that fails, the value
// keeps the code and the operation in itself and the file goes untold.
#include "host/result.h"

#include <cstdlib>
#include <cstring>

namespace {

struct FailureRecord {
  DosCode Code;
  HostOp Op;
  int Errno;
  char File[FailedFileBytes];
};

// The value that holds code and op itself: odd, the code in the high half
// of the low 32 bits, the operation above the tag.
uintptr_t Inline(DosCode code, HostOp op) {
  return (static_cast<uintptr_t>(static_cast<uint16_t>(code)) << 16) |
         (static_cast<uintptr_t>(op) << 8) | 1;
}

bool IsInline(uintptr_t bits) {
  return (bits & 1) != 0;
}

FailureRecord *RecordOf(uintptr_t bits) {
  return reinterpret_cast<FailureRecord *>(bits);
}

DosCode CodeOf(uintptr_t bits) {
  if (bits == 0) return 0;
  if (IsInline(bits)) return static_cast<DosCode>(static_cast<uint16_t>(bits >> 16));
  return RecordOf(bits)->Code;
}

uintptr_t Make(DosCode code, HostOp op, int err, const char *file) {
  if ((file == nullptr || *file == 0) && err == 0) return Inline(code, op);
  auto *record = static_cast<FailureRecord *>(calloc(1, sizeof(FailureRecord)));
  if (!record) return Inline(code, op);
  record->Code = code;
  record->Op = op;
  record->Errno = err;
  KeepFailedName(file ? file : "", record->File, sizeof record->File);
  return reinterpret_cast<uintptr_t>(record);
}

uintptr_t Copy(uintptr_t bits) {
  if (bits == 0 || IsInline(bits)) return bits;
  const FailureRecord *from = RecordOf(bits);
  auto *record = static_cast<FailureRecord *>(calloc(1, sizeof(FailureRecord)));
  if (!record) return Inline(from->Code, from->Op);
  memcpy(record, from, sizeof *record);
  return reinterpret_cast<uintptr_t>(record);
}

} // namespace

void KeepFailedName(const char *name, char *out, size_t n) {
  size_t len = strlen(name);
  if (len < n) {
    memcpy(out, name, len + 1);
    return;
  }
  size_t keep = n - 4;
  memcpy(out, "...", 3);
  memcpy(out + 3, name + len - keep, keep + 1);
}

Result::Result(const Result &other) : Bits(Copy(other.Bits)) {}

Result &Result::operator=(const Result &other) {
  if (this != &other) {
    uintptr_t bits = Copy(other.Bits);
    if (Bits != 0 && !IsInline(Bits)) ReleaseRecord();
    Bits = bits;
  }
  return *this;
}

Result &Result::operator=(Result &&other) noexcept {
  if (this != &other) {
    if (Bits != 0 && !IsInline(Bits)) ReleaseRecord();
    Bits = other.Bits;
    other.Bits = 0;
  }
  return *this;
}

void Result::ReleaseRecord() {
  free(RecordOf(Bits));
  Bits = 0;
}

Result HostFailed(HostOp op, DosCode code, int err, const char *file) {
  Result r;
  r.Bits = Make(code, op, err, file);
  return r;
}

Result Refused(Refusal rule) {
  Result r;
  r.Bits = Inline(rule, HostOpCount);
  return r;
}

Result Stopped(Result failure, uint32_t location) {
  uintptr_t bits = failure.Bits;
  if (bits == 0) bits = Inline(0, HostOpCount);
  if (IsInline(bits)) {
    HostOp op = static_cast<HostOp>((bits >> 8) & 0xFF);
    failure.Bits = Inline(MakeStop(CodeOf(bits), location), op);
  } else {
    RecordOf(bits)->Code = MakeStop(RecordOf(bits)->Code, location);
  }
  return failure;
}

Result OutOfMemory(const char *what, uint32_t location) {
  return Stopped(HostFailed(HostOpAlloc, DosHeapOverflow, 0, what), location);
}

bool ResultIs(const Result &r, int code) {
  return r.Bits != 0 && CodeOf(r.Bits) == code;
}

bool ResultIsStop(const Result &r) {
  return IsStop(CodeOf(r.Bits));
}

bool ResultIsRefusal(const Result &r) {
  DosCode code = CodeOf(r.Bits);
  return code < 0 && !IsStop(code);
}

DosCode ResultStopCode(const Result &r) {
  return StopCodeOf(CodeOf(r.Bits));
}

uint32_t ResultStopLocation(const Result &r) {
  return StopLocationOf(CodeOf(r.Bits));
}

FailureFacts ResultFacts(const Result &r) {
  if (r.Bits == 0) return {0, HostOpCount, 0, ""};
  if (IsInline(r.Bits)) return {CodeOf(r.Bits), static_cast<HostOp>((r.Bits >> 8) & 0xFF), 0, ""};
  const FailureRecord *record = RecordOf(r.Bits);
  return {record->Code, record->Op, record->Errno, record->File};
}

int ResultOutcome(const Result &stop) {
  return CodeOf(stop.Bits);
}
