// The program's entry and main sequence: the usage and help texts, the
// command line's four words taken as the post's values, the settings of
// the environment checked, the lock around the post, and the run's outcome
// told (console line, standard error, log).
#include "frontend/frontend.h"

#include <cstdio>
#include <cstring>

#include "lock/lock.h"
#include "posting/posting.h"

namespace {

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

int64_t BoardNumberValue(const PString *text) {
  size_t i = 0;
  bool negative = false;
  if (i < text->Len && (text->Ch[i] == '+' || text->Ch[i] == '-')) negative = text->Ch[i++] == '-';
  uint64_t value;
  if (i < text->Len && text->Ch[i] == '$') {
    if (!ReadDigits(text, i + 1, 16, 0xFFFFFFFFull, &value)) return 0;
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  }
  if (!ReadDigits(text, i, 10, negative ? 2147483648ull : 2147483647ull, &value)) return 0;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

void UnderscoresToSpaces(PString *s, bool hostCodePage) {
  for (size_t i = 0; i < s->Len; ++i) {
    if (hostCodePage && HostLeadByte(static_cast<uint8_t>(s->Ch[i]))) {
      ++i; // the second byte of the character is no underscore
      continue;
    }
    if (s->Ch[i] == '_') s->Ch[i] = ' ';
  }
}

bool SyncSetting(const char *value, bool *sync) {
  *sync = true;
  if (!value || !*value || strcmp(value, "full") == 0) return true;
  *sync = false;
  return strcmp(value, "off") == 0;
}

void WriteUsage() {
  for (const char *line : UsageLines)
    HostWriteText(line);
}

void WriteHelp() {
  for (size_t i = 3; i < sizeof UsageLines / sizeof UsageLines[0]; ++i)
    HostWriteText(UsageLines[i]);
  // Not static: the pointer to the manual is the host's answer at run
  // time, and a static would need the C++ run-time's guard.
  const char *const Help[] = {
      "Posts the message file into the board's message base, to <Username>, from the",
      "sysop name of CONFIG.RA. Nothing is printed when the post succeeds.",
      "",
      "Environment:",
      "  RA                 the board directory (CONFIG.RA, MESSAGES.RA)",
      "  DROPNOTE_DRIVE_X   the directory that stands for DOS drive X:",
      "  DROPNOTE_CODEPAGE  the board's code page for UTF-8 texts: 437 (the default),",
      "                     737 775 850 852 855 857 858 860 861 862 863 865 866 869, or raw",
      "  DROPNOTE_SYNC      full (the default): a post is on disk once it is reported;",
      "                     off: no syncs (faster; a power cut may lose a post)",
      "  DROPNOTE_KLUDGES   control lines at the text's start: a comma list of msgid,",
      "                     tzutc and chrs, or all (default: none)",
      "  DROPNOTE_DEST      netmail to another node: zone:net/node[.point] (netmail",
      "                     boards only; default: the system's own address)",
      "  DROPNOTE_FROM      the sender, instead of the sysop name of CONFIG.RA",
      "  DROPNOTE_PRIVATE   0: local and echomail posts without the private bit",
      "                     (default 1)",
      "  DROPNOTE_LOG       a file that gets one line for every message stored, or",
      "                     for every run that stores none",
      "",
      "<Message Board no.> may be a comma list (1,3,7): one message each, all",
      "stored or none. --dry-run before the four words makes every check and",
      "shows what would be stored, writing nothing. The message file - is",
      "standard input. <Username> is cut to 35 characters, <Subject> to 72.",
      "",
      "Exit status: 0 stored, 1 refused or failed, 2 and up a run-time error.",
      HostManualPointer(false),
  };
  for (const char *line : Help)
    HostWriteText(line);
}

namespace {

// A stored text: the word in the board's code page where it is UTF-8, cut
// to max characters of the code page. False when the host has no converter.
bool TakeText(TextTables *texts, const Word *w, int codePage, size_t max, PString *out) {
  size_t stored;
  if (!ConvertText(texts, codePage, reinterpret_cast<const uint8_t *>(w->Ch), w->Len,
                   reinterpret_cast<uint8_t *>(out->Ch), max, &stored))
    return false;
  out->Len = static_cast<uint8_t>(stored);
  return true;
}

// The four words as the post's values: the user name cut to 40 and the
// subject to 80, each on its own in the board's code page (underscores,
// which the conversion keeps, are spaces after the cut as before it); the
// board number converted; the message file's name kept whole, since one
// cut short could name another file.
bool TakeArguments(const CommandLine *args, int codePage, PostRequest *post) {
  const Word *w = args->Words;
  if (!TakeText(&post->Texts, &w[0], codePage, 40, &post->UserName)) return false;
  if (!TakeText(&post->Texts, &w[1], codePage, 80, &post->Subject)) return false;
  // Texts left in the host's own code page may hold characters of two bytes.
  bool hostCodePage = codePage == HostRawText;
  UnderscoresToSpaces(&post->Subject, hostCodePage);
  UnderscoresToSpaces(&post->UserName, hostCodePage);
  PString &board = post->BoardText;
  PStrSet(&board, 255, w[2].Ch, w[2].Len);
  // The number names a board only as written: one outside 1 to 200 (261,
  // 65537 or -251, whose low bits would name board 5) is no board and is
  // refused, never posted where its cut value points. A board word longer
  // than 255 characters is no number of any board. A comma makes it a
  // list of boards, each read so.
  if (w[2].Len <= 255 && memchr(w[2].Ch, ',', w[2].Len)) {
    bool listed = TakeBoardList(&board, post);
    post->Board = listed ? post->Boards[0] : 0;
    if (!listed) {
      post->BoardCount = 1;
      post->Boards[0] = 0;
    }
  } else {
    int64_t value = w[2].Len > 255 ? 0 : BoardNumberValue(&board);
    post->Board = value >= 1 && value <= MaxBoards ? static_cast<int16_t>(value) : 0;
    post->BoardCount = 1;
    post->Boards[0] = post->Board;
  }
  PathSet(&post->FileName, w[3].Ch, w[3].Len);
  return true;
}

// The "Error: " line of a failure, and its exit code.
int TellError(RunRecord *run, const char *text) {
  char line[256] = "Error: ";
  size_t n = strlen(text);
  if (n > sizeof line - 8) n = sizeof line - 8;
  memcpy(line + 7, text, n);
  HostWriteLine(line, 7 + n);
  run->Failed = true;
  return 1;
}

// A step of the post that did not go through: its line and exit code, or
// its stop; and why.
int Told(RunRecord *run, const PostRequest *post, const PostResult &r) {
  TellWhyNot(run, post, r);
  if (PostStopped(r)) {
    run->Failed = true;
    run->Stop = r.Failure;
    return ResultOutcome(r.Failure);
  }
  return TellError(run, r.Error);
}

} // namespace

namespace {

// The post of the four words: what is read outside the message base (the
// message file, MESSAGES.RA and CONFIG.RA) is read before the lock is
// taken, so the lock covers only the message base's own open, writes and
// close. Returns the exit code, or a stop.
int PostMessage(const CommandLine *args, const ConfigRecord *frontConfig, PostRequest *post,
                RunRecord *run) {
  if (!TakeArguments(args, post->CodePage, post)) {
    TellNoConverter(run, post->CodePage);
    return TellError(run, NoConverter);
  }
  run->BoardKnown = true;
  PostResult prepared = PrepareMessage(post);
  if (!PostWentThrough(prepared)) return Told(run, post, prepared);
  SetMessageBaseDirectory(&post->Dirs, frontConfig);
  PathName lockName;
  LockFileName(&post->Dirs.Messages, &lockName);
  bool locking = frontConfig->Bytes[CfgUseLocking] != 0;
  bool dry = post->Options.DryRun;
  if (locking) {
    // A dry run reads the base under the reader's shared lock.
    Result r = dry ? LockMessageBaseForReading(&post->Lock, &lockName)
                   : LockMessageBase(&post->Lock, &lockName);
    if (r) TellLockWhy(run, &lockName, r);
    if (ResultIsStop(r)) {
      run->Failed = true;
      run->Stop = r;
      return ResultOutcome(r);
    }
    if (r) {
      HostWriteText("Could not lock MessageBase");
      run->Failed = true;
      return 1;
    }
  }
  PostResult delivered = dry ? LookAtDelivery(post) : DeliverMessage(post);
  if (!PostWentThrough(delivered)) return Told(run, post, delivered);
  if (dry) WriteDryRunSummary(post, args);
  run->Stored = !dry;
  if (!locking) return 0;
  if (Result r = UnlockMessageBase(&post->Lock)) {
    HostWriteText("Could not unlock MessageBase");
    TellUnlockWhy(run, r);
    run->Failed = true;
  }
  return 0;
}

// The usage check and the settings of the environment, then the post;
// the exit code, or a stop.
int RunPost(int argc, char **argv, PostRequest *post, RunRecord *run) {
  SetBoardDirectory(&post->Dirs, HostGetEnv("RA"));
  ConfigRecord frontConfig;
  // A failure only leaves the record zero: no lock.
  ReadConfig(&post->Dirs.Board, &frontConfig);
  // The host's conversion of a command tail follows DROPNOTE_CODEPAGE; a
  // value that names no code page is refused once the words are counted.
  int codePage;
  bool knownCodePage = TextCodePage(&codePage);
  if (!knownCodePage) codePage = HostRawText;
  // Where the host hands over the command line as DOS does, as one tail, it
  // is the one word that is split; elsewhere the words come as the host
  // split them, and they are split again.
  static char name[] = "dropnote";
  char *tailWords[] = {name, nullptr, nullptr};
  if (const char *tail = HostCommandTail(codePage)) {
    tailWords[1] = const_cast<char *>(tail);
    argc = 2;
    argv = tailWords;
  }
  CommandLine args;
  SplitCommandLine(argc, argv, &args);
  if (args.Count == 1 && IsHelpWord(&args.Words[0])) {
    WriteHelp();
    return 0;
  }
  if (args.Count == 1 && IsVersionWord(&args.Words[0])) {
    HostWriteText("dropnote " DROPNOTE_VERSION);
    return 0;
  }
  // --dry-run before the four words: every check, nothing written.
  const Word dry = {"--dry-run", 9};
  bool dryRun = args.Count == 5 && args.Words[0].Len == dry.Len &&
                memcmp(args.Words[0].Ch, dry.Ch, dry.Len) == 0;
  if (dryRun) {
    for (int i = 0; i < 4; ++i)
      args.Words[i] = args.Words[i + 1];
    args.Count = 4;
  }
  if (args.Count != 4) {
    WriteUsage();
    run->Refused = true;
    return 1;
  }
  if (!knownCodePage) {
    snprintf(run->Why, sizeof run->Why,
             "DROPNOTE_CODEPAGE=%s names no code page known here: 437 (the default), 737, 775, "
             "850, 852, 855, 857, 858, 860, 861, 862, 863, 865, 866, 869 or raw",
             HostGetEnv("DROPNOTE_CODEPAGE"));
    run->Refused = true;
    return TellError(run, "DROPNOTE_CODEPAGE names no code page known here");
  }
  if (!SyncSetting(HostGetEnv("DROPNOTE_SYNC"), &post->Sync)) {
    snprintf(run->Why, sizeof run->Why,
             "DROPNOTE_SYNC=%s names no setting known here: full (the default) or off",
             HostGetEnv("DROPNOTE_SYNC"));
    run->Refused = true;
    return TellError(run, "DROPNOTE_SYNC names no sync setting known here (full or off)");
  }
  if (const char *error = TakeOptions(&post->Options, &post->Texts, codePage, run)) {
    run->Refused = true;
    return TellError(run, error);
  }
  post->Options.DryRun = dryRun;
  post->CodePage = codePage;
  return PostMessage(&args, &frontConfig, post, run);
}

} // namespace

namespace {

// The post's values: large, so not on the stack; made anew by each run. At
// namespace scope, so that it is made at the program's start and needs no
// guard of the C++ run-time (which would bring its terminate handler and
// demangler into the program: 120 KB and about 20 page faults a post).
PostRequest ThePost;

} // namespace

// One run's values are its own: the front end's copy of CONFIG.RA, the
// words, the post handed down to the driver, and the record of the run.
// Every failure line on the console is told on standard error too, with
// its cause; the log, where asked for, gets its line once the lock is
// given back.
int DropnoteMain(int argc, char **argv) {
  HostStartup();
  PostRequest &post = ThePost;
  ResetMessageBase(&post.Base);
  HostInitFile(&post.Lock);
  post.Board = 0;
  post.BoardRecords = 0;
  post.Kind = KindLocal;
  post.Number = 0;
  post.BoardCount = 0;
  post.ListFault = 0;
  post.Options = PostOptions{};
  InitTextTables(&post.Texts);
  RunRecord run = {};
  InitTextImage(&post.Body);
  for (TextImage &t : post.Composed)
    InitTextImage(&t);
  int outcome = RunPost(argc, argv, &post, &run);
  if (IsStop(outcome)) TellStopWhy(&run, run.Stop);
  if (run.Failed) WriteWhy(&run);
  AppendRunLog(&run, &post, IsStop(outcome) ? StopCodeOf(outcome) : outcome);
  FreeTextImage(&post.Body);
  for (TextImage &t : post.Composed)
    FreeTextImage(&t);
  return outcome;
}
