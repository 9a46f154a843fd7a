// The clock primitive of the POSIX host: local time by the C library, which
// reads the time zone (TZ, or /etc/localtime) once per process.
#include <ctime>

#include "host/posix_private.h"

void PosixClock(HostDateTime *now) {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  now->Year = static_cast<uint16_t>(tm.tm_year + 1900);
  now->Month = static_cast<uint16_t>(tm.tm_mon + 1);
  now->Day = static_cast<uint16_t>(tm.tm_mday);
  now->Hour = static_cast<uint16_t>(tm.tm_hour);
  now->Minute = static_cast<uint16_t>(tm.tm_min);
  now->Second = static_cast<uint16_t>(tm.tm_sec);
  now->OffsetMinutes = static_cast<int16_t>(tm.tm_gmtoff / 60);
}
