// The record files and region locks of host.h, the same on every host: the
// checks of an open, the fault seam, the file record (positions and
// lengths), the table of open files, this process's own lock regions and
// the DOS file-sharing check built on them. The host's primitives (Host)
// do the calls.
#include <cstring>

#include "host/host_private.h"

HostFaultFn HostFaultHook = nullptr;

DosCode Injected(HostOp op, const char *name) {
  return HostFaultHook ? HostFaultHook(op, name ? name : "") : 0;
}

// ---- what failed ----

Result Failure(const HostFile *f, const char *path, HostOp op, DosCode code, int err) {
  if (f && f->Name[0]) return HostFailed(op, code, err, f->Path);
  char name[HostPathBytes];
  HostNameOf(path ? path : "", name, sizeof name);
  return HostFailed(op, code, err, name);
}

Result HostFileFailure(const HostFile *f, HostOp op, DosCode code) {
  return Failure(f, nullptr, op, code, 0);
}

Result HostNameTooLong(HostOp op) {
  return HostFailed(op, DosPathNotFound, 0, "(a name longer than the host takes)");
}

ResultKind ResultKindOf(const Result &r) {
  if (!r) return ResultWentThrough;
  if (ResultIsStop(r)) return ResultRunTimeStop;
  return ResultIsRefusal(r) ? ResultRefusal : ResultDosError;
}

void HostErrorText(int err, char *out, size_t n) {
  Host.ErrorText(err, out, n);
}

void HostNameOf(const char *path, char *out, size_t n) {
  Host.NameOf(path, out, n);
}

// ---- the table of open files ----

namespace {

// The files open now, by descriptor or handle, so that HostReset can close
// what a run that ended part-way left open. DOS gives a process a fixed
// number of handles; past the table an open is "too many open files".
constexpr int MaxOpenFiles = 32;
intptr_t OpenFiles[MaxOpenFiles];
int OpenFileCount = 0;

bool RegisterOpenFile(intptr_t fd) {
  if (OpenFileCount == MaxOpenFiles) return false;
  OpenFiles[OpenFileCount++] = fd;
  return true;
}

void UnregisterOpenFile(intptr_t fd) {
  for (int i = 0; i < OpenFileCount; ++i)
    if (OpenFiles[i] == fd) {
      OpenFiles[i] = OpenFiles[--OpenFileCount];
      return;
    }
}

} // namespace

int HostOpenFileCount() {
  return OpenFileCount;
}

void CloseOpenFiles() {
  int err;
  while (OpenFileCount > 0)
    Host.Close(OpenFiles[--OpenFileCount], &err);
}

// ---- opening ----

// -1 is no descriptor on POSIX and INVALID_HANDLE_VALUE on Windows.
void HostInitFile(HostFile *f) {
  f->Fd = -1;
  f->RecSize = 1;
  f->Pos = 0;
  f->HostPos = 0;
  f->KnownBytes = -1;
  f->SeenBytes = 0;
  f->Regular = false;
  f->Directory = false;
  f->Links = 0;
  f->Dev = f->Ino = 0;
  f->LockCheck = HostLocksUnknown;
  f->IsOpen = false;
  // Path holds a name only once Name does: left as it is here, its pages
  // are touched only for a file that is opened.
  f->Name[0] = 0;
}

void HostOwnFile(HostFile *f) {
  f->LockCheck = HostLocksNoneSeen;
}

namespace {

// A directory is never a file. The files opened for reading and writing
// are the base's record files and the board system's configuration: a
// FIFO, a device or a socket in their place would swallow or invent
// records, so only a regular file is accepted for them. A file without any
// write permission is read-only in the DOS sense: a read/write open is
// refused even for root, as DOS refuses a file with the read-only
// attribute. A file opened for reading only (the message text) may be
// anything readable, so that a body can be piped in.
DosCode CheckOpened(const HostOpened &o, HostAccess access) {
  if (access == HostNoLinkReadWrite || access == HostNoLinkRead) return 0;
  if (o.Directory) return DosAccessDenied;
  if (access != HostReadOnly && !o.Regular) return DosAccessDenied;
  if (access == HostReadWrite && o.ReadOnly) return DosAccessDenied;
  return 0;
}

void KeepName(HostFile *f, const char *spelled) {
  const char *last = LastComponent(spelled);
  size_t n = strlen(last);
  if (n >= sizeof f->Name) n = sizeof f->Name - 1;
  memcpy(f->Name, last, n);
  f->Name[n] = 0;
  KeepFailedName(spelled, f->Path, sizeof f->Path);
}

Result Attach(HostFile *f, const HostOpened &o, uint32_t recSize, HostAccess access, HostOp op) {
  DosCode code = CheckOpened(o, access);
  if (code == 0 && !RegisterOpenFile(o.Fd)) code = DosTooManyFiles;
  if (code != 0) {
    int err;
    Host.Close(o.Fd, &err);
    KeepName(f, o.Spelled);
    Result r = Failure(f, nullptr, op, code, 0);
    f->Name[0] = 0;
    return r;
  }
  f->Fd = o.Fd;
  f->RecSize = recSize ? recSize : 1;
  f->Regular = o.Regular;
  f->Directory = o.Directory;
  f->Links = o.Links;
  f->Dev = o.Dev;
  f->Ino = o.Ino;
  f->KnownBytes = o.Regular ? static_cast<int64_t>(o.Length) : -1;
  f->SeenBytes = o.Regular ? o.Length : 0;
  f->IsOpen = true;
  KeepName(f, o.Spelled);
  return {};
}

Result OpenOrCreate(HostFile *f, const char *path, uint32_t recSize, HostAccess access, HostOp op) {
  HostInitFile(f);
  if (DosCode r = Injected(op, LastComponent(path))) return Failure(nullptr, path, op, r, 0);
  HostOpened o;
  int err = 0;
  if (DosCode r = Host.Open(path, access, op == HostOpCreate, &o, &err))
    return Failure(nullptr, path, op, r, err);
  return Attach(f, o, recSize, access, op);
}

} // namespace

Result HostOpenFile(HostFile *f, const char *path, uint32_t recSize, HostAccess access) {
  return OpenOrCreate(f, path, recSize, access, HostOpOpen);
}

Result HostOpenInput(HostFile *f) {
  HostInitFile(f);
  if (DosCode r = Injected(HostOpOpen, "-")) return Failure(nullptr, "-", HostOpOpen, r, 0);
  HostOpened o;
  int err = 0;
  if (DosCode r = Host.OpenInput(&o, &err)) return Failure(nullptr, "-", HostOpOpen, r, err);
  return Attach(f, o, 1, HostReadOnly, HostOpOpen);
}

Result HostRemoveFile(const char *path) {
  if (DosCode r = Injected(HostOpRemove, LastComponent(path)))
    return Failure(nullptr, path, HostOpRemove, r, 0);
  int err = 0;
  if (DosCode r = Host.Remove(path, &err)) return Failure(nullptr, path, HostOpRemove, r, err);
  return {};
}

Result HostRenameFile(const char *from, const char *to) {
  if (DosCode r = Injected(HostOpRename, LastComponent(from)))
    return Failure(nullptr, from, HostOpRename, r, 0);
  int err = 0;
  if (DosCode r = Host.Rename(from, to, &err)) return Failure(nullptr, from, HostOpRename, r, err);
  return {};
}

Result HostFindTwins(const char *dir, const char *const *names, int n, bool *found,
                     HostTwins *twins) {
  *found = false;
  twins->Listed = false;
  twins->Present = 0;
  int err = 0;
  if (DosCode r = Host.FindTwins(dir, names, n, found, twins, &err))
    return Failure(nullptr, dir, HostOpOpen, r, err);
  return {};
}

bool HostDirectoryOpenerThan(const char *dir, const HostFile *like) {
  return like->IsOpen && Host.DirectoryOpenerThan(dir, like->Fd);
}

void HostShareAs(HostFile *f, const HostFile *like) {
  if (f->IsOpen && like->IsOpen) Host.ShareAs(f->Fd, like->Fd);
}

Result HostCreateFile(HostFile *f, const char *path, uint32_t recSize) {
  return OpenOrCreate(f, path, recSize, HostReadWrite, HostOpCreate);
}

Result HostCreateNoLink(HostFile *f, const char *path, uint32_t recSize) {
  return OpenOrCreate(f, path, recSize, HostNoLinkReadWrite, HostOpCreate);
}

// ---- this process's own lock regions ----

namespace {

// The regions this process holds locked, so that its own transfers are not
// refused by them. The table is made for the one lock the program holds.
struct OwnRegion {
  intptr_t Fd;
  uint64_t Dev, Ino, Start, End;
};
constexpr int MaxOwnRegions = 4;
OwnRegion OwnRegions[MaxOwnRegions];
int OwnRegionCount = 0;

// Forgets fd's region [start, end), or all of fd's regions when end is 0.
void ForgetOwnRegions(intptr_t fd, uint64_t start, uint64_t end) {
  int kept = 0;
  for (int i = 0; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    bool gone = r.Fd == fd && (end == 0 || (r.Start == start && r.End == end));
    if (!gone) OwnRegions[kept++] = r;
  }
  OwnRegionCount = kept;
}

// Whether [start, end) of the file, less this process's own regions from
// index `from` on, is locked by anyone else.
bool RangeLocked(const HostFile *f, uint64_t start, uint64_t end, int from) {
  if (start >= end) return false;
  for (int i = from; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    if (r.Dev != f->Dev || r.Ino != f->Ino || r.End <= start || r.Start >= end) continue;
    return RangeLocked(f, start, r.Start > start ? r.Start : start, i + 1) ||
           RangeLocked(f, r.End < end ? r.End : end, end, i + 1);
  }
  return Host.LockedByOthers(f->Fd, start, end);
}

// The one descriptor through which this process holds all its regions of
// f's file, when it holds any.
bool SingleHolder(const HostFile *f, intptr_t *holder) {
  bool found = false;
  for (int i = 0; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    if (r.Dev != f->Dev || r.Ino != f->Ino) continue;
    if (found && r.Fd != *holder) return false;
    *holder = r.Fd;
    found = true;
  }
  return found;
}

bool OthersHold(const HostFile *f, uint64_t start, uint64_t end) {
  intptr_t holder;
  if (Host.PastHolder && SingleHolder(f, &holder)) return Host.LockedByOthers(holder, start, end);
  return RangeLocked(f, start, end, 0);
}

// Under DOS with file sharing loaded, a region locked through one handle
// cannot be read or written through any other, and a board system written
// for DOS relies on that; a host whose locks only advise lets the transfer
// through, so it is checked here and refused with the lock violation of
// DOS. Asking the host costs a call, so the whole file is looked at once,
// at its first transfer: a file that no other program has locked anywhere
// then is not asked about again; one that holds another program's lock
// somewhere has each transfer's region checked.
DosCode RegionFree(HostFile *f, uint64_t length) {
  if (!f->Regular || length == 0) return 0;
  if (f->LockCheck == HostLocksUnknown)
    f->LockCheck = OthersHold(f, 0, uint64_t{INT64_MAX}) ? HostLocksPerTransfer : HostLocksNoneSeen;
  if (f->LockCheck == HostLocksNoneSeen) return 0;
  return OthersHold(f, f->Pos, f->Pos + length) ? DosLockViolation : 0;
}

Result LockRegion(HostFile *f, HostLockKind kind, uint32_t offset, uint32_t length) {
  if (!f->IsOpen) return Failure(f, nullptr, HostOpLock, DosInvalidHandle, 0);
  if (DosCode r = Injected(HostOpLock, f->Name)) return Failure(f, nullptr, HostOpLock, r, 0);
  // A region that could not be kept among this process's own would later
  // refuse this process's own transfers: room for it is made sure of before
  // the lock is taken.
  if (OwnRegionCount == MaxOwnRegions)
    return Stopped(Failure(f, nullptr, HostOpLock, DosGeneralFailure, 0), StopRegionTableFull);
  int err = 0;
  if (DosCode r = Host.Lock(f->Fd, kind, offset, length, &err))
    return Failure(f, nullptr, HostOpLock, r, err);
  OwnRegions[OwnRegionCount++] = {f->Fd, f->Dev, f->Ino, offset, uint64_t{offset} + length};
  return {};
}

} // namespace

void ForgetAllOwnRegions() {
  OwnRegionCount = 0;
}

Result HostLockRegion(HostFile *f, uint32_t offset, uint32_t length) {
  return LockRegion(f, HostLockExclusive, offset, length);
}

Result HostLockRegionShared(HostFile *f, uint32_t offset, uint32_t length) {
  return LockRegion(f, HostLockShared, offset, length);
}

Result HostUnlockRegion(HostFile *f, uint32_t offset, uint32_t length) {
  if (!f->IsOpen) return Failure(f, nullptr, HostOpUnlock, DosInvalidHandle, 0);
  if (DosCode r = Injected(HostOpUnlock, f->Name)) return Failure(f, nullptr, HostOpUnlock, r, 0);
  int err = 0;
  if (DosCode r = Host.Lock(f->Fd, HostLockRelease, offset, length, &err))
    return Failure(f, nullptr, HostOpUnlock, r, err);
  ForgetOwnRegions(f->Fd, offset, uint64_t{offset} + length);
  return {};
}

// ---- transfers ----

namespace {

// What every read and write of count records does before the host is
// called: 103 (not open) for a closed file, the fault seam, the file-sharing
// check of the bytes at the position, and the host's offset brought to the
// position when the last transfer did not leave it there (sequential
// transfers cost no positioning call). *bytes receives the length in bytes.
Result BeginTransfer(HostFile *f, HostOp op, uint32_t count, size_t *bytes) {
  *bytes = 0;
  if (!f->IsOpen) return Failure(f, nullptr, op, DosFileNotOpen, 0);
  if (DosCode r = Injected(op, f->Name)) return Failure(f, nullptr, op, r, 0);
  *bytes = static_cast<size_t>(count) * f->RecSize;
  if (DosCode r = RegionFree(f, *bytes)) return Failure(f, nullptr, op, r, 0);
  if (f->Pos == f->HostPos) return {};
  int err = 0;
  if (DosCode r = Host.Seek(f->Fd, f->Pos, op, &err)) return Failure(f, nullptr, op, r, err);
  f->HostPos = f->Pos;
  return {};
}

} // namespace

// A regular file is read until all that was asked for came or the read has
// come to the length last seen (ReadAtEnd); other files until the count or
// their end.
Result HostRead(HostFile *f, void *buf, uint32_t count, uint64_t *got) {
  *got = 0;
  size_t want;
  if (Result r = BeginTransfer(f, HostOpRead, count, &want)) return r;
  char *p = static_cast<char *>(buf);
  size_t done = 0;
  while (done < want) {
    size_t n;
    int err = 0;
    if (DosCode r = Host.Read(f->Fd, f->Regular, f->Pos + done, p + done, want - done, &n, &err)) {
      f->HostPos = UINT64_MAX; // unknown after a failed read
      return Failure(f, nullptr, HostOpRead, r, err);
    }
    if (n == 0) break;
    done += n;
    if (f->Regular && ReadAtEnd(f, f->Pos + done)) break;
  }
  f->Pos += done;
  f->HostPos = f->Pos;
  *got = done;
  if (done < want) return Failure(f, nullptr, HostOpRead, DosShortRead, 0);
  return {};
}

Result HostWrite(HostFile *f, const void *buf, uint32_t count) {
  size_t want;
  if (Result r = BeginTransfer(f, HostOpWrite, count, &want)) return r;
  const char *p = static_cast<const char *>(buf);
  while (want > 0) {
    size_t n;
    int err = 0;
    if (DosCode r = Host.Write(f->Fd, f->Regular, f->Pos, p, want, &n, &err))
      return Failure(f, nullptr, HostOpWrite, r, err);
    if (n == 0) return Failure(f, nullptr, HostOpWrite, DosShortWrite, 0);
    f->Pos += n;
    f->HostPos = f->Pos;
    f->KnownBytes = -1;
    if (f->Pos > f->SeenBytes) f->SeenBytes = f->Pos;
    p += n;
    want -= n;
  }
  return {};
}

Result HostSeek(HostFile *f, uint64_t record) {
  if (!f->IsOpen) return Failure(f, nullptr, HostOpSeek, DosFileNotOpen, 0);
  if (DosCode r = Injected(HostOpSeek, f->Name)) return Failure(f, nullptr, HostOpSeek, r, 0);
  f->Pos = record * f->RecSize;
  return {};
}

// ---- lengths ----

Result HostFileBytes(HostFile *f, uint64_t *bytes) {
  *bytes = 0;
  if (!f->IsOpen) return Failure(f, nullptr, HostOpSize, DosFileNotOpen, 0);
  if (DosCode r = Injected(HostOpSize, f->Name)) return Failure(f, nullptr, HostOpSize, r, 0);
  if (f->KnownBytes >= 0) {
    *bytes = static_cast<uint64_t>(f->KnownBytes);
    f->KnownBytes = -1; // asked again, the length is taken afresh
    return {};
  }
  int err = 0;
  if (DosCode r = Host.Length(f->Fd, bytes, &err)) return Failure(f, nullptr, HostOpSize, r, err);
  f->SeenBytes = *bytes;
  return {};
}

bool HostOpenedLength(const HostFile *f, uint64_t *bytes) {
  if (!f->IsOpen || f->KnownBytes < 0) return false;
  *bytes = static_cast<uint64_t>(f->KnownBytes);
  return true;
}

Result HostFileRecords(HostFile *f, uint64_t *records) {
  uint64_t bytes;
  Result r = HostFileBytes(f, &bytes);
  *records = bytes / f->RecSize;
  return r;
}

Result HostCutFile(HostFile *f, uint64_t bytes) {
  if (!f->IsOpen) return Failure(f, nullptr, HostOpTruncate, DosFileNotOpen, 0);
  if (DosCode r = Injected(HostOpTruncate, f->Name))
    return Failure(f, nullptr, HostOpTruncate, r, 0);
  int err = 0;
  if (DosCode r = Host.Cut(f->Fd, bytes, &err)) return Failure(f, nullptr, HostOpTruncate, r, err);
  f->KnownBytes = -1;
  f->SeenBytes = bytes;
  return {};
}

// ---- durability ----

Result HostSyncFile(HostFile *f) {
  if (!f->IsOpen) return Failure(f, nullptr, HostOpSync, DosFileNotOpen, 0);
  if (DosCode r = Injected(HostOpSync, f->Name)) return Failure(f, nullptr, HostOpSync, r, 0);
  int err = 0;
  if (DosCode r = Host.Sync(f->Fd, &err)) return Failure(f, nullptr, HostOpSync, r, err);
  return {};
}

Result HostSyncDirectory(const char *path) {
  if (DosCode r = Injected(HostOpSync, LastComponent(path)))
    return Failure(nullptr, path, HostOpSync, r, 0);
  int err = 0;
  if (DosCode r = Host.SyncDirectory(path, &err)) return Failure(nullptr, path, HostOpSync, r, err);
  return {};
}

// ---- closing ----

Result HostClose(HostFile *f) {
  if (!f->IsOpen) return Failure(f, nullptr, HostOpClose, DosFileNotOpen, 0);
  f->IsOpen = false;
  intptr_t fd = f->Fd;
  f->Fd = -1;
  ForgetOwnRegions(fd, 0, 0); // closing the file releases its locks
  UnregisterOpenFile(fd);
  int err;
  if (DosCode r = Injected(HostOpClose, f->Name)) {
    Host.Close(fd, &err);
    return Failure(f, nullptr, HostOpClose, r, 0);
  }
  if (DosCode r = Host.Close(fd, &err)) return Failure(f, nullptr, HostOpClose, r, err);
  return {};
}
