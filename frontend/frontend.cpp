#include "frontend/frontend.h"

#include <cstring>

#include "lock/lock.h"
#include "posting/posting.h"

namespace {

ConfigRecord FrontConfig;
HOST_BULK CommandLine Args;

const char *const UsageLines[10] = {
    "The wrong number of parameters were passed to DROPNOTE",
    "DROPNOTE should be run from Bexora or run with the following:-",
    "",
    "DROPNOTE <Username> <Subject> <Message Board no.> <Message file to post>",
    "",
    "Spaces in the Username and Subject should be padded with '_'",
    "for example:-",
    "",
    "DROPNOTE Anna_Korvel Testing_DROPNOTE 1 Testing",
    "",
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits of the given base from text[i] to the end; false on any other
// character, on no digit at all, or on a value beyond limit.
bool ReadDigits(const PString *text, size_t i, int base, uint64_t limit, uint64_t *value) {
  if (i >= text->Len) return false;
  uint64_t v = 0;
  for (; i < text->Len; ++i) {
    int d = base == 16 ? HexDigit(text->Ch[i])
                       : (text->Ch[i] >= '0' && text->Ch[i] <= '9' ? text->Ch[i] - '0' : -1);
    if (d < 0) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

} // namespace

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
        PStrSet(&out->Words[out->Count], 255, reinterpret_cast<const char *>(start),
                static_cast<size_t>(p - start));
      ++out->Count;
    }
  }
}

int16_t ConvertBoardNumber(const PString *text) {
  size_t i = 0;
  bool negative = false;
  if (i < text->Len && (text->Ch[i] == '+' || text->Ch[i] == '-')) negative = text->Ch[i++] == '-';
  uint64_t value;
  int64_t signedValue;
  if (i < text->Len && text->Ch[i] == '$') {
    if (!ReadDigits(text, i + 1, 16, 0xFFFFFFFFull, &value)) return 0;
    uint32_t bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int16_t>(bits & 0xFFFF);
  }
  if (!ReadDigits(text, i, 10, negative ? 2147483648ull : 2147483647ull, &value)) return 0;
  signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return static_cast<int16_t>(static_cast<uint64_t>(signedValue) & 0xFFFF);
}

void UnderscoresToSpaces(PString *s) {
  for (size_t i = 0; i < s->Len; ++i)
    if (s->Ch[i] == '_') s->Ch[i] = ' ';
}

Result LockFileName(const ConfigRecord *config, PString *out) {
  PString dir;
  ConfigString(config, CfgMsgBaseDir, &dir);
  if (dir.Len == 0 || dir.Ch[dir.Len - 1] != '\\') PStrAppendC(&dir, 255, "\\");
  if (dir.Len > MaxLockDirectory) return DosPathNotFound;
  PStrSet(out, 255, dir.Ch, dir.Len);
  PStrAppendC(out, 255, "MSGINFO.BBS");
  return 0;
}

void WriteUsage() {
  for (const char *line : UsageLines)
    HostWriteText(line);
}

void DropnoteMain(int argc, char **argv) {
  HostStartup();
  MsgBaseStartup();
  ReadConfig(&FrontConfig); // a failure only leaves the record zero: no lock
  SplitCommandLine(argc, argv, &Args);
  if (Args.Count != 4) {
    WriteUsage();
    HostHalt(0);
  }
  PString userName, subject, fileName;
  PStrSet(&userName, 40, Args.Words[0].Ch, Args.Words[0].Len);
  PStrSet(&subject, 80, Args.Words[1].Ch, Args.Words[1].Len);
  UnderscoresToSpaces(&subject);
  UnderscoresToSpaces(&userName);
  int16_t board = ConvertBoardNumber(&Args.Words[2]);
  // The message file's name is kept whole: one too long to be a name is
  // refused at its open rather than cut into the name of another file.
  PStrSet(&fileName, 255, Args.Words[3].Ch, Args.Words[3].Len);
  PString lockName;
  bool locking = FrontConfig.Bytes[CfgUseLocking] != 0;
  if (locking && (LockFileName(&FrontConfig, &lockName) != 0 || !LockMessageBase(&lockName))) {
    HostWriteText("Could not lock MessageBase");
    HostHalt(1);
  }
  DeliverMessage(&userName, &subject, board, &fileName);
  if (locking && !UnlockMessageBase()) HostWriteText("Could not unlock MessageBase");
  HostHalt(0);
}
