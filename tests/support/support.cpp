/*
 * Builds boards on disk for tests, reads back what a run left there and puts process-wide state
 * back. The board makers write configuration, board list, message base and body text into a
 * temporary directory. After the code under test has run, the readers parse the raw files by
 * offset, so a check rests on the stored bytes. Hooks, the working directory and environment
 * variables belong to the whole process, so a change to them lasts until it is undone.
 */
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/host.h"
#ifndef _WIN32
#include "host/posix_calls.h"
#endif

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> Lines(const std::string &output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t nl = output.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(output.substr(start));
      break;
    }
    lines.push_back(output.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A directory that cannot be opened gives the same empty result as one without files.
// Subdirectories are left out, while a journal that still holds bytes stays in and shows up in a
// comparison.
Snapshot TakeSnapshot(const std::string &dir) {
  Snapshot s;
  DIR *d = opendir(dir.c_str());
  if (!d) return s;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) s[name] = ReadBytes(path);
  }
  closedir(d);
  // An empty journal is no journal: the posts keep the file, emptied, so
  // that the next one needs no new directory entry.
  auto journal = s.find("dropnote.jnl");
  if (journal != s.end() && journal->second.empty()) s.erase(journal);
  return s;
}

// The base goes into dir whatever config.MsgBaseDir says, so the caller sets that field to match,
// as MakeLockedBoard does.
void MakeBoard(const TempDir &dir, const FixtureConfig &config, const std::string &body,
               const FixtureBase &base) {
  WriteBytes(dir / "CONFIG.RA", ConfigImage(config));
  WriteBytes(dir / "MESSAGES.RA", BoardsImage({0, 1, 2}));
  FixtureSaveBase(dir.Path, base);
  WriteText(dir / "msg.txt", body);
}

void MakeFirstPostBoard(const TempDir &dir, const std::string &body) {
  FixtureConfig config;
  config.MsgBaseDir = dir.Path;
  config.UseLocking = 1;
  WriteBytes(dir / "CONFIG.RA", ConfigImage(config));
  WriteBytes(dir / "MESSAGES.RA", BoardsImage({0, 1, 2}));
  WriteText(dir / "msginfo.bbs", "");
  WriteText(dir / "msg.txt", body);
}

FixtureBase OneEchoBase() {
  FixtureBase base;
  FixtureAddMessage(base, 3, 1, "All", "Sysop", "Before", "Already here\r\n");
  return base;
}

FixtureBase MakeLockedBoard(const TempDir &dir, const std::string &body) {
  FixtureConfig config;
  config.MsgBaseDir = dir.Path;
  config.UseLocking = 1;
  FixtureBase base = OneEchoBase();
  MakeBoard(dir, config, body, base);
  return base;
}

std::vector<Stored> Messages(const std::string &dir) {
  Bytes idx = ReadBytes(dir + "/msgidx.bbs"), hdr = ReadBytes(dir + "/msghdr.bbs"),
        txt = ReadBytes(dir + "/msgtxt.bbs");
  std::vector<Stored> out;
  for (size_t p = 0; (p + 1) * MsgIdxSize <= idx.size() && (p + 1) * MsgHdrSize <= hdr.size();
       ++p) {
    // A deleted entry is skipped but still uses up its position, which keeps index and header
    // records paired.
    if (GetI16(idx.data() + p * MsgIdxSize) == -1) continue;
    const uint8_t *h = hdr.data() + p * MsgHdrSize;
    std::string text;
    for (int b = 0; b < GetI16(h + 10); ++b) {
      // Text blocks are 256 bytes, a length byte and then up to 255 characters. Start block 3 with
      // a count of 2 reads at 768 and 1024.
      size_t at = (GetU16(h + 8) + static_cast<size_t>(b)) * 256;
      // A block that runs past the end of the file is dropped, so a cut text file shows as shorter
      // text.
      if (at + 256 <= txt.size())
        text.append(reinterpret_cast<const char *>(&txt[at + 1]), txt[at]);
    }
    out.push_back({static_cast<int>(p),
                   std::string(reinterpret_cast<const char *>(h + 115), h[114]), text, h[24]});
  }
  return out;
}

// The set loses order and duplicates, and an odd last byte is ignored.
std::set<int> Listed(const std::string &path) {
  Bytes list = ReadBytes(path);
  std::set<int> values;
  for (size_t i = 0; i + 1 < list.size(); i += 2)
    values.insert(GetI16(&list[i]));
  return values;
}

std::string Hex(const Bytes &b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// The length is cut to what is there: offset 2, length 10 of 5 bytes gives 3 bytes.
Bytes Slice(const Bytes &b, size_t offset, size_t len) {
  if (offset >= b.size()) return {};
  if (offset + len > b.size()) len = b.size() - offset;
  return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + len));
}

SeamGuard::~SeamGuard() {
  HostFaultHook = nullptr;
  HostClockHook = nullptr;
  HostDelayHook = nullptr;
#ifndef _WIN32
  Posix = PosixLibraryCalls;
#endif
}

InDirectory::InDirectory(const std::string &dir) {
  char buf[4096];
  Saved = getcwd(buf, sizeof buf) ? buf : ".";
  // A constructor cannot use gtest's ASSERT macros, which return, so the failure is recorded and
  // the test runs on.
  if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot change to " << dir;
}

InDirectory::~InDirectory() {
  if (chdir(Saved.c_str()) != 0) ADD_FAILURE() << "cannot change back to " << Saved;
}

void SetEnv(const std::string &name, const std::string &value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string &name) {
#ifdef _WIN32
  // On Windows an empty value removes the variable.
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

bool SetFileLength(const std::string &path, long long bytes) {
#ifdef _WIN32
  // This mode neither creates nor empties the file, so a missing one fails here as it does with
  // truncate.
  FILE *f = fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = _chsize_s(_fileno(f), bytes) == 0;
  fclose(f);
  return ok;
#else
  return truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
#endif
}
