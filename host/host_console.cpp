// The environment, the clock, the console and the delay of host.h, over the
// host's primitives, with the seam that lets a test set the clock and the
// delay.
#include <cstring>

#include "host/host_private.h"

// Calls go to Host, but the clock and the delay first look for a hook, which then takes the place
// of the host's call. The clock getters share ReadClock, so one hook sets both time and date. Text
// and Host.LineEnd are joined in a stack buffer so that one call carries both; text too long for
// it goes to the console in two calls, but is cut for errors and appended lines.
HostClockFn HostClockHook = nullptr;
HostDelayFn HostDelayHook = nullptr;

const char *HostGetEnvText(const char *name, int codePage) {
  return Host.GetEnvText(name, codePage);
}

const char *HostGetEnv(const char *name) {
  return Host.GetEnv(name);
}

void HostStartup() {
  Host.Startup();
}

void HostHoldSignals() {
  Host.HoldSignals();
}

void HostReleaseSignals() {
  Host.ReleaseSignals();
}

bool HostLeadByte(uint8_t b) {
  return Host.LeadByte(b);
}

const char *HostCommandTail(int codePage) {
  return Host.CommandTail(codePage);
}

const char *HostManualPointer(bool inspect) {
  return Host.ManualPointer(inspect);
}

bool HostSlashHelp() {
  return Host.SlashHelp();
}

namespace {

void ReadClock(HostDateTime *now) {
  if (HostClockHook)
    HostClockHook(now);
  else
    Host.Clock(now);
}

} // namespace

// Date and time come from one reading here; HostGetDate followed by HostGetTime reads twice and
// may straddle midnight.
void HostGetDateTime(HostDateTime *now) {
  ReadClock(now);
}

void HostGetTime(uint16_t *hour, uint16_t *minute) {
  HostDateTime now;
  ReadClock(&now);
  *hour = now.Hour;
  *minute = now.Minute;
}

void HostGetDate(uint16_t *year, uint16_t *month, uint16_t *day) {
  HostDateTime now;
  ReadClock(&now);
  *year = now.Year;
  *month = now.Month;
  *day = now.Day;
}

// A line goes out in one piece where it fits the buffer.
void HostWriteLine(const char *text, size_t len) {
  char buf[512];
  size_t end = strlen(Host.LineEnd);
  // With a two-byte line end, 510 bytes of text go out in one call and 511 take two.
  if (len + end <= sizeof buf) {
    memcpy(buf, text, len);
    memcpy(buf + len, Host.LineEnd, end);
    Host.Console(buf, len + end);
  } else {
    Host.Console(text, len);
    Host.Console(Host.LineEnd, end);
  }
}

void HostWriteText(const char *text) {
  HostWriteLine(text, strlen(text));
}

void HostWriteError(const char *text) {
  char buf[1024];
  size_t len = strlen(text), end = strlen(Host.LineEnd);
  // The text gives way, never the line end: with a two-byte one, 1022 bytes of text remain.
  if (len + end > sizeof buf) len = sizeof buf - end;
  memcpy(buf, text, len);
  memcpy(buf + len, Host.LineEnd, end);
  Host.ErrorConsole(buf, len + end);
}

Result HostAppendLine(const char *path, const char *text, size_t len) {
  char buf[2048];
  size_t end = strlen(Host.LineEnd);
  if (len + end > sizeof buf) len = sizeof buf - end;
  memcpy(buf, text, len);
  memcpy(buf + len, Host.LineEnd, end);
  // Asked before the host is called, so an injected failure appends nothing.
  if (DosCode r = Injected(HostOpWrite, LastComponent(path)))
    return Failure(nullptr, path, HostOpWrite, r, 0);
  int err = 0;
  // Host.Append may change op, so that the failure names the step that failed.
  HostOp op = HostOpWrite;
  if (DosCode r = Host.Append(path, buf, len + end, &op, &err))
    return Failure(nullptr, path, op, r, err);
  return {};
}

void HostDelay(uint32_t ms) {
  if (HostDelayHook)
    HostDelayHook(ms);
  else
    Host.Pause(ms);
}
