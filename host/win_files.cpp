// The record files of the Windows backend: CreateFileW in the program-wide
// deny-none mode (sharing read, write and delete), positioned ReadFile and
// WriteFile, and the DOS numbers of Windows errors.
#include <cstring>

#include "host/win_private.h"

Result DosErrorOf(DWORD err, HostOp op) {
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
  if (err > 0 && err < 90) return static_cast<Result>(err);
  if (op == HostOpRead) return DosReadFault;
  if (op == HostOpWrite) return DosWriteFault;
  return DosGeneralFailure;
}

namespace {

Result Failed(HostFile *f, HostOp op) {
  DWORD err = GetLastError();
  f->LastErrno = static_cast<int>(err);
  return DosErrorOf(err, op);
}

void KeepName(HostFile *f, const char *dosPath) {
  const char *last = LastComponent(dosPath);
  size_t n = strlen(last);
  if (n >= sizeof f->Name) n = sizeof f->Name - 1;
  memcpy(f->Name, last, n);
  f->Name[n] = 0;
}

// Only a disk file is a record file; a pipe or a console in place of a file
// that is read and written would swallow or invent records. A read-only
// file opened for writing, and a directory, are refused by the open itself
// with access denied.
Result OpenHandle(HostFile *f, const char *path, uint32_t recSize, HostAccess access,
                  DWORD disposition, HostOp op) {
  wchar_t wide[MaxHostPath];
  if (Result r = WidePathOf(path, access != HostReadOnly, wide, MaxHostPath)) return r;
  DWORD rights = access == HostReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileW(wide, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(f, op);
  bool disk = GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  memset(&info, 0, sizeof info);
  if (disk && !GetFileInformationByHandle(h, &info)) {
    Result r = Failed(f, op);
    CloseHandle(h);
    return r;
  }
  bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A read-only file opened for writing is refused by Windows itself; Wine,
  // run by an administrator, lets it through, so the attribute is looked at.
  bool readOnly = access == HostReadWrite && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  bool refused = directory || readOnly || (access != HostReadOnly && !disk);
  if (refused || !RegisterOpenFile(reinterpret_cast<intptr_t>(h))) {
    CloseHandle(h);
    return refused ? DosAccessDenied : DosTooManyFiles;
  }
  f->Fd = reinterpret_cast<intptr_t>(h);
  f->RecSize = recSize ? recSize : 1;
  f->Pos = f->HostPos = 0;
  f->Regular = disk;
  f->Dev = info.dwVolumeSerialNumber;
  f->Ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  uint64_t length = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  f->KnownBytes = disk ? static_cast<int64_t>(length) : -1;
  f->SeenBytes = disk ? length : 0;
  f->LockCheck = HostLocksUnknown;
  f->IsOpen = true;
  KeepName(f, path);
  return 0;
}

} // namespace

void HostCloseFiles() {
  CloseOpenFiles([](intptr_t h) { CloseHandle(reinterpret_cast<HANDLE>(h)); });
}

Result HostOpenFile(HostFile *f, const char *path, uint32_t recSize, HostAccess access) {
  if (Result r = BeginOpen(f, HostOpOpen, path)) return r;
  return OpenHandle(f, path, recSize, access, OPEN_EXISTING, HostOpOpen);
}

// OPEN_ALWAYS: a file that another program made since it was found missing
// is opened as it is, never truncated.
Result HostCreateFile(HostFile *f, const char *path, uint32_t recSize) {
  if (Result r = BeginOpen(f, HostOpCreate, path)) return r;
  return OpenHandle(f, path, recSize, HostReadWrite, OPEN_ALWAYS, HostOpCreate);
}

Result HostRead(HostFile *f, void *buf, uint32_t count, uint64_t *got) {
  *got = 0;
  size_t want;
  if (Result r = BeginTransfer(f, HostOpRead, count, &want)) return r;
  char *p = static_cast<char *>(buf);
  size_t done = 0;
  while (done < want) {
    DWORD n = 0;
    DWORD ask = want - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want - done);
    OVERLAPPED ov = At(f->Pos + done);
    if (!ReadFile(HandleOf(f), p + done, ask, &n, f->Regular ? &ov : nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
      return Failed(f, HostOpRead);
    }
    if (n == 0) break;
    done += n;
    if (f->Regular && ReadAtEnd(f, f->Pos + done)) break;
  }
  f->Pos += done;
  *got = done;
  return done < want ? DosShortRead : 0;
}

Result HostWrite(HostFile *f, const void *buf, uint32_t count) {
  size_t want;
  if (Result r = BeginTransfer(f, HostOpWrite, count, &want)) return r;
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < want) {
    DWORD n = 0;
    DWORD ask = want - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want - done);
    OVERLAPPED ov = At(f->Pos);
    if (!WriteFile(HandleOf(f), p + done, ask, &n, f->Regular ? &ov : nullptr))
      return Failed(f, HostOpWrite);
    if (n == 0) return DosShortWrite;
    done += n;
    f->Pos += n;
    f->KnownBytes = -1;
    if (f->Pos > f->SeenBytes) f->SeenBytes = f->Pos;
  }
  return 0;
}

Result HostAskLength(HostFile *f, uint64_t *bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(f), &size)) return Failed(f, HostOpSize);
  *bytes = static_cast<uint64_t>(size.QuadPart);
  f->SeenBytes = *bytes;
  return 0;
}

// The end of the file set through its handle: the file pointer, which the
// positioned transfers do not rely on, is left alone.
Result HostCutFile(HostFile *f, uint64_t bytes) {
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpTruncate, f->Name)) return r;
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFileInformationByHandle(HandleOf(f), FileEndOfFileInfo, &end, sizeof end))
    return Failed(f, HostOpWrite);
  f->KnownBytes = -1;
  f->SeenBytes = bytes;
  return 0;
}

Result HostClose(HostFile *f) {
  if (!f->IsOpen) return DosFileNotOpen;
  f->IsOpen = false;
  HANDLE h = HandleOf(f);
  ForgetOwnRegions(f->Fd, 0, 0); // closing the file releases its locks
  f->Fd = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  UnregisterOpenFile(reinterpret_cast<intptr_t>(h));
  if (Result r = Injected(HostOpClose, f->Name)) {
    CloseHandle(h);
    return r;
  }
  if (!CloseHandle(h)) return Failed(f, HostOpClose);
  return 0;
}
