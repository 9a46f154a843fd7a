#include <cstring>

#include "msgbase/msgbase.h"

PString BaseDirectory = {0, {}};

// The value is kept whole: a full name that it makes too long is refused
// when it is opened, never opened under a name cut short.
void SetBaseDirectory() {
  const char *ra = HostGetEnv("RA");
  PStrSetC(&BaseDirectory, 255, ra ? ra : "");
  if (BaseDirectory.Len == 0 || BaseDirectory.Ch[BaseDirectory.Len - 1] != '\\')
    PStrAppendC(&BaseDirectory, 255, "\\");
}

Result BasePath(const char *name, char out[MaxBaseName + 1]) {
  size_t n = strlen(name);
  if (BaseDirectory.Len + n > MaxBaseName) return DosPathNotFound;
  memcpy(out, BaseDirectory.Ch, BaseDirectory.Len);
  memcpy(out + BaseDirectory.Len, name, n + 1);
  return 0;
}

Result OpenBaseFile(HostFile *f, const char *name, uint32_t recSize, bool create) {
  HostInitFile(f);
  char path[MaxBaseName + 1];
  if (Result r = BasePath(name, path)) return r;
  Result r = HostOpenFile(f, path, recSize, HostReadWrite);
  if (r == DosFileNotFound && create) r = HostCreateFile(f, path, recSize);
  return r;
}
