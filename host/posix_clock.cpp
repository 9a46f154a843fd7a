// The clock primitive of the POSIX host: local time by the C library, which
// reads the time zone (TZ, or /etc/localtime) once per process.
#include <ctime>

#include "host/posix_private.h"

void PosixClock(HostDateTime *out) {
  struct timespec now;
  Posix.ClockGetTime(CLOCK_REALTIME, &now);
  time_t t = now.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  out->Year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->Month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->Day = static_cast<uint16_t>(tm.tm_mday);
  out->Hour = static_cast<uint16_t>(tm.tm_hour);
  out->Minute = static_cast<uint16_t>(tm.tm_min);
  out->Second = static_cast<uint16_t>(tm.tm_sec);
  out->OffsetMinutes = static_cast<int16_t>(tm.tm_gmtoff / 60);
}
