// Shared parts of the fuzz targets: one board directory per process, a run
// of the program's main sequence that returns instead of ending the process,
// and the checks on the base afterwards.
#pragma once

#include <string>
#include <vector>

#include "fixture/fixture.h"

struct PostOutcome {
  int Code;
  bool Stored; // the index grew by whole records (one a board of the run)
};

// The board directory of this process (made once), emptied and laid out
// afresh: CONFIG.RA, MESSAGES.RA (1 local, 2 netmail, 3 echomail), a base of
// two messages and msg.txt.
const std::string &BoardDir();
void ResetBoard();
// That layout in dir (made where missing), locking on or off, msg.txt
// holding text.
void LayBoard(const std::string &dir, bool locking, const std::string &text);
// Runs dropnote with these words in the board directory.
PostOutcome RunMain(const std::vector<std::string> &words);
// Whether the inspection tool finds the base consistent.
bool BaseConsistent();
// dropnote-inspect --repair on the board directory, its lines silenced;
// its exit code.
int RunRepair();
// The base files, for comparing before and after.
std::vector<Bytes> BaseBytes();
[[noreturn]] void FuzzFail(const char *what);

// The fuzzer's input taken apart: sections, each a 16-bit little-endian
// length and its bytes (cut to what is left), and words.
struct Reader {
  const uint8_t *Data;
  size_t Size, Pos;
  size_t Take(size_t n) { return Pos + n <= Size ? (Pos += n, Pos - n) : Size; }
  uint16_t Word() {
    size_t at = Take(2);
    return at < Size ? static_cast<uint16_t>(Data[at] | Data[at + 1] << 8) : 0;
  }
  Bytes Section() {
    uint16_t n = Word();
    size_t avail = Size - Pos;
    if (n > avail) n = static_cast<uint16_t>(avail);
    size_t at = Take(n);
    return Bytes(Data + at, Data + at + n);
  }
};
