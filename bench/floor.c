/* The floor of a post: the same reads and writes as dropnote makes for one
 * message, of the same sizes, in as few system calls as possible, without
 * any message logic, linked as dropnote is; the benchmark times dropnote
 * against it.
 *
 *   floor DIR BODYFILE KIND      KIND 0 netmail, 1 echomail, 2 local
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static int Open(const char *dir, const char *name, int flags) {
  char path[4096];
  size_t n = strlen(dir);
  memcpy(path, dir, n);
  path[n] = '/';
  strcpy(path + n + 1, name);
  return open(path, flags, 0644);
}

static long Size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (long)st.st_size : 0;
}

/* Zero-filled memory as a plain C program best takes it: the C heap for a
 * small block; for one of 2 MiB or more, huge pages filled in at once,
 * where the host gives them. */
static void *Zeroed(size_t size) {
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
  if (size >= (2u << 20)) {
    void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return NULL;
    madvise(p, size, MADV_HUGEPAGE);
    madvise(p, size, MADV_POPULATE_WRITE);
    return p;
  }
#endif
  return calloc(1, size);
}

static char *ReadAll(int fd, long size) {
  char *buf = Zeroed(size > 0 ? (size_t)size : 1);
  long done = 0;
  while (done < size) {
    ssize_t r = pread(fd, buf + done, (size_t)(size - done), done);
    if (r <= 0) break;
    done += r;
  }
  return buf;
}

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const char *dir = argv[1];
  int kind = atoi(argv[3]);
  char config[3186];
  int fd = Open(dir, "CONFIG.RA", O_RDONLY);
  if (pread(fd, config, sizeof config, 0) < 0) return 1;
  close(fd);
  int idx = Open(dir, "msgidx.bbs", O_RDWR), info = Open(dir, "msginfo.bbs", O_RDWR);
  int hdr = Open(dir, "msghdr.bbs", O_RDWR), txt = Open(dir, "msgtxt.bbs", O_RDWR);
  int toidx = Open(dir, "msgtoidx.bbs", O_RDWR);
  long idxSize = Size(idx);
  char *index = ReadAll(idx, idxSize);
  char record[406] = {0};
  if (pread(info, record, sizeof record, 0) < 0) return 1;
  fd = Open(dir, "MESSAGES.RA", O_RDONLY);
  char *boards = ReadAll(fd, Size(fd));
  close(fd);
  fd = Open(dir, "CONFIG.RA", O_RDONLY);
  if (pread(fd, config, sizeof config, 0) < 0) return 1;
  close(fd);
  fd = open(argv[2], O_RDONLY);
  long bodySize = Size(fd);
  char *body = ReadAll(fd, bodySize);
  close(fd);
  long blocks = (bodySize + 254) / 255;
  long n = idxSize / 3;
  char entry[36] = {0};
  if (pwrite(toidx, entry, 36, n * 36) != 36) return 1;
  if (pwrite(info, record, 406, 0) != 406) return 1;
  if (pwrite(idx, index, 3, n * 3) != 3) return 1;
  long start = Size(txt) / 256;
  char *text = Zeroed(((size_t)blocks + 1) * 256);
  for (long b = 0; b < blocks; ++b)
    memcpy(text + b * 256 + 1, body + b * 255, 255);
  if (blocks > 0 && pwrite(txt, text, (size_t)blocks * 256, start * 256) < 0) return 1;
  char header[187] = {0};
  if (pwrite(hdr, header, 187, n * 187) != 187) return 1;
  if (kind < 2) {
    fd = Open(dir, kind == 0 ? "netmail.bbs" : "echomail.bbs", O_RDWR | O_CREAT);
    long listSize = Size(fd);
    char *list = ReadAll(fd, listSize);
    char value[2] = {list[0], 0};
    if (pwrite(fd, value, 2, listSize) != 2) return 1;
    close(fd);
  }
  (void)boards;
  return 0;
}
