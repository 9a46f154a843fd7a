// The seam of the host layer for tests and the fuzzers: a hook before every
// operation that can make it fail with a chosen error, hooks for the clock
// and the delay, the kind of a result, and the reset to the state at
// process start for a process that runs the program many times over.
// Nothing of the program itself includes it.
#pragma once

#include "host/host.h"

// Called before every operation; a non-zero answer makes that operation fail
// with that error and transfer nothing. Name is the file's last path
// component, or the name of the memory asked for (see the heap).
typedef DosCode (*HostFaultFn)(HostOp op, const char *name);
extern HostFaultFn HostFaultHook;
typedef void (*HostClockFn)(HostDateTime *now);
extern HostClockFn HostClockHook;
typedef void (*HostDelayFn)(uint32_t ms);
extern HostDelayFn HostDelayHook;
// Brings the layer back to its state at process start, for a process that
// runs the program many times over: closes every file it has open (their
// locks go with them), forgets this process's own lock regions, the exit
// handlers and the directory listing kept.
// HostFile records that were open are stale afterwards.
void HostReset();

// How many files the layer holds open (for the tests of a run's end).
int HostOpenFileCount();

// The code a result failed with (0: it went through), for a test to
// compare with the one it expects.
inline int CodeOf(const Result &r) {
  return ResultFacts(r).Code;
}

enum ResultKind { ResultWentThrough, ResultDosError, ResultRefusal, ResultRunTimeStop };
ResultKind ResultKindOf(const Result &r);
