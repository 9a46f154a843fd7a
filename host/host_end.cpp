// The end of a run, the same on every host: the exit handlers, the run-time
// stop's line, and the reset of the whole layer for a process that runs the
// program many times over.
#include <cstdlib>

#include "host/host_private.h"

namespace {

constexpr int MaxExitHandlers = 8;
HostExitHandler ExitHandlers[MaxExitHandlers];
int ExitHandlerCount = 0;

void RunExitHandlers() {
  while (ExitHandlerCount > 0)
    ExitHandlers[--ExitHandlerCount]();
}

} // namespace

Result HostAddExitHandler(HostExitHandler fn) {
  if (ExitHandlerCount == MaxExitHandlers)
    return Stopped(HostFailed(HostOpCount, DosGeneralFailure, 0, "the table of exit handlers"),
                   StopExitTableFull);
  ExitHandlers[ExitHandlerCount++] = fn;
  return Result();
}

void ForgetExitHandlers() {
  ExitHandlerCount = 0;
}

int HostEndRun(int outcome) {
  RunExitHandlers();
  if (!IsStop(outcome)) return outcome;
  static const char Hex[] = "0123456789ABCDEF";
  char line[] = "Runtime error 000 at 0000:0000.";
  unsigned c = static_cast<uint16_t>(StopCodeOf(outcome));
  uint32_t location = StopLocationOf(outcome);
  line[14] = static_cast<char>('0' + c / 100 % 10);
  line[15] = static_cast<char>('0' + c / 10 % 10);
  line[16] = static_cast<char>('0' + c % 10);
  for (int i = 0; i < 4; ++i) {
    line[21 + i] = Hex[(location >> (28 - 4 * i)) & 15];
    line[26 + i] = Hex[(location >> (12 - 4 * i)) & 15];
  }
  HostWriteLine(line, sizeof line - 1);
  return c & 0xFF;
}

void HostExit(int outcome) {
  Host.Exit(HostEndRun(outcome));
  abort(); // the host's exit does not return
}

void HostReset() {
  Host.Forget();
  CloseOpenFiles();
  ForgetAllOwnRegions();
  ForgetExitHandlers();
}
