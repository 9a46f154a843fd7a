// Writes the seed corpora of the fuzz targets, from the fixture builder.
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture/fixture.h"
#include "frontend/frontend.h"
#include "fuzz_common.h"
#include "host/seam.h"

namespace {

// mkdir makes one level only, so main creates the root first. Its result is ignored because later
// seeds of a target find the directory there already.
void Seed(const std::string &dir, const std::string &name, const Bytes &data) {
  mkdir(dir.c_str(), 0755);
  WriteBytes(dir + "/" + name, data);
}

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// The inverse of Reader::Section: 300 bytes go out as 2C 01 and then the bytes. The length is 16
// bits, so b must stay under 65536 bytes.
void Section(Bytes &out, const Bytes &b) {
  out.push_back(static_cast<uint8_t>(b.size()));
  out.push_back(static_cast<uint8_t>(b.size() >> 8));
  out.insert(out.end(), b.begin(), b.end());
}

// The text itself is left out: only its count of 256-byte records follows the sections, raised by
// extraRecords to claim text the base does not have.
Bytes BaseSeed(const FixtureBase &base, uint16_t extraRecords, uint8_t board) {
  uint8_t info[MsgInfoSize];
  EncodeMsgInfo(&base.Info, info);
  Bytes out;
  Section(out, Bytes(info, info + MsgInfoSize));
  Section(out, base.Idx);
  Section(out, base.Hdr);
  Section(out, base.ToIdx);
  Section(out, base.Netmail);
  Section(out, base.Echomail);
  uint16_t records = static_cast<uint16_t>(base.Txt.size() / 256 + extraRecords);
  out.push_back(static_cast<uint8_t>(records));
  out.push_back(static_cast<uint8_t>(records >> 8));
  out.push_back(board);
  return out;
}

// The journal of an echomail post killed at its first write of the base,
// in a board of two messages laid out in dir.
Bytes KilledPostJournal(const std::string &dir) {
  LayBoard(dir, false, "Hello\r\n");
  pid_t pid = fork();
  if (pid == 0) {
    HostFaultHook = [](HostOp op, const char *name) -> DosCode {
      // SIGKILL cannot be caught or held back, so no exit handler of the child runs and the
      // journal stays on disk.
      if (op == HostOpWrite && strcmp(name, "msgtoidx.bbs") == 0) raise(SIGKILL);
      return 0;
    };
    setenv("RA", dir.c_str(), 1);
    // Only the child moves, so a relative root still works in the parent.
    if (chdir(dir.c_str()) != 0) _exit(1);
    static char a0[] = "dropnote", a1[] = "All", a2[] = "Seed", a3[] = "3", a4[] = "msg.txt";
    char *argv[] = {a0, a1, a2, a3, a4, nullptr};
    // _exit skips the atexit handlers the child inherited from the parent.
    _exit(DropnoteMain(5, argv));
  }
  int status;
  waitpid(pid, &status, 0);
  return ReadBytes(dir + "/dropnote.jnl");
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string root = argv[1];
  mkdir(root.c_str(), 0755);

  FixtureConfig c;
  c.MsgBaseDir = "";
  Seed(root + "/fuzz_config", "plain", ConfigImage(c));
  // c carries over: "short" keeps the locking, zone and net set here.
  c.UseLocking = 1;
  c.Zone = 300;
  c.Net = -1;
  Seed(root + "/fuzz_config", "locking", ConfigImage(c));
  c.Size = 1000;
  Seed(root + "/fuzz_config", "short", ConfigImage(c));

  Seed(root + "/fuzz_boards", "three", BoardsImage({0, 1, 2}));
  Seed(root + "/fuzz_boards", "odd", BoardsImage({2, 3, 255, 1}));
  Bytes piece = BoardsImage({2});
  piece.resize(140);
  Seed(root + "/fuzz_boards", "piece", piece);

  FixtureBase base;
  Seed(root + "/fuzz_base", "empty", BaseSeed(base, 0, 1));
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local text\r\n");
  FixtureAddMessage(base, 2, 0, "Anna", "Sysop", "Net", std::string(300, 'n'));
  FixtureAddMessage(base, 3, 1, "All", "Sysop", "Echo", "Echo\r\n");
  Seed(root + "/fuzz_base", "three", BaseSeed(base, 0, 3));
  FixtureAddDeleted(base);
  Seed(root + "/fuzz_base", "deleted", BaseSeed(base, 2, 2));
  base.Info.LowestMsgNum = 9;
  Seed(root + "/fuzz_base", "lowest", BaseSeed(base, 0, 0x81));

  Seed(root + "/fuzz_body", "hello", Text("Hello\r\nWorld\r\n"));
  // Has both a tear line and an origin line, so ExpectedText appends neither.
  Seed(root + "/fuzz_body", "endings", Text("Text\r\n--- tosser\r\n * Origin: x (1:2/3.4)\r\n"));
  // The literal is split because \x1A would otherwise take the "af" of "after" as more hex digits.
  // Reading stops at that byte, leaving the lines a, b and c.
  Seed(root + "/fuzz_body", "ctrlz",
       Text("a\rb\nc\r\n\x1A"
            "after"));
  // The 300 is cut to 255; the 254 fits and ends without a line end.
  Seed(root + "/fuzz_body", "long", Text(std::string(300, 'x') + "\r\n" + std::string(254, 'y')));

  // The explicit length, 21, keeps the text from ending at its first zero byte. The split keeps \0
  // and 3 from joining into one octal escape.
  Seed(root + "/fuzz_args", "post",
       Text(std::string("Anna_Korvel\0Hello\0"
                        "3\0m",
                        21)));
  Seed(root + "/fuzz_args", "hex", Text(std::string("A\0B\0$102\0m", 10)));
  Seed(root + "/fuzz_args", "usage", Text("A"));

  std::string board = MakeTempDir("seeds");
  Bytes journal = KilledPostJournal(board);
  // The low bit of this first byte makes fuzz_journal reseal the checksum; the 0 below leaves the
  // journal as it is.
  Bytes sealed = {1};
  sealed.insert(sealed.end(), journal.begin(), journal.end());
  Seed(root + "/fuzz_journal", "killed", sealed);
  Bytes asIs = {0};
  asIs.insert(asIs.end(), journal.begin(), journal.end());
  Seed(root + "/fuzz_journal", "killed-as-is", asIs);
  Bytes repair;
  // The order must match the names in fuzz_repair, which reads the sections by position.
  for (const char *name : {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtoidx.bbs", "netmail.bbs",
                           "echomail.bbs", "msgtxt.bbs", "dropnote.jnl"})
    Section(repair, ReadBytes(board + "/" + name));
  Seed(root + "/fuzz_repair", "killed", repair);
  RemoveTree(board);
  return 0;
}
