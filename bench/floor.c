/* The floor of a post: the same reads and writes as dropnote makes for one
 * message, of the same sizes, in as few system calls as possible, without
 * any message logic, linked as dropnote is; the benchmark times dropnote
 * against it.
 *
 *   floor DIR BODYFILE KIND [SYNC]   KIND 0 netmail, 1 echomail, 2 local;
 *                                    SYNC "full" (the default) or "off"
 *
 * Like a post, it keeps a journal of its writes: written (and synced)
 * before the first write, emptied (and synced) after every changed file is
 * synced; with SYNC off, the same writes and no syncs.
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
 * small block; for one of 2 MiB or more, huge pages where the host gives
 * them, each filled in on first use: filled in at once, the static floor's
 * 8 MB post took 6.410 ms against 5.998 (the dynamic one 6.667 against
 * 6.714, the same within the noise). */
static void *Zeroed(size_t size) {
#if defined(MADV_HUGEPAGE)
  if (size >= (2u << 20)) {
    void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return NULL;
    madvise(p, size, MADV_HUGEPAGE);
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

static int Sync(int fd, int sync) {
  return sync ? fsync(fd) : 0;
}

/* The directory of a file just made, synced so that its name stays. */
static int SyncDirectory(const char *dir, int sync) {
  if (!sync) return 0;
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  int r = fd < 0 ? -1 : fsync(fd);
  if (fd >= 0) close(fd);
  return r;
}

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const char *dir = argv[1];
  int kind = atoi(argv[3]);
  int sync = argc < 5 || strcmp(argv[4], "off") != 0;
  char config[3186];
  int fd = Open(dir, "CONFIG.RA", O_RDONLY);
  if (pread(fd, config, sizeof config, 0) < 0) return 1;
  close(fd);
  int idx = Open(dir, "msgidx.bbs", O_RDWR), info = Open(dir, "msginfo.bbs", O_RDWR);
  int hdr = Open(dir, "msghdr.bbs", O_RDWR), txt = Open(dir, "msgtxt.bbs", O_RDWR);
  int toidx = Open(dir, "msgtoidx.bbs", O_RDWR);
  /* A journal a crash left is looked for first. */
  int journal = Open(dir, "dropnote.jnl", O_RDWR);
  if (journal >= 0) {
    (void)Size(journal);
    close(journal);
  }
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
  int list = -1;
  long listSize = 0;
  char *listed = NULL;
  if (kind < 2) {
    list = Open(dir, kind == 0 ? "netmail.bbs" : "echomail.bbs", O_RDWR | O_CREAT);
    listSize = Size(list);
    listed = ReadAll(list, listSize);
  }
  /* The journal: the files' names and lengths, and msginfo.bbs old and new. */
  char image[1200] = {0};
  int made = 0;
  journal = Open(dir, "dropnote.jnl", O_RDWR);
  if (journal < 0) {
    journal = Open(dir, "dropnote.jnl", O_RDWR | O_CREAT);
    made = 1;
  }
  size_t journalBytes = 8 + (kind < 2 ? 6 : 5) * 48 + 2 * 406 + 4;
  if (pwrite(journal, image, journalBytes, 0) != (ssize_t)journalBytes) return 1;
  if (ftruncate(journal, (off_t)journalBytes) != 0 || Sync(journal, sync) != 0) return 1;
  if (made && SyncDirectory(dir, sync) != 0) return 1;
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
    char value[2] = {listed[0], 0};
    if (pwrite(list, value, 2, listSize) != 2) return 1;
  }
  if (Sync(toidx, sync) || Sync(info, sync) || Sync(idx, sync) || (blocks > 0 && Sync(txt, sync)) ||
      Sync(hdr, sync) || (kind < 2 && Sync(list, sync)))
    return 1;
  if (ftruncate(journal, 0) != 0 || Sync(journal, sync) != 0) return 1;
  close(journal);
  if (list >= 0) close(list);
  (void)boards;
  return 0;
}
