// The lock primitives of the POSIX host: region locks, and the question
// whether another program holds one, on which the core builds DOS file
// sharing.
//
// Why reads and writes look at other processes' locks: under DOS with file
// sharing loaded, a region locked through one handle cannot be read or
// written through any other, and a board system written for DOS relies on
// that. POSIX locks only advise; a read over another program's lock goes
// through. So before a transfer the backend asks the host whether anyone
// else holds a lock over the region (F_OFD_GETLK), and answers 33, lock
// violation, as DOS would. The core asks once per file for the whole file
// and, only when something is locked in it, per transfer.
//
// Why the locks are open-file-description locks: a classic POSIX lock
// (F_SETLK) belongs to the process and is dropped when the process closes
// any descriptor of the file. The message base opens and closes msginfo.bbs
// while the lock on MSGINFO.BBS, the same file, is held; a classic lock
// would be gone after that close. An OFD lock belongs to the one open of the
// file and lasts until that open is closed, as a DOS lock lasts until its
// handle is. OFD locks and classic locks of other processes conflict with
// each other, so another program that uses either kind is excluded.
//
// Why this process's own regions are left out of the check: DOS lets the
// process that holds a lock use the region through any of its handles, but
// the host reports an OFD lock as conflicting to every other open of the
// file, this process's own included. It does not report it to the open that
// holds it, though: so the core asks through the holding descriptor, one
// question for the whole range (the message base's msginfo.bbs is asked
// through the lock's open of MSGINFO.BBS), and asks around the regions only
// where they are held through more than one descriptor.
//
// What the classic-lock fallback changes: on a kernel without OFD locks
// (EINVAL), the lock is a classic one. It still excludes other processes,
// but closing any other descriptor of the same file in this process drops
// it, so the message base's own close of msginfo.bbs releases the lock
// early on such a kernel; and a classic lock test does not see this
// process's own locks, which the core leaves out anyway.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "host/posix_private.h"

bool PosixLockedByOthers(intptr_t through, uint64_t start, uint64_t end) {
  int fd = static_cast<int>(through);
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(end - start);
#ifdef F_OFD_GETLK
  if (Posix.Lock(fd, F_OFD_GETLK, &fl) != 0) {
    fl.l_type = F_WRLCK;
    fl.l_pid = 0;
    if (Posix.Lock(fd, F_GETLK, &fl) != 0) return false;
  }
#else
  if (Posix.Lock(fd, F_GETLK, &fl) != 0) return false;
#endif
  return fl.l_type != F_UNLCK;
}

DosCode PosixLock(intptr_t fd, HostLockKind kind, uint64_t start, uint64_t length, int *err) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = kind == HostLockExclusive ? F_WRLCK : kind == HostLockShared ? F_RDLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  int d = static_cast<int>(fd);
#ifdef F_OFD_SETLK
  if (Posix.Lock(d, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno != EINVAL) return Failed(err, HostOpLock);
#endif
  if (Posix.Lock(d, F_SETLK, &fl) == 0) return 0;
  return Failed(err, HostOpLock);
}
