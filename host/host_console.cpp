// The environment, the clock, the console and the delay of host.h, over the
// host's primitives, with the seam that lets a test set the clock and the
// delay.
#include <cstring>

#include "host/host_private.h"

HostClockFn HostClockHook = nullptr;
HostDelayFn HostDelayHook = nullptr;

const char *HostGetEnv(const char *name) {
  return Host.GetEnv(name);
}

namespace {

void ReadClock(HostDateTime *now) {
  if (HostClockHook)
    HostClockHook(now);
  else
    Host.Clock(now);
}

} // namespace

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

void HostDelay(uint32_t ms) {
  if (HostDelayHook)
    HostDelayHook(ms);
  else
    Host.Pause(ms);
}
