#include "host/posix_calls.h"

#include <unistd.h>

namespace {

int OpenFile(const char *path, int flags, mode_t mode) {
  return open(path, flags, mode);
}

int LockCall(int fd, int cmd, struct flock *fl) {
  return fcntl(fd, cmd, fl);
}

} // namespace

const PosixCalls PosixLibraryCalls = {
    OpenFile, close,    read,      write,   lseek,   fstat,
    stat,     LockCall, ftruncate, opendir, readdir, closedir,
};

PosixCalls Posix = PosixLibraryCalls;
