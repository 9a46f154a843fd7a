// A Windows program that holds a byte-range lock, for the tests of the lock
// between the Windows and the Linux builds: locks [offset, offset + 1) of
// the file exclusively, says "held" on standard output, and keeps the lock
// for the given milliseconds.
//
//   dropnote-lockhold FILE OFFSET MS
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(atol(argv[2]));
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return 4;
  puts("held");
  fflush(stdout);
  Sleep(static_cast<DWORD>(atol(argv[3])));
  return 0;
}
