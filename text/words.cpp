// The command line's words, split alike by all three programs, and the
// words that ask for help and the version.
#include "text/words.h"

#include <cstring>

#include "host/host.h"

void SplitCommandLine(int argc, char **argv, CommandLine *out) {
  out->Count = 0;
  for (int a = 1; a < argc; ++a) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(argv[a]);
    while (*p) {
      while (*p && *p <= 32)
        ++p;
      const unsigned char *start = p;
      while (*p > 32)
        ++p;
      if (p == start) continue;
      if (out->Count < MaxArgs)
        out->Words[out->Count] =
            Word{reinterpret_cast<const char *>(start), static_cast<size_t>(p - start)};
      ++out->Count;
    }
  }
}

bool IsHelpWord(const Word *w) {
  return (w->Len == 6 && memcmp(w->Ch, "--help", 6) == 0) ||
         (HostSlashHelp() && w->Len == 2 && memcmp(w->Ch, "/?", 2) == 0);
}

bool IsVersionWord(const Word *w) {
  return w->Len == 9 && memcmp(w->Ch, "--version", 9) == 0;
}
