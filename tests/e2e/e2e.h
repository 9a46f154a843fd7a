// Helpers of the end-to-end tests: a board directory and the built dropnote
// run on it as a process.
#pragma once

#include <ctime>
#include <gtest/gtest.h>
#include <set>

#include "support/support.h"

struct Board {
  TempDir Dir{"e2e"};
  FixtureConfig Config;
  Board() { Config.MsgBaseDir = Dir.Path; }
  void Make(const std::string &body = "Hello\r\n", const FixtureBase &base = FixtureBase()) {
    MakeBoard(Dir, Config, body, base);
  }
  RunResult Post(const std::vector<std::string> &args, std::vector<std::string> env = {},
                 const std::function<void()> &inChild = {}) const {
    env.push_back("RA=" + Dir.Path);
    return RunDropnote(args, env, Dir.Path, inChild);
  }
  Bytes File(const char *name) const { return ReadBytes(Dir / name); }
};

// A failure of a post: what breaks the board, the words, the console line
// and the exit code.
struct FailureCase {
  const char *What;
  std::function<void(Board &)> Break;
  std::vector<std::string> Args;
  std::string Output;
  int Code;
  std::string Why = ""; // what the line on standard error holds
};

// The one line on standard error of a failed run: "dropnote: ", the file
// and the cause.
inline ::testing::AssertionResult SaysWhy(const RunResult &r, const std::string &why) {
  std::vector<std::string> lines = Lines(r.Errors);
  if (lines.size() != 1)
    return ::testing::AssertionFailure()
           << lines.size() << " lines on standard error: " << r.Errors;
  if (lines[0].compare(0, 10, "dropnote: ") != 0)
    return ::testing::AssertionFailure() << "not a line of dropnote: " << lines[0];
  if (lines[0].find(why) == std::string::npos)
    return ::testing::AssertionFailure() << "\"" << lines[0] << "\" does not say \"" << why << "\"";
  return ::testing::AssertionSuccess();
}

// Posts args on b: whether the post was refused with that console line and
// exit code, and left every file of the board as it was.
inline ::testing::AssertionResult RefusedAsIs(const Board &b, const std::vector<std::string> &args,
                                              const std::string &output, int code) {
  Snapshot before = TakeSnapshot(b.Dir.Path);
  RunResult r = b.Post(args);
  if (r.Output != output || r.Code != code)
    return ::testing::AssertionFailure() << "printed \"" << r.Output << "\" with code " << r.Code
                                         << ", not \"" << output << "\" with " << code;
  if (!(TakeSnapshot(b.Dir.Path) == before))
    return ::testing::AssertionFailure() << "the board's files changed";
  return ::testing::AssertionSuccess();
}

// The time and date texts of the current minute, as the header stamps them.
inline std::string StampNow() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  snprintf(buf, sizeof buf, "%02d:%02d %02d-%02d-%02d", tm.tm_hour, tm.tm_min, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_year % 100);
  return buf;
}

inline std::string HeaderStamp(const uint8_t *hdr) {
  return std::string(reinterpret_cast<const char *>(hdr + 28), hdr[27]) + " " +
         std::string(reinterpret_cast<const char *>(hdr + 34), hdr[33]);
}

// The text of a stored message, from its header's block range.
inline std::string StoredText(const Bytes &txt, const uint8_t *hdr) {
  std::string out;
  uint16_t start = GetU16(hdr + 8);
  int16_t blocks = GetI16(hdr + 10);
  for (int b = 0; b < blocks; ++b) {
    size_t at = (static_cast<size_t>(start) + b) * 256;
    if (at + 256 > txt.size()) break;
    out.append(reinterpret_cast<const char *>(txt.data() + at + 1), txt[at]);
  }
  return out;
}
