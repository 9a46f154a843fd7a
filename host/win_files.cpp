// The file primitives of the Windows host: CreateFileW in the program-wide
// deny-none mode (sharing read, write and delete), positioned ReadFile and
// WriteFile, and the DOS numbers of Windows errors.
#include <cstdio>
#include <cstring>

#include "host/win_private.h"

DosCode DosErrorOf(DWORD err, HostOp op) {
  switch (err) {
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return DosShortWrite;
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_FILENAME_EXCED_RANGE:
  case ERROR_DIRECTORY:
    return DosPathNotFound;
  case ERROR_SHARING_VIOLATION:
    return op == HostOpLock ? DosLockViolation : DosAccessDenied;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return DosGeneralFailure;
  default:
    break;
  }
  if (err > 0 && err < 90) return static_cast<DosCode>(err);
  return OtherFailure(op);
}

DosCode Failed(int *err, HostOp op) {
  DWORD e = GetLastError();
  *err = static_cast<int>(e);
  return DosErrorOf(e, op);
}

namespace {

// Transfers of more than a gigabyte are made in parts.
DWORD Part(size_t n) {
  return n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
}

} // namespace

// A read-only file opened for writing, and a directory, are refused by the
// open itself with access denied; a pipe or a console is not a disk file.
DosCode WinOpen(const char *path, HostAccess access, bool create, HostOpened *out, int *err) {
  wchar_t wide[MaxHostPath];
  if (DosCode r = WidePathOf(path, access != HostReadOnly, wide, MaxHostPath)) return r;
  HostOp op = create ? HostOpCreate : HostOpOpen;
  DWORD rights = access == HostReadWrite || access == HostNoLinkReadWrite
                     ? GENERIC_READ | GENERIC_WRITE
                     : GENERIC_READ;
  // OPEN_ALWAYS: a file that another program made since it was found
  // missing is opened as it is, never truncated.
  bool noLink = access == HostNoLinkReadWrite || access == HostNoLinkRead;
  HANDLE h =
      CreateFileW(wide, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  create ? OPEN_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(err, op);
  bool disk = GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  memset(&info, 0, sizeof info);
  if (disk && !GetFileInformationByHandle(h, &info)) {
    DosCode r = Failed(err, op);
    CloseHandle(h);
    return r;
  }
  out->Fd = reinterpret_cast<intptr_t>(h);
  out->Directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A reparse point opened as itself (a link) is no regular file.
  out->Regular = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  out->Links = info.nNumberOfLinks;
  // A read-only file opened for writing is refused by Windows itself; Wine,
  // run by an administrator, lets it through, so the attribute is told.
  out->ReadOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  out->Dev = info.dwVolumeSerialNumber;
  out->Ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->Length = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  snprintf(out->Spelled, sizeof out->Spelled, "%s", path);
  return 0;
}

// A duplicate of the standard input handle, so that closing the message
// file leaves the process's own as it was. A pipe's end is a read of 0.
DosCode WinOpenInput(HostOpened *out, int *err) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE h;
  if (in == nullptr || in == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return Failed(err, HostOpOpen);
  memset(out, 0, sizeof *out);
  out->Fd = reinterpret_cast<intptr_t>(h);
  // A redirected file is a disk file, read by position from its start.
  out->Regular = GetFileType(h) == FILE_TYPE_DISK;
  LARGE_INTEGER size;
  if (out->Regular && GetFileSizeEx(h, &size)) out->Length = static_cast<uint64_t>(size.QuadPart);
  strcpy(out->Spelled, "-");
  return 0;
}

// Transfers of a disk file are positioned: the file pointer is never moved.
DosCode WinSeek(intptr_t, uint64_t, HostOp, int *) {
  return 0;
}

DosCode WinRead(intptr_t fd, bool regular, uint64_t pos, void *buf, size_t n, size_t *done,
                int *err) {
  DWORD got = 0;
  OVERLAPPED ov = At(pos);
  *done = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(fd), buf, Part(n), &got, regular ? &ov : nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
    return Failed(err, HostOpRead);
  }
  *done = got;
  return 0;
}

DosCode WinWrite(intptr_t fd, bool regular, uint64_t pos, const void *buf, size_t n, size_t *done,
                 int *err) {
  DWORD put = 0;
  OVERLAPPED ov = At(pos);
  *done = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(fd), buf, Part(n), &put, regular ? &ov : nullptr))
    return Failed(err, HostOpWrite);
  *done = put;
  return 0;
}

DosCode WinLength(intptr_t fd, uint64_t *bytes, int *err) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(fd), &size)) return Failed(err, HostOpSize);
  *bytes = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

// The end of the file set through its handle: the file pointer, which the
// positioned transfers do not rely on, is left alone.
DosCode WinCut(intptr_t fd, uint64_t bytes, int *err) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(fd), FileEndOfFileInfo, &end,
                                  sizeof end))
    return Failed(err, HostOpWrite);
  return 0;
}

DosCode WinSync(intptr_t fd, int *err) {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(fd))) return Failed(err, HostOpWrite);
  return 0;
}

// NTFS keeps a new file's directory entry with the file's own metadata,
// which FlushFileBuffers of the file writes: nothing to do here.
DosCode WinSyncDirectory(const char *, int *) {
  return 0;
}

DosCode WinRemove(const char *path, int *err) {
  wchar_t wide[MaxHostPath];
  if (DosCode r = WidePathOf(path, true, wide, MaxHostPath)) return r;
  if (!DeleteFileW(wide)) return Failed(err, HostOpRemove);
  return 0;
}

DosCode WinRename(const char *from, const char *to, int *err) {
  wchar_t a[MaxHostPath], b[MaxHostPath];
  if (DosCode r = WidePathOf(from, true, a, MaxHostPath)) return r;
  if (DosCode r = WidePathOf(to, true, b, MaxHostPath)) return r;
  if (!MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING)) return Failed(err, HostOpRename);
  return 0;
}

// Windows has no mode bits of this kind: its directories' rights are the
// administrator's to set.
bool WinDirectoryOpenerThan(const char *, intptr_t) {
  return false;
}

// Windows names have no case: one name is one file.
DosCode WinFindTwins(const char *, const char *const *, int, bool *found, HostTwins *, int *) {
  *found = false;
  return 0;
}

// NTFS permissions are inherited from the directory: nothing to copy.
void WinShareAs(intptr_t, intptr_t) {}

DosCode WinClose(intptr_t fd, int *err) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(fd))) return Failed(err, HostOpClose);
  return 0;
}
