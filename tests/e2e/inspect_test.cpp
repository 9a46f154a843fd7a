// The inspection tool on consistent and damaged bases.
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

// Runs the inspection tool, and the posting program where a post matters, as child processes on a
// base written to a temporary directory, and judges them by exit code and printed text. The
// three-message base built here is the common start: a test writes it to disk through Board,
// damages it before or after that, then runs the tool. Exit code 0 goes with a consistent base, 1
// with findings, 2 with a base that cannot be read or locked. The later tests instead post their
// own messages, or check what both programs print for help and version.
FixtureBase ThreeMessages() {
  FixtureBase base;
  FixtureAddMessage(base, 1, 2, "All", "Sysop", "Local", "Local text\r\n");
  // 300 characters do not fit one 256-byte block, so this text takes two. msgtxt.bbs then has 1 +
  // 2 + 1 = 4 blocks, 1024 bytes, a size the text damages below count on.
  FixtureAddMessage(base, 2, 0, "Anna", "Sysop", "Net", std::string(300, 'n'));
  FixtureAddMessage(base, 3, 1, "All", "Sysop", "Echo", "Echo text\r\n");
  return base;
}

TEST(Inspect, ListsTheMessagesOfAConsistentBase) {
  Board b;
  b.Make("x", ThreeMessages());
  RunResult r = RunProgram(INSPECT_BIN, {b.Dir.Path});
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_NE(r.Output.find("#2 board 2 (netmail) 01-02-94 12:00 from \"Sysop\" to \"Anna\""),
            std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("    | Echo text"), std::string::npos);
  // The verdict comes last, after the listing, so it can be checked without knowing how many lines
  // the messages take.
  EXPECT_EQ(Lines(r.Output).back(), "consistent");
  // Without a directory argument the tool finds the base through RA. With --check the verdict is
  // the whole output, hence the exact comparison.
  r = RunProgram(INSPECT_BIN, {"--check"}, {"RA=" + b.Dir.Path});
  EXPECT_EQ(r.Output, "consistent\n");
}

// Each damage gives the finding that names it, and only as many findings
// as it really breaks.
TEST(Inspect, EachDamageIsFoundAndCounted) {
  struct Case {
    const char *What;
    // Changes the base in memory, before it is written. The offsets used follow the record sizes:
    // 187 bytes a header (number at 0, first text block at 8, board at 26), 3 bytes an index entry
    // (number, then board), 36 bytes a recipient entry.
    std::function<void(FixtureBase &)> Damage;
    const char *Finding;
    // Number of "inconsistent: " lines expected; 0 leaves the count unchecked, not expected to be
    // none.
    int Findings;
  } cases[] = {
      {"counter", [](FixtureBase &f) { f.Info.ActiveTotal = 7; }, "counts 7 active messages", 1},
      {"board counter", [](FixtureBase &f) { f.Info.ActiveOnBoard[0] = 2; },
       "counts 2 messages on board 1", 1},
      {"number range", [](FixtureBase &f) { f.Info.HighestMsgNum = 2; },
       "msginfo.bbs gives numbers 1 to 2, the index holds 1 to 3", 1},
      {"msginfo.bbs length", [](FixtureBase &) {}, "msginfo.bbs is 410 bytes, not 406", 1},
      {"header number", [](FixtureBase &f) { PutI16(f.Hdr.data() + 187, 9); },
       "position 1: header says #9", 1},
      // The counters agree with the index whole: a header short is no
      // miscount of msginfo.bbs.
      {"files out of step", [](FixtureBase &f) { f.Hdr.resize(187 * 2); },
       "msgidx.bbs holds 3 records, msghdr.bbs 2", 4},
      {"a stopped post's index entries without a header",
       [](FixtureBase &f) {
         // One more entry in both indexes, number 4 on board 1, while msghdr.bbs stays at three
         // records: 12 bytes of index against 9 that have a header.
         f.Idx.insert(f.Idx.end(), {4, 0, 1});
         f.ToIdx.resize(f.ToIdx.size() + 36);
       },
       "msgidx.bbs is longer than msghdr.bbs by 1 record (3 bytes)", 0},
      {"number 0", [](FixtureBase &f) { PutI16(f.Idx.data(), 0); },
       "position 0: number 0 is no message number", 0},
      {"a piece of a record", [](FixtureBase &f) { f.ToIdx.push_back(0); },
       "msgtoidx.bbs is 109 bytes, not a whole number of 36-byte records", 1},
      {"a piece of a text block", [](FixtureBase &f) { f.Txt.push_back(0); },
       "msgtxt.bbs is 1025 bytes, not a whole number of 256-byte records", 1},
      {"text outside", [](FixtureBase &f) { PutU16(f.Hdr.data() + 187 * 2 + 8, 90); },
       "lie outside msgtxt.bbs", 1},
      {"shared text", [](FixtureBase &f) { PutU16(f.Hdr.data() + 187 * 2 + 8, 1); },
       "belongs to another message", 1},
      {"not a board",
       [](FixtureBase &f) {
         // Index entry, header and board counter are changed together. With board 2's count left
         // at 1, or the header still on board 2, further findings would join the one expected.
         f.Idx[3 + 2] = 0;
         f.Hdr[187 + 26] = 0;
         f.Info.ActiveOnBoard[1] = 0;
       },
       "position 1: board 0 is not a board", 1},
      {"number below the one before",
       [](FixtureBase &f) {
         // The numbers now run 1, 2, 1. The header follows the index and the highest number drops
         // to 2, so neither the header check nor the range check hides the order finding.
         PutI16(f.Idx.data() + 6, 1);
         PutI16(f.Hdr.data() + 187 * 2, 1);
         f.Info.HighestMsgNum = 2;
       },
       "is below", 0},
      {"duplicate number",
       [](FixtureBase &f) {
         // The numbers become 1, 1, 3, so the range 1 to 3 in msginfo.bbs still holds and the
         // repeat is the single finding.
         PutI16(f.Idx.data() + 3, 1);
         PutI16(f.Hdr.data() + 187, 1);
       },
       "repeats", 1},
      {"recipient index", [](FixtureBase &f) { f.ToIdx[36 + 1] = 'X'; }, "names another recipient",
       1},
      {"export kind",
       [](FixtureBase &f) {
         // Export lists hold 16-bit positions counted from 0, low byte first, not message numbers:
         // {1, 0} is position 1, message #2, which is netmail.
         f.Echomail = {1, 0};
       },
       "whose message is not echomail", 1},
      {"export duplicate",
       [](FixtureBase &f) {
         // Position 1 is right for netmail.bbs, so listing it two times breaks nothing but the
         // rule against duplicates.
         f.Netmail = {1, 0, 1, 0};
       },
       "twice", 1},
      {"export missing message",
       [](FixtureBase &f) {
         // Positions 0 to 2 exist; 9 is past the end of the index.
         f.Netmail = {9, 0};
       },
       "holds no message", 1},
      {"export odd length", [](FixtureBase &f) { f.Netmail.push_back(0); },
       "netmail.bbs has an odd length of 3 bytes", 1},
  };
  for (const Case &c : cases) {
    Board b;
    FixtureBase base = ThreeMessages();
    c.Damage(base);
    b.Make("x", base);
    // The fixture writes msginfo.bbs from a structure of fixed size, so a wrong length can only be
    // given to the finished file: 406 bytes grow to 410, the added four being zero.
    if (std::string(c.What) == "msginfo.bbs length") {
      Bytes info = b.File("msginfo.bbs");
      info.resize(410);
      WriteBytes(b.Dir / "msginfo.bbs", info);
    }
    RunResult r = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
    EXPECT_EQ(r.Code, 1) << c.What << "\n" << r.Output;
    EXPECT_NE(r.Output.find(c.Finding), std::string::npos) << c.What << "\n" << r.Output;
    int findings = 0;
    // rfind with position 0 matches at the start of the line only, so each line that begins with
    // the prefix adds 1.
    for (const std::string &line : Lines(r.Output))
      findings += line.rfind("inconsistent: ", 0) == 0;
    if (c.Findings > 0) {
      EXPECT_EQ(findings, c.Findings) << c.What << "\n" << r.Output;
    }
  }
}

TEST(Inspect, FilesThatAreNotFilesAreUnreadableWithoutWaiting) {
  for (const char *name : {"msghdr.bbs", "msgtxt.bbs", "echomail.bbs"}) {
    Board b;
    b.Make("x", ThreeMessages());
    // mkfifo fails on a name that exists, so the regular file has to go first. No process opens
    // the pipe for writing: a plain blocking open for reading would hang here instead of failing.
    remove((b.Dir / name).c_str());
    ASSERT_EQ(mkfifo((b.Dir / name).c_str(), 0644), 0);
    RunResult r = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
    EXPECT_EQ(r.Code, 2) << name;
    EXPECT_EQ(r.Output, "cannot read the message base: " + (b.Dir / name) +
                            ": open: access denied (read-only, a directory, or not a regular "
                            "file)\n");
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// A msgtxt.bbs of 3 GB (sparse) is read a message at a time.
TEST(Inspect, AHugeTextFileIsReadInBoundedMemory) {
  Board b;
  b.Make("x", ThreeMessages());
  // 3ll keeps the shift out of 32-bit int, which 3 GB overflows. The length is a multiple of 256,
  // so the growth leaves no partial block to report, and the added blocks belong to no message.
  ASSERT_EQ(truncate((b.Dir / "msgtxt.bbs").c_str(), 3ll << 30), 0);
  RunResult r = RunProgram(INSPECT_BIN, {b.Dir.Path}, {}, "", [] {
    // Caps the child's whole address space at 64 MB, so reading or mapping the 3 GB file in one go
    // fails. AddressSanitizer reserves far more than that for itself, which is why the test is
    // left out of such builds.
    struct rlimit limit = {64u << 20, 64u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_NE(r.Output.find("    | Echo text"), std::string::npos);
}
#endif

// With locking on, the base is read under the posters' lock: held by
// another program throughout, the inspection gives up as a poster does.
TEST(Inspect, ABaseLockedThroughoutIsBusy) {
  Board b;
  // Set before Make, which writes the configuration the tool reads.
  b.Config.UseLocking = 1;
  b.Make("x", ThreeMessages());
  // The lock is the single byte at offset 407, past the end of the 406-byte file, which POSIX
  // locks allow. The holder has to outlast the tool's wait, or the tool would get the lock and
  // report a consistent base.
  int holder = HoldPosixLock(b.Dir / "msginfo.bbs", 407, 1, 20000);
  RunResult r = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  kill(holder, SIGKILL);
  // POSIX locks go when their process ends. Waiting for the killed holder makes sure the lock is
  // free before the second run, and leaves no zombie.
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.Output, "base busy: the message base lock could not be had\n");
  r = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
  EXPECT_EQ(r.Output, "consistent\n") << "taken and released once free";
}

TEST(Inspect, AnUnreadableBaseIsExitCodeTwo) {
  TempDir d("inspect");
  // Two ways to have no base: a directory that does not exist, then one that exists but is empty.
  RunResult r = RunProgram(INSPECT_BIN, {d / "nothing"});
  EXPECT_EQ(r.Code, 2);
  r = RunProgram(INSPECT_BIN, {d.Path});
  EXPECT_EQ(r.Code, 2) << "no msginfo.bbs";
}

} // namespace

namespace {

// Texts stored in the board's code page are shown in the terminal's: in
// UTF-8 where the locale says UTF-8, the stored bytes with raw, "?" where
// the terminal is ASCII; each message with its attributes in words and the
// export list it stands in.
TEST(InspectShows, TextsInTheTerminalsCharacterSetAndAttributesInWords) {
  Board b;
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows:
  // the "e" would become part of it. "\x9C" before "ber" is split for the same reason.
  b.Make("Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln\r\n",
         OneEchoBase());
  ASSERT_EQ(b.Post({"J\xC3\xBCrgen",
                    "\xC3\x9C"
                    "ber",
                    "3", "msg.txt"})
                .Code,
            0);
  // Board 2 takes netmail and board 3, above, echomail, so each post ends up in a different export
  // list for the attribute checks at the end.
  ASSERT_EQ(b.Post({"Anna", "Net", "2", "msg.txt"}).Code, 0);
  struct Case {
    std::vector<std::string> Env;
    // Expected text and recipient as output bytes. A character is stored as one byte, so "ü" and
    // "ß", four bytes in UTF-8, come out as \x81\xE1 raw and as two question marks in ASCII, not
    // four.
    std::string Text, To;
  } cases[] = {
      {{"LC_ALL=C.UTF-8"},
       "Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln",
       "J\xC3\xBCrgen"},
      {{"LC_ALL=C.UTF-8", "DROPNOTE_CODEPAGE=raw"},
       "Gr\x81\xE1"
       "e aus K\x94ln",
       "J\x81rgen"},
      {{"LC_ALL=C"}, "Gr??e aus K?ln", "J?rgen"},
  };
  for (const Case &c : cases) {
    RunResult r = RunProgram(INSPECT_BIN, {b.Dir.Path}, c.Env);
    EXPECT_EQ(r.Code, 0) << r.Output;
    EXPECT_NE(r.Output.find("    | " + c.Text + "\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("to \"" + c.To + "\""), std::string::npos) << r.Output;
  }
  RunResult r = RunProgram(INSPECT_BIN, {b.Dir.Path}, {"LC_ALL=C.UTF-8"});
  EXPECT_NE(r.Output.find("    attributes: private echo-unsent local; listed in echomail.bbs\n"),
            std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("    attributes: net-unsent net local; listed in netmail.bbs\n"),
            std::string::npos)
      << r.Output;
}

// A base file in two spellings is a finding that names both.
// A file of the base, an export list or the journal in two spellings that
// are two files: the post refuses as for a torn base, naming both with
// their lengths and times; the repair refuses; the check reports it. A
// link between the two spellings is one file, and no twin.
TEST(InspectShows, ABaseFileInTwoSpellingsRefusesPostsAndTheRepair) {
  struct Case {
    const char *Twin, *Of;
    // True makes the twin a hard link to the original: two names, one file, which has to pass as
    // consistent.
    bool Linked;
  } cases[] = {
      {"MSGINFO.BBS", "msginfo.bbs", false},   {"MsgHdr.Bbs", "msghdr.bbs", false},
      {"ECHOMAIL.BBS", "echomail.bbs", false}, {"DROPNOTE.JNL", "dropnote.jnl", false},
      {"MSGIDX.BBS", "msgidx.bbs", true},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make("x", ThreeMessages());
    // The fixture base brings no journal, so an empty one is written for DROPNOTE.JNL to be a twin
    // of.
    WriteBytes(b.Dir / "dropnote.jnl", {});
    if (c.Linked)
      ASSERT_EQ(link((b.Dir / c.Of).c_str(), (b.Dir / c.Twin).c_str()), 0);
    else
      WriteBytes(b.Dir / c.Twin, Bytes(7, 0));
    // Taken after the twin is in place and before the three runs, so the later comparison covers
    // the post, the repair and the check together.
    Snapshot before = TakeSnapshot(b.Dir.Path);
    RunResult post = b.Post({"All", "Hi", "1", "msg.txt"});
    RunResult repair = RunProgram(INSPECT_BIN, {"--repair", b.Dir.Path});
    RunResult check = RunProgram(INSPECT_BIN, {"--check", b.Dir.Path});
    if (c.Linked) {
      // Here the post goes through and changes the base, so the snapshot is not compared; the
      // check runs after it and must still find the base consistent.
      EXPECT_EQ(post.Code, 0) << c.Twin << ": " << post.Errors;
      EXPECT_EQ(check.Output, "consistent\n") << c.Twin;
      continue;
    }
    EXPECT_EQ(post.Output, "Error: Cannot write message\n") << c.Twin;
    EXPECT_EQ(post.Code, 1);
    for (const char *name : {c.Twin, c.Of})
      EXPECT_NE(post.Errors.find(name), std::string::npos) << c.Twin << ": " << post.Errors;
    // 7 is the length of the twin written above, which shows that the message gives real file
    // lengths.
    EXPECT_NE(post.Errors.find("(7 bytes, "), std::string::npos) << post.Errors;
    EXPECT_EQ(repair.Code, 1) << repair.Output;
    EXPECT_NE(repair.Output.find("cannot repair the message base"), std::string::npos);
    EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << c.Twin << ": nothing written";
    EXPECT_EQ(check.Code, 1);
    EXPECT_NE(check.Output.find("two files of one name"), std::string::npos) << check.Output;
  }
}

TEST(InspectShows, HelpAndVersion) {
  struct Case {
    const char *Program;
    const char *Word;
    // Only the start of the output is compared, since help text goes on after it. The version
    // lines end in \n, so nothing may follow the version number on that line.
    std::string Starts;
  } cases[] = {
      {DROPNOTE_BIN, "--help", "DROPNOTE <Username> <Subject>"},
      {DROPNOTE_BIN, "--version", "dropnote " DROPNOTE_VERSION "\n"},
      {INSPECT_BIN, "--help", "usage: dropnote-inspect"},
      {INSPECT_BIN, "--version", "dropnote-inspect " DROPNOTE_VERSION "\n"},
  };
  for (const Case &c : cases) {
    RunResult r = RunProgram(c.Program, {c.Word});
    EXPECT_EQ(r.Code, 0) << c.Program << " " << c.Word;
    EXPECT_EQ(r.Output.compare(0, c.Starts.size(), c.Starts), 0) << r.Output;
    EXPECT_EQ(r.Errors, "");
  }
  RunResult help = RunProgram(DROPNOTE_BIN, {"--help"});
  EXPECT_NE(help.Output.find("DROPNOTE_SYNC"), std::string::npos);
  EXPECT_NE(help.Output.find("man dropnote"), std::string::npos);
  // Any other single word is the usage text, as a wrong count is.
  RunResult other = RunProgram(DROPNOTE_BIN, {"--helpme"});
  EXPECT_EQ(other.Code, 1);
  EXPECT_EQ(Lines(other.Output)[0], "The wrong number of parameters were passed to DROPNOTE");
}

} // namespace
