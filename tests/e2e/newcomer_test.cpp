// What a sysop meets in the first hour: a body piped in as "-", the lock
// file dropnote-mkboard makes, the hint an unset RA gives, the addresses
// dropnote-inspect shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

namespace {

// Standard input of the child: the text through a pipe.
std::function<void()> PipedIn(const std::string &text) {
  return [text] {
    int p[2];
    if (pipe(p) != 0) _exit(125);
    if (write(p[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(125);
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
  };
}

std::string OnlyText(const Board &b) {
  Bytes hdr = b.File("msghdr.bbs");
  return hdr.size() == 187 ? StoredText(b.File("msgtxt.bbs"), hdr.data()) : "(no one message)";
}

// "-" is standard input, a pipe or a redirected file; "./-" is a file of
// that name, and a file called "-" is no reason to read standard input.
TEST(Newcomer, TheMessageFileDashIsStandardInput) {
  struct Case {
    const char *What;
    const char *Name;
    bool Redirected; // standard input a file rather than a pipe
    std::string Stored;
  } cases[] = {
      {"a pipe", "-", false, "piped\r\nlines\r\n"},
      {"a redirected file", "-", true, "piped\r\nlines\r\n"},
      {"a file called -", "./-", false, "the file called dash\r\n"},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make();
    WriteBytes(b.Dir / "-", Bytes{'t', 'h', 'e', ' ', 'f', 'i', 'l', 'e', ' ', 'c', 'a',
                                  'l', 'l', 'e', 'd', ' ', 'd', 'a', 's', 'h', '\n'});
    std::string input = "piped\nlines\n";
    std::string in = b.Dir / "input.txt";
    WriteBytes(in, Bytes(input.begin(), input.end()));
    std::function<void()> child = PipedIn(input);
    if (c.Redirected)
      child = [in] {
        int fd = open(in.c_str(), O_RDONLY);
        dup2(fd, 0);
      };
    RunResult r = b.Post({"All", "Piped", "1", c.Name}, {}, child);
    EXPECT_EQ(r.Code, 0) << c.What << ": " << r.Output << r.Errors;
    EXPECT_EQ(OnlyText(b), c.Stored) << c.What;
  }
}

// With locking on, the configuration comes with the lock file a post
// needs, in small letters, unless some spelling of it is there; without
// locking, or where the directory cannot be reached, there is none.
TEST(Newcomer, MkboardConfigMakesTheLockFileAPostNeeds) {
  struct Case {
    const char *What;
    const char *Locking;
    const char *Existing;   // a lock file there before, or null
    const char *MsgBaseDir; // relative to the board directory; null: the base directory made
    std::vector<std::string> Files; // what the message base directory holds after
    std::string Says;               // standard error
  } cases[] = {
      {"locking on", "1", nullptr, nullptr, {"msginfo.bbs"}, ""},
      {"locking off", "0", nullptr, nullptr, {}, ""},
      {"a capital spelling there", "1", "MSGINFO.BBS", nullptr, {"MSGINFO.BBS"}, ""},
      {"a missing directory", "1", nullptr, "nothere", {}, "no lock file made"},
      {"an unmapped DOS drive",
       "1",
       nullptr,
       "Q:\\BBS\\MSGBASE",
       {},
       "Q: names a DOS drive and DROPNOTE_DRIVE_Q is not set: no lock file made"},
  };
  for (const Case &c : cases) {
    TempDir dir("mkboard");
    std::string base = dir / "msgbase";
    mkdir(base.c_str(), 0755);
    if (c.Existing) WriteBytes(base + "/" + c.Existing, Bytes{});
    std::string named =
        c.MsgBaseDir ? (c.MsgBaseDir[1] == ':' ? c.MsgBaseDir : dir / c.MsgBaseDir) : base;
    RunResult r =
        RunProgram(MKBOARD_BIN, {"config", named, dir.Path, c.Locking}, {"DROPNOTE_DRIVE_Q="});
    EXPECT_EQ(r.Code, 0) << c.What << ": " << r.Errors;
    std::vector<std::string> files;
    for (const auto &f : TakeSnapshot(base))
      files.push_back(f.first);
    EXPECT_EQ(files, c.Files) << c.What;
    if (c.Says.empty())
      EXPECT_EQ(r.Errors, "") << c.What;
    else
      EXPECT_NE(r.Errors.find(c.Says), std::string::npos) << c.What << ": " << r.Errors;
    if (c.Files.size() == 1) {
      EXPECT_EQ(ReadBytes(base + "/" + c.Files[0]).size(), 0u) << c.What;
    }
  }
}

// The lock file made is the one a post takes: a first post goes through.
TEST(Newcomer, AFirstPostGoesThroughOnTheBoardMkboardMade) {
  TempDir dir("mkboard");
  std::string base = dir / "msgbase";
  mkdir(base.c_str(), 0755);
  ASSERT_EQ(RunProgram(MKBOARD_BIN, {"config", base, dir.Path, "1"}).Code, 0);
  WriteBytes(dir / "note.txt", Bytes{'h', 'i', '\n'});
  RunResult r = RunDropnote({"All", "Hi", "1", "note.txt"}, {"RA=" + dir.Path}, dir.Path);
  EXPECT_EQ(r.Code, 0) << r.Output << r.Errors;
  EXPECT_EQ(ReadBytes(base + "/msgidx.bbs").size(), 3u);
}

// An unset RA makes the root the board directory: the line on standard
// error says what RA must name.
TEST(Newcomer, AnUnsetRaSaysWhatItMustName) {
  Board b;
  b.Make();
  RunResult r = RunDropnote({"All", "Hi", "1", "msg.txt"}, {"RA="}, b.Dir.Path);
  EXPECT_NE(r.Code, 0);
  EXPECT_TRUE(SaysWhy(r, "(RA is not set: it must name the board directory, the one that holds "
                         "CONFIG.RA and MESSAGES.RA, e.g. RA=/srv/bbs)"));
}

// Netmail and echomail messages are shown with the addresses a tosser
// routes by; a local one without.
TEST(Newcomer, InspectShowsTheAddressesOfNetmailAndEchomail) {
  Board b;
  b.Make();
  for (const char *board : {"1", "2", "3"})
    ASSERT_EQ(b.Post({"All", "Hi", board, "msg.txt"}).Code, 0);
  RunResult r = RunProgram(INSPECT_BIN, {b.Dir.Path});
  EXPECT_EQ(r.Code, 0) << r.Output;
  std::vector<std::string> lines = Lines(r.Output);
  int addressLines = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "    from 2:280/5 to 2:280/5") {
      ++addressLines;
      ASSERT_GE(i, 2u);
      EXPECT_EQ(lines[i - 2].find("(local)"), std::string::npos) << lines[i - 2];
    }
  EXPECT_EQ(addressLines, 2) << r.Output;
  EXPECT_NE(r.Output.find("base: 3 index entries;"), std::string::npos) << r.Output;
}

} // namespace
