// The DOS paths of the Windows backend. Drive letters, both separators and
// names matched whatever their case are the host's own; a drive letter can
// still stand for a host folder through DROPNOTE_DRIVE_X (a board directory
// that a DOS emulator sees as its C: but that is a folder here).
#include <cstring>

#include "host/win_private.h"

bool OemToWide(const char *text, wchar_t *out, size_t room) {
  int n = MultiByteToWideChar(CP_OEMCP, 0, text, -1, out, static_cast<int>(room));
  return n > 0;
}

Result WidePathOf(const char *dos, wchar_t *out, size_t room) {
  char path[MaxHostPath];
  size_t n = 0;
  const char *rest = dos, *dir;
  if (DriveMapping(dos, &dir, &rest)) {
    if (dir) {
      n = strlen(dir);
      if (n + 2 >= sizeof path) return DosPathNotFound;
      memcpy(path, dir, n);
      if (path[n - 1] != '\\' && path[n - 1] != '/') path[n++] = '\\';
    } else {
      rest = dos; // no mapping: the real drive
    }
  }
  size_t m = strlen(rest);
  if (n + m + 1 > sizeof path) return DosPathNotFound;
  for (size_t i = 0; i < m; ++i)
    path[n++] = rest[i] == '/' ? '\\' : rest[i];
  path[n] = 0;
  if (n == 0) return DosFileNotFound;
  return OemToWide(path, out, room) ? 0 : DosPathNotFound;
}
