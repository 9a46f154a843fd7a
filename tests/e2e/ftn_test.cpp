// What today's FTN networks take, asked for through the environment: the
// control lines (MSGID, TZUTC, CHRS), netmail to another node with its
// INTL, TOPT and FMPT lines, the sender, the private bit, several boards in
// one run, and a dry run. Without any of them a post stores what it always
// has.
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

std::string Text(const Bytes &hdr, const Bytes &txt, size_t position) {
  return StoredText(txt, hdr.data() + position * MsgHdrSize);
}

std::string LastText(const Board &b) {
  Bytes hdr = b.File("msghdr.bbs");
  return hdr.empty() ? "" : Text(hdr, b.File("msgtxt.bbs"), hdr.size() / MsgHdrSize - 1);
}

// The control lines at the start of a stored text, each without its ^A
// and CR LF; the rest of the text in *body.
std::vector<std::string> ControlLinesOf(const std::string &text, std::string *body = nullptr) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size() && text[at] == 1) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at + 1, end - at - 1));
    at = end + 2;
  }
  if (body) *body = text.substr(at);
  return lines;
}

bool IsSerial(const std::string &s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Each value of DROPNOTE_KLUDGES gives its lines, in the order MSGID,
// TZUTC, CHRS, at the very start of the text; the text after them as it
// is stored without them; a line the text already has is not added again.
TEST(Ftn, ControlLinesStandAtTheStartOfTheText) {
  struct Case {
    const char *What;
    std::vector<std::string> Env;
    std::string Body;
    std::vector<std::string> Lines; // "MSGID" stands for the whole MSGID line
  } cases[] = {
      {"msgid", {"DROPNOTE_KLUDGES=msgid"}, "Hello\r\n", {"MSGID"}},
      {"tzutc west", {"DROPNOTE_KLUDGES=tzutc", "TZ=EST5"}, "Hello\r\n", {"TZUTC: -0500"}},
      {"tzutc half hour", {"DROPNOTE_KLUDGES=tzutc", "TZ=IST-5:30"}, "Hello\r\n", {"TZUTC: 0530"}},
      {"tzutc east", {"DROPNOTE_KLUDGES=tzutc", "TZ=CET-1"}, "Hello\r\n", {"TZUTC: 0100"}},
      {"chrs", {"DROPNOTE_KLUDGES=chrs"}, "Hello\r\n", {"CHRS: CP437 2"}},
      {"chrs of another code page",
       {"DROPNOTE_KLUDGES=chrs", "DROPNOTE_CODEPAGE=866"},
       "Hello\r\n",
       {"CHRS: CP866 2"}},
      {"chrs of raw texts", {"DROPNOTE_KLUDGES=chrs", "DROPNOTE_CODEPAGE=raw"}, "Hello\r\n", {}},
      {"all, in their order",
       {"DROPNOTE_KLUDGES=chrs,all", "TZ=UTC0"},
       "Hello\r\n",
       {"MSGID", "TZUTC: 0000", "CHRS: CP437 2"}},
      {"a comma list in capitals",
       {"DROPNOTE_KLUDGES=TZUTC,msgid", "TZ=UTC0"},
       "Hello\r\n",
       {"MSGID", "TZUTC: 0000"}},
      {"one the text already has",
       {"DROPNOTE_KLUDGES=all", "TZ=UTC0"},
       "\x01"
       "CHRS: LATIN-1 2\r\nHello\r\n",
       {"MSGID", "TZUTC: 0000", "CHRS: LATIN-1 2"}},
      {"empty is unset", {"DROPNOTE_KLUDGES="}, "Hello\r\n", {}},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make(c.Body);
    RunResult r = b.Post({"All", "Hi", "1", "msg.txt"}, c.Env);
    ASSERT_EQ(r.Code, 0) << c.What << ": " << r.Output << r.Errors;
    std::string body;
    std::vector<std::string> lines = ControlLinesOf(LastText(b), &body);
    ASSERT_EQ(lines.size(), c.Lines.size()) << c.What << ": " << LastText(b);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (c.Lines[i] == "MSGID") {
        EXPECT_EQ(lines[i].substr(0, 15), "MSGID: 2:280/5 ") << c.What;
        EXPECT_TRUE(IsSerial(lines[i].substr(15))) << c.What << ": " << lines[i];
      } else {
        EXPECT_EQ(lines[i], c.Lines[i]) << c.What;
      }
    }
    EXPECT_EQ(body, "Hello\r\n") << c.What;
    // dropnote-inspect shows them as readers name them, ^A and all.
    RunResult shown = RunProgram(INSPECT_BIN, {b.Dir.Path});
    for (const std::string &line : lines)
      EXPECT_NE(shown.Output.find("    | ^A" + line + "\n"), std::string::npos)
          << c.What << ": " << shown.Output;
  }
}

// Netmail to another node: the header's destination, INTL first (tossers
// route by it), TOPT for a point of the destination, FMPT for one of the
// system; the local bit that makes a tosser send it.
TEST(Ftn, NetmailToAnotherNodeCarriesItsAddressLines) {
  struct Case {
    const char *Dest;
    int16_t OwnPoint;
    uint8_t Zone; // as the header holds it: the low 8 bits
    uint16_t Net, Node;
    std::vector<std::string> Lines;
  } cases[] = {
      {"1:2/3", 0, 1, 2, 3, {"INTL 1:2/3 2:280/5"}},
      {"1:2/3.4", 0, 1, 2, 3, {"INTL 1:2/3 2:280/5", "TOPT 4"}},
      {"2:280/1", 7, 2, 280, 1, {"INTL 2:280/1 2:280/5", "FMPT 7"}},
      {"300:2/3.0", 0, 44, 2, 3, {"INTL 300:2/3 2:280/5"}}, // a point of 0 is no point
  };
  for (const Case &c : cases) {
    Board b;
    b.Config.Point = c.OwnPoint;
    b.Make();
    RunResult r =
        b.Post({"Areafix", "password", "2", "msg.txt"}, {"DROPNOTE_DEST=" + std::string(c.Dest)});
    ASSERT_EQ(r.Code, 0) << c.Dest << ": " << r.Errors;
    Bytes hdr = b.File("msghdr.bbs");
    ASSERT_EQ(hdr.size(), MsgHdrSize);
    const uint8_t *h = hdr.data();
    EXPECT_EQ(h[20], c.Zone) << c.Dest;
    EXPECT_EQ(GetU16(h + 12), c.Net) << c.Dest;
    EXPECT_EQ(GetU16(h + 14), c.Node) << c.Dest;
    EXPECT_EQ(h[21], 2) << "the origin stays the system's own";
    EXPECT_EQ(GetU16(h + 16), 280);
    EXPECT_EQ(GetU16(h + 18), 5);
    EXPECT_EQ(h[24], 0x46) << "local, netmail, unsent";
    std::string body;
    EXPECT_EQ(ControlLinesOf(LastText(b), &body), c.Lines) << c.Dest;
    EXPECT_EQ(body, "Hello\r\n");
    EXPECT_EQ(Hex(b.File("netmail.bbs")), "00 00");
  }
}

// The sender and the private bit: DROPNOTE_FROM is taken as written (its
// underscores stay), converted and cut to 35; DROPNOTE_PRIVATE=0 leaves
// the private bit off local and echomail posts.
TEST(Ftn, TheSenderAndThePrivateBitAreTheRunsToChoose) {
  struct Case {
    const char *Board;
    std::vector<std::string> Env;
    std::string From;
    uint8_t Attr;
  } cases[] = {
      {"1", {"DROPNOTE_FROM=Nightly_Robot"}, "Nightly_Robot", 0x48},
      {"1", {"DROPNOTE_FROM=" + std::string(50, 'r')}, std::string(35, 'r'), 0x48},
      {"1", {"DROPNOTE_FROM=J\xC3\xBCrgen"}, "J\x81rgen", 0x48}, // UTF-8 into code page 437
      {"1", {"DROPNOTE_FROM="}, "Sysop", 0x48},
      {"1", {"DROPNOTE_PRIVATE=0"}, "Sysop", 0x40},
      {"3", {"DROPNOTE_PRIVATE=0"}, "Sysop", 0x60},
      {"2", {"DROPNOTE_PRIVATE=0"}, "Sysop", 0x46},
      {"3", {"DROPNOTE_PRIVATE=1"}, "Sysop", 0x68},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make();
    RunResult r = b.Post({"All", "Hi", c.Board, "msg.txt"}, c.Env);
    ASSERT_EQ(r.Code, 0) << c.Env[0] << ": " << r.Errors;
    Bytes hdr = b.File("msghdr.bbs");
    ASSERT_EQ(hdr.size(), MsgHdrSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(hdr.data() + 79), hdr[78]), c.From)
        << c.Env[0];
    EXPECT_EQ(hdr[24], c.Attr) << c.Env[0] << " on board " << c.Board;
  }
}

// An invalid value: one console line naming the variable, exit 1, one line
// on standard error, nothing written; the first in --help's order wins.
TEST(Ftn, AnInvalidValueIsRefusedNamingItsVariable) {
  struct Case {
    std::vector<std::string> Env;
    const char *Board;
    std::string Output;
    std::string Why;
  } cases[] = {
      {{"DROPNOTE_KLUDGES=msgid,foo"},
       "1",
       "Error: DROPNOTE_KLUDGES names no control line known here (msgid, tzutc, chrs or all)\n",
       "\"foo\" is no control line known here"},
      {{"DROPNOTE_DEST=1:2"},
       "2",
       "Error: DROPNOTE_DEST is no node address (zone:net/node or zone:net/node.point)\n",
       "DROPNOTE_DEST=1:2 is no node address"},
      {{"DROPNOTE_DEST=0:2/3"},
       "2",
       "Error: DROPNOTE_DEST is no node address (zone:net/node or zone:net/node.point)\n",
       ""},
      {{"DROPNOTE_DEST=1:2/3x"},
       "2",
       "Error: DROPNOTE_DEST is no node address (zone:net/node or zone:net/node.point)\n",
       ""},
      {{"DROPNOTE_DEST=1:2/3"},
       "3",
       "Error: DROPNOTE_DEST names a node, but the board is not a netmail board\n",
       "board 3 is echomail, not netmail"},
      {{"DROPNOTE_PRIVATE=no"}, "1", "Error: DROPNOTE_PRIVATE is 0 or 1\n", "DROPNOTE_PRIVATE=no"},
      // the first of several in the order --help lists them
      {{"DROPNOTE_PRIVATE=2", "DROPNOTE_DEST=x", "DROPNOTE_KLUDGES=y"},
       "2",
       "Error: DROPNOTE_KLUDGES names no control line known here (msgid, tzutc, chrs or all)\n",
       ""},
      {{"DROPNOTE_PRIVATE=2", "DROPNOTE_SYNC=maybe"},
       "2",
       "Error: DROPNOTE_SYNC names no sync setting known here (full or off)\n",
       ""},
  };
  for (const Case &c : cases) {
    Board b;
    b.Make();
    Snapshot before = TakeSnapshot(b.Dir.Path);
    std::vector<std::string> env = c.Env;
    env.push_back("DROPNOTE_LOG=");
    RunResult r = b.Post({"All", "Hi", c.Board, "msg.txt"}, env);
    EXPECT_EQ(r.Output, c.Output) << c.Env[0];
    EXPECT_EQ(r.Code, 1) << c.Env[0];
    EXPECT_TRUE(SaysWhy(r, c.Why)) << c.Env[0];
    EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << c.Env[0] << ": nothing written";
  }
}

// A comma list of boards: one message each, numbered in turn, each with its
// own export entry and its board's endings, one log line each; a list
// naming a board twice, an empty element or a board outside 1 to 200 is an
// invalid board, with nothing written.
TEST(Ftn, ACommaListPostsOneMessageToEachBoard) {
  Board b;
  b.Make("Hello\r\n", OneEchoBase());
  std::string log = b.Dir / "dropnote.log";
  RunResult r =
      b.Post({"All", "Hi", "1,3,2", "msg.txt"}, {"DROPNOTE_LOG=" + log, "DROPNOTE_KLUDGES=msgid"});
  ASSERT_EQ(r.Code, 0) << r.Output << r.Errors;
  Bytes idx = b.File("msgidx.bbs"), hdr = b.File("msghdr.bbs"), txt = b.File("msgtxt.bbs");
  ASSERT_EQ(idx.size(), 4 * MsgIdxSize);
  std::set<std::string> serials;
  const uint8_t boards[] = {1, 3, 2};
  for (int k = 0; k < 3; ++k) {
    const uint8_t *h = hdr.data() + (k + 1) * MsgHdrSize;
    EXPECT_EQ(GetI16(h), k + 2) << "numbered in turn";
    EXPECT_EQ(h[26], boards[k]);
    EXPECT_EQ(idx[(k + 1) * MsgIdxSize + 2], boards[k]);
    std::string body;
    std::vector<std::string> lines = ControlLinesOf(Text(hdr, txt, k + 1), &body);
    ASSERT_EQ(lines.size(), 1u);
    serials.insert(lines[0]);
    bool echo = boards[k] == 3;
    EXPECT_EQ(body.find("--- Bexora") != std::string::npos, echo) << "board " << int(boards[k]);
  }
  EXPECT_EQ(serials.size(), 3u) << "a MSGID each";
  EXPECT_EQ(Hex(b.File("echomail.bbs")), "00 00 02 00") << "the echomail message at position 2";
  EXPECT_EQ(Hex(b.File("netmail.bbs")), "03 00");
  Bytes info = b.File("msginfo.bbs");
  EXPECT_EQ(GetI16(info.data() + 2), 4) << "highest";
  EXPECT_EQ(GetI16(info.data() + 4), 4) << "active";
  Bytes logged = ReadBytes(log);
  std::vector<std::string> lines = Lines(std::string(logged.begin(), logged.end()));
  ASSERT_EQ(lines.size(), 3u) << "a line a message";
  EXPECT_NE(lines[1].find("\tboard=3\tkind=echomail\tnumber=3\t"), std::string::npos) << lines[1];
  EXPECT_EQ(RunProgram(INSPECT_BIN, {"--check", b.Dir.Path}).Output, "consistent\n");

  for (const char *list : {"1,1", "1,,3", "1,300", "1,3,", ",1", "1,2,3,1,2,3,1,2,3,1,2"}) {
    Board bad;
    bad.Make();
    EXPECT_TRUE(
        RefusedAsIs(bad, {"All", "Hi", list, "msg.txt"}, "Error: Invalid message board\n", 1))
        << list;
    RunResult why = bad.Post({"All", "Hi", list, "msg.txt"});
    EXPECT_TRUE(SaysWhy(why, "board list \"" + std::string(list) + "\"")) << list;
  }
  Board missing;
  missing.Make();
  EXPECT_TRUE(
      RefusedAsIs(missing, {"All", "Hi", "1,7", "msg.txt"}, "Error: Invalid message board\n", 1))
      << "board 7 has no record: nothing is posted to board 1 either";
}

// A dry run makes every check and writes nothing: no journal, no serial,
// no log line, no lock file, no base file; its summary says what the post
// would store; a refusal prints the post's own lines.
TEST(Ftn, ADryRunWritesNothingAndSaysWhatWouldBeStored) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make();
  std::string log = b.Dir / "dropnote.log";
  Snapshot before = TakeSnapshot(b.Dir.Path);
  RunResult r = b.Post({"--dry-run", std::string(40, 'T'), "Hello", "3", "msg.txt"},
                       {"DROPNOTE_KLUDGES=chrs", "DROPNOTE_LOG=" + log});
  EXPECT_EQ(r.Code, 0) << r.Output << r.Errors;
  std::vector<std::string> lines = Lines(r.Output);
  std::vector<std::string> expect = {
      "Board: 3 (echomail)", "Number: 1",
      "From: Sysop",         "To: " + std::string(35, 'T') + " (cut from 40 characters)",
      "Subject: Hello",      "Stored bytes: 82",
      "Text blocks: 1",      "Control line: ^ACHRS: CP437 2",
      "Exit code: 0"};
  EXPECT_EQ(lines, expect);
  EXPECT_TRUE(TakeSnapshot(b.Dir.Path) == before) << "nothing written";
  EXPECT_FALSE(FileExists(b.Dir / "dropnote.jnl"));
  EXPECT_FALSE(FileExists(b.Dir / "dropnote.mid"));
  EXPECT_FALSE(FileExists(log));
  // The same post, made: what the summary said.
  r = b.Post({std::string(40, 'T'), "Hello", "3", "msg.txt"}, {"DROPNOTE_KLUDGES=chrs"});
  ASSERT_EQ(r.Code, 0);
  EXPECT_EQ(LastText(b).size(), 82u) << "as the summary said";
  // A refusal: the post's own lines.
  r = b.Post({"--dry-run", "All", "Hi", "9", "msg.txt"});
  EXPECT_EQ(r.Output, "Error: Invalid message board\n");
  EXPECT_EQ(r.Code, 1);
}

// 1,000 posts at once from posters of their own, and then posts with the
// clock set back a day: every MSGID of the base is its own.
TEST(Ftn, EveryMsgidOfABaseIsItsOwnEvenWithTheClockSetBack) {
  Board b;
  b.Config.UseLocking = 1;
  b.Make();
  std::vector<std::string> env = {"RA=" + b.Dir.Path, "DROPNOTE_KLUDGES=msgid",
                                  "DROPNOTE_SYNC=off"};
  const int posters = 1000, atOnce = 50;
  for (int started = 0; started < posters; started += atOnce) {
    std::vector<pid_t> pids;
    for (int i = 0; i < atOnce; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        RunResult r = RunDropnote({"All", "Hi", "1", "msg.txt"}, env, b.Dir.Path);
        _exit(r.Code);
      }
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  // A day back: faketime is no package here, so the serial file is made to
  // run a day ahead of the clock, as it stands after the clock went back.
  Bytes serial = b.File("dropnote.mid");
  ASSERT_EQ(serial.size(), 10u);
  uint32_t last = static_cast<uint32_t>(
      std::stoul(std::string(serial.begin(), serial.begin() + 8), nullptr, 16));
  char ahead[16];
  snprintf(ahead, sizeof ahead, "%08x\r\n", last + 86400);
  WriteBytes(b.Dir / "dropnote.mid", Bytes(ahead, ahead + 10));
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(RunDropnote({"All", "Hi", "1", "msg.txt"}, env, b.Dir.Path).Code, 0);
  Bytes hdr = b.File("msghdr.bbs"), txt = b.File("msgtxt.bbs");
  ASSERT_EQ(hdr.size(), (posters + 5) * MsgHdrSize);
  std::set<std::string> ids;
  for (size_t p = 0; p < hdr.size() / MsgHdrSize; ++p) {
    std::vector<std::string> lines = ControlLinesOf(Text(hdr, txt, p));
    ASSERT_EQ(lines.size(), 1u);
    ids.insert(lines[0]);
    if (p >= posters) {
      uint32_t s = static_cast<uint32_t>(std::stoul(lines[0].substr(15), nullptr, 16));
      EXPECT_GT(s, last + 86400) << "on from the serial file, not the clock";
    }
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(posters + 5));
}

} // namespace
