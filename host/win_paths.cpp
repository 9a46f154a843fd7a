// The DOS paths of the Windows backend. Drive letters, both separators and
// names matched whatever their case are the host's own; a drive letter can
// still stand for a host folder through DROPNOTE_DRIVE_X (a board directory
// that a DOS emulator sees as its C: but that is a folder here).
#include <cstring>
#include <cwchar>

#include "host/win_private.h"

namespace {

// Paths past what the older file calls take (260 characters, 248 for a
// directory) are handed over in the \\?\ form, made absolute and
// normalised first (that form takes neither "/" nor "." nor ".."). Windows
// 10 and later then open them where the long-path setting is on and the
// program's manifest asks for it; elsewhere such a path is not found.
constexpr size_t ShortPathLimit = 248;

bool LongForm(wchar_t *path, size_t room) {
  if (wcslen(path) < ShortPathLimit || wcsncmp(path, L"\\\\?\\", 4) == 0) return true;
  static wchar_t full[MaxHostPath];
  DWORD n = GetFullPathNameW(path, MaxHostPath, full, nullptr);
  if (n == 0 || n >= MaxHostPath) return false;
  bool unc = full[0] == L'\\' && full[1] == L'\\';
  const wchar_t *prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const wchar_t *rest = unc ? full + 2 : full;
  if (wcslen(prefix) + wcslen(rest) + 1 > room) return false;
  wcscpy(path, prefix);
  wcscat(path, rest);
  return true;
}

} // namespace

DosCode WidePathOf(const char *dos, bool mapDrives, wchar_t *out, size_t room) {
  char path[MaxHostPath];
  const char *rest = dos;
  const char *dir = nullptr;
  char var[17];
  if (mapDrives && DriveLetter(dos, var, &rest)) {
    dir = WinGetEnv(var);
    if (!dir || !*dir) rest = dos; // no mapping: the real drive
  }
  size_t rootLen;
  if (!JoinMappedPath(dir, rest, '\\', path, sizeof path, &rootLen)) return DosPathNotFound;
  if (path[0] == 0) return DosFileNotFound;
  if (!OemToWide(path, out, room)) return DosPathNotFound;
  return LongForm(out, room) ? 0 : DosPathNotFound;
}
