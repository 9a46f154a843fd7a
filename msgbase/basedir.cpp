#include <cstring>

#include "msgbase/msgbase.h"

PString BaseDirectory = {0, {}};

void SetBaseDirectory() {
  const char *ra = HostGetEnv("RA");
  PString value;
  PStrSetC(&value, 255, ra ? ra : "");
  if (value.Len == 0 || value.Ch[value.Len - 1] != '\\') PStrAppendC(&value, 255, "\\");
  PStrSet(&BaseDirectory, 79, value.Ch, value.Len);
}

void BasePath(const char *name, char out[80]) {
  PString path;
  PStrSet(&path, 79, BaseDirectory.Ch, BaseDirectory.Len);
  PStrAppendC(&path, 79, name);
  PStrC(&path, out);
}

Result OpenBaseFile(HostFile *f, const char *name, uint32_t recSize, bool create) {
  char path[80];
  BasePath(name, path);
  Result r = HostOpenFile(f, path, recSize, HostReadWrite);
  if (r == DosFileNotFound && create) r = HostCreateFile(f, path, recSize);
  return r;
}
