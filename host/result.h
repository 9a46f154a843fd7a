// The outcome of an operation, as it travels from where it happened up to
// the program's entry, which alone tells of it.
//
// A Result is one pointer wide. Zero is "it went through" and costs a
// compare; a failure is made only by the makers below, each of which takes
// what failed: an operation of the host and the file it was done to, a rule
// of the program that refused, or a run-time stop at its location. What a
// failure knows (the code, the operation, the host's own error number, the
// file as the host names it) lives in a record of its own on the heap, so
// that the value stays small on every way up; where even that record cannot
// be had, the value itself keeps the code and the operation.
//
// Nothing converts a Result to or from a number: callers ask ResultIs and
// ResultIsStop, the renderer reads ResultFacts, and the program's entry
// takes the run's outcome of a stop with ResultOutcome. Where a comment of
// the program says that a result "is 33" or "is 5", it is a failure with
// that DOS number; "0", that it went through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/stops.h"

// A DOS error number, or one of the program's own codes above them (0:
// none). What the host's primitives answer, and the code of a failure.
typedef int16_t DosCode;

enum : int16_t {
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosWriteFault = 29,
  DosReadFault = 30,
  DosGeneralFailure = 31,
  DosLockViolation = 33,
  DosShortRead = 100,
  DosShortWrite = 101,
  DosFileNotOpen = 103,
  DosHeapOverflow = 203,
};

// The rules of the program that refuse a post or a look at the base: the
// host did not fail, what it found did not allow going on.
enum Refusal : int16_t {
  ResultNotFound = -1,         // the new message's number cannot be found again
  ResultNumbersExhausted = -2, // HighestMsgNum is already 32767
  ResultIndexFull = -3,        // the index holds 32,767 entries (or the file more)
  ResultBodyTooLong = -4,      // more than 32,767 text blocks
  ResultTextFileFull = -5,     // msgtxt.bbs holds more than 65,535 records
  ResultBadBoard = -6,         // a board outside 1 to 200
  ResultTornBase = -7,         // msgidx, msgtoidx and msghdr hold unequal records
  ResultJournalMismatch = -8,  // a post's journal, and a base written since by another program
  ResultJournalForeign = -9,   // dropnote.jnl is no journal of a post, or cannot be used
  ResultTextShort = -10,       // msgtxt.bbs ends before the text of the last message
  ResultTwoSpellings = -11,    // a file of the base stands there twice, in two cases
  ResultRepairStopped = -12,   // a repair was stopped part-way: its journal stands
  ResultNoConverter = -20,     // the host has no converter for the code page of the texts
};

// The operations of the host layer, as the fault seam and a failure name
// them.
enum HostOp : uint8_t {
  HostOpOpen,
  HostOpCreate,
  HostOpRead,
  HostOpWrite,
  HostOpSeek,
  HostOpSize,
  HostOpClose,
  HostOpLock,
  HostOpUnlock,
  HostOpAlloc,
  HostOpTruncate,
  HostOpSync,
  HostOpRemove,
  HostOpRename,
  HostOpCount // also: no operation of the host failed (a rule refused)
};

// The room a failure has for the name of its file: a longer name keeps its
// end ("..." and the last part), so the file is still told.
constexpr size_t FailedFileBytes = 512;
// name into out (n bytes), as a failure keeps it: its end kept where it is
// longer, "..." and the last part.
void KeepFailedName(const char *name, char *out, size_t n);

struct Result {
  Result() : Bits(0) {}
  Result(const Result &other);
  Result(Result &&other) noexcept : Bits(other.Bits) { other.Bits = 0; }
  Result &operator=(const Result &other);
  Result &operator=(Result &&other) noexcept;
  ~Result() {
    if (Bits != 0 && (Bits & 1) == 0) ReleaseRecord();
  }
  // True for a failure: "if (Result r = ...) return r;".
  explicit operator bool() const { return Bits != 0; }

  // 0: it went through. Odd: the code and the operation in the value
  // itself. Even and not 0: the address of the failure's record.
  uintptr_t Bits;

private:
  void ReleaseRecord();
};

static_assert(sizeof(Result) == sizeof(void *), "a result is one pointer wide");

// ---- making a failure ----------------------------------------------------
// An operation of the host that failed: its DOS number (or a stop), the
// host's own error number (0 where the host gave none or the fault seam
// made it fail), and the file as the host names it (kept as
// FailedFileBytes allows; null or empty for none).
Result HostFailed(HostOp op, DosCode code, int err, const char *file);
// A rule of the program refused.
Result Refused(Refusal rule);
// A run-time stop at location (host/stops.h) made of a failure: what failed
// is kept, and a stop made of a stop keeps its first place.
Result Stopped(Result failure, uint32_t location);
// Memory for what (a few words: "the message index") could not be had: the
// stop 203 at location, its operation the allocation.
Result OutOfMemory(const char *what, uint32_t location);

// ---- asking a result -----------------------------------------------------
// Whether r failed with the DOS number or the rule code (a stop is neither:
// see ResultIsStop).
bool ResultIs(const Result &r, int code);
bool ResultIsStop(const Result &r);
// A stop's DOS number and location.
DosCode ResultStopCode(const Result &r);
uint32_t ResultStopLocation(const Result &r);
// Whether a rule of the program refused (not the host).
bool ResultIsRefusal(const Result &r);

// What a failure knows, for the one routine that renders it (and the
// tests): File is "" where none is known. Code is 0 for a result that
// went through.
struct FailureFacts {
  DosCode Code;
  HostOp Op;
  int Errno;
  const char *File;
};
FailureFacts ResultFacts(const Result &r);

// The run's outcome that a stop ends it with (HostEndRun, HostExit): the
// one place a result becomes a number.
int ResultOutcome(const Result &stop);
