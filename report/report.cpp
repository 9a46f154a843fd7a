// The one renderer of a failure that all three programs print through:
// the file, the operation in a word, and the cause.
#include "report/report.h"

#include <cstdio>

const char *OperationWord(HostOp op) {
  switch (op) {
  case HostOpOpen:
    return "open";
  case HostOpCreate:
    return "create";
  case HostOpRead:
    return "read";
  case HostOpWrite:
    return "write";
  case HostOpSeek:
    return "seek";
  case HostOpSize:
    return "length";
  case HostOpClose:
    return "close";
  case HostOpLock:
    return "lock";
  case HostOpUnlock:
    return "unlock";
  case HostOpTruncate:
    return "cut";
  case HostOpSync:
    return "sync";
  case HostOpRemove:
    return "remove";
  case HostOpRename:
    return "rename";
  case HostOpAlloc:
    return "memory";
  default:
    return "file operation";
  }
}

// Where the host gave no error of its own (the fault seam, a write that
// took nothing, a file that is no regular file).
const char *DosErrorText(DosCode code) {
  switch (code) {
  case DosFileNotFound:
    return "file not found";
  case DosPathNotFound:
    return "path not found";
  case DosTooManyFiles:
    return "too many open files";
  case DosAccessDenied:
    return "access denied (read-only, a directory, or not a regular file)";
  case DosInvalidHandle:
    return "invalid handle";
  case DosWriteFault:
    return "write fault";
  case DosReadFault:
    return "read fault";
  case DosGeneralFailure:
    return "general failure";
  case DosLockViolation:
    return "another program has locked that part of the file";
  case DosShortRead:
    return "the file ends part-way through a record";
  case DosShortWrite:
    return "the disk took less than was written (full, or past a file-size limit)";
  case DosFileNotOpen:
    return "file not open";
  case DosHeapOverflow:
    return "out of memory";
  default:
    return "failed";
  }
}

void DescribeFailure(const Result &r, char *out, size_t n) {
  FailureFacts f = ResultFacts(r);
  DosCode code = ResultIsStop(r) ? ResultStopCode(r) : f.Code;
  if (f.Op == HostOpAlloc) {
    snprintf(out, n, "out of memory%s%s%s", f.File[0] ? " (" : "", f.File, f.File[0] ? ")" : "");
    return;
  }
  if (f.Op == HostOpCount) {
    snprintf(out, n, "%s%s%s", f.File, f.File[0] ? ": " : "", DosErrorText(code));
    return;
  }
  char cause[300];
  if (f.Errno != 0)
    HostErrorText(f.Errno, cause, sizeof cause);
  else
    snprintf(cause, sizeof cause, "%s", DosErrorText(code));
  snprintf(out, n, "%s: %s: %s", f.File[0] ? f.File : "(no file)", OperationWord(f.Op), cause);
}
