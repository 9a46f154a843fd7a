// The line on standard error that says why a run failed, and the line of
// the run's log: what failed (the file as the host names it), the cause
// (the host's error text, or the rule that refused), and what to do where
// the sysop can act.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"
#include "lock/lock.h"
#include "report/report.h"

namespace {

// Replaces whatever cause was there. A text longer than Why is cut to fit and still ends in a NUL.
void SetCause(RunRecord *run, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(run->Why, sizeof run->Why, format, args);
  va_end(args);
}

void AddCause(RunRecord *run, const char *format, ...) {
  // Appends at the terminator, so Why must already hold a terminated string. A full Why leaves
  // room for the NUL alone, and the addition is dropped.
  size_t n = strlen(run->Why);
  va_list args;
  va_start(args, format);
  vsnprintf(run->Why + n, sizeof run->Why - n, format, args);
  va_end(args);
}

// What failed in the host, as the result carries it: "FILE: OPERATION:
// CAUSE".
void PutFailure(RunRecord *run, const Result &r) {
  DescribeFailure(r, run->Why, sizeof run->Why);
}

// Joins the name to the directory and gives the path as the host spells it, so that the message
// names the file the sysop will find on disk.
void PathOf(const PathName *dir, const char *name, char *out, size_t n) {
  PathName path;
  PathJoin(dir, name, &path);
  HostNameOf(path.Ch, out, n);
}

// Where RA is unset the board directory is the root, and the first file
// read there fails: the cause then says what RA must name.
void AddBoardDirNote(RunRecord *run) {
  const char *ra = HostGetEnv("RA");
  if (ra && *ra) return;
  AddCause(run, " (RA is not set: it must name the board directory, the one that holds CONFIG.RA "
                "and MESSAGES.RA, e.g. RA=/srv/bbs)");
}

// The causes are tried from the most particular: a valid board without a record, then a fault in a
// list, then a single word that is no board.
void BoardWhy(RunRecord *run, const PostRequest *post, bool noRecord) {
  const PString &w = post->BoardText;
  if (noRecord) {
    char boards[HostPathBytes];
    PathOf(&post->Dirs.Board, "MESSAGES.RA", boards, sizeof boards);
    SetCause(run,
             "board %d has no record in %s (it holds %u): add the board, or post to one it holds",
             post->Board & 0xFF, boards, post->BoardRecords);
    return;
  }
  if (post->ListFault != 0) {
    // ListMalformed has no test of its own: it is what remains after the other two faults.
    const char *why = post->ListFault == ListTwice     ? "names a board that an earlier one names"
                      : post->ListFault == ListTooLong ? "is past the 10 boards one run posts to"
                                                       : "is no board of 1 to 200";
    SetCause(run, "board list \"%.*s\": its element %d %s", static_cast<int>(w.Len), w.Ch,
             post->ListAt, why);
    return;
  }
  // BoardNumberValue gives 0 both for text that is no number and for a written zero, so the word
  // "0" is told apart by its text. "abc" is then called no number, while "0" and "300" are called
  // outside the range.
  if (BoardNumberValue(&w) == 0 && !(w.Len == 1 && w.Ch[0] == '0'))
    SetCause(run, "board \"%.*s\" is no number of a board: decimal, or $ and hexadecimal, 1 to 200",
             static_cast<int>(w.Len), w.Ch);
  else
    SetCause(run, "board %.*s is outside 1 to 200", static_cast<int>(w.Len), w.Ch);
}

// Fills in the cause for a failed write step and prints nothing; the overload with one parameter,
// at the end of the file, writes the line. Codes with a rule behind them get their own text with
// the counts from post->Base, and the rest go to the host's description.
void WriteWhy(RunRecord *run, const PostRequest *post, const Result &code) {
  char dir[HostPathBytes];
  HostNameOf(post->Dirs.Messages.Ch, dir, sizeof dir);
  const MessageBaseState &base = post->Base;
  switch (ResultFacts(code).Code) {
  case ResultTornBase:
    SetCause(run,
             "%s: the base is torn: msgidx.bbs holds %llu records, msghdr.bbs %llu, msgtoidx.bbs "
             "%llu: run dropnote-inspect --repair",
             dir, static_cast<unsigned long long>(base.Records[0]),
             static_cast<unsigned long long>(base.Records[1]),
             static_cast<unsigned long long>(base.Records[2]));
    return;
  case ResultTextFileFull:
    // The file name follows dir with no separator added, so the directory must bring its own at
    // the end.
    SetCause(run,
             "%smsgtxt.bbs holds %llu text blocks; a new text must start by block 65535: pack the "
             "base with the board's own tools",
             dir, static_cast<unsigned long long>(base.TextRecords));
    return;
  case ResultNumbersExhausted:
    SetCause(run,
             "%smsginfo.bbs: the highest message number is 32767 already: renumber the base with "
             "the board's own tools",
             dir);
    return;
  case ResultIndexFull:
    SetCause(run,
             "%smsgidx.bbs holds 32767 entries, the most a base can: pack the base with the "
             "board's own tools",
             dir);
    return;
  case ResultBodyTooLong:
    // Two ways to be too long: when BodyTooLong is set, the cause gives the byte limit that was
    // passed; otherwise the body can be counted, and its number of text blocks is given.
    if (post->BodyTooLong)
      SetCause(run, "%s: the text goes on past 33,422,344 bytes, more than any message can hold",
               post->FileName.Ch);
    else
      SetCause(run,
               "%s: the text is longer than a message can hold (%llu text blocks; 32,767 at most)",
               post->FileName.Ch, static_cast<unsigned long long>(TextRecordCount(&post->Body)));
    return;
  case ResultNotFound: {
    // The numbers as msginfo.bbs holds them, not as the post has raised
    // them in memory.
    MsgInfoRecord held;
    DecodeMsgInfo(base.InfoImage, &held);
    SetCause(run,
             "%smsginfo.bbs: its numbers (lowest %d, highest %d) do not fit the index, so the new "
             "message could not be found again: run dropnote-inspect --repair",
             dir, held.LowestMsgNum, held.HighestMsgNum);
    return;
  }
  case ResultBadBoard:
    SetCause(run, "board %d is outside 1 to 200", post->Board & 0xFF);
    return;
  case ResultTextShort:
    SetCause(run,
             "%smsgtxt.bbs holds %llu text blocks, and the last message's text ends at block "
             "%llu: the file was cut short; run dropnote-inspect --repair",
             dir, static_cast<unsigned long long>(base.TextRecords),
             static_cast<unsigned long long>(base.LastTextEnd));
    return;
  default:
    PutFailure(run, code);
    // Reached only for codes without a case above, which return before it. The note tells the
    // sysop whether to post again, repair, or look first; any other Undo value adds nothing.
    switch (base.Undo) {
    case UndoTakenBack:
      AddCause(run, " (the post was taken back: not stored)");
      break;
    case UndoLeftInJournal:
      AddCause(run, " (the post could not be taken back whole: run dropnote-inspect --repair)");
      break;
    case UndoNotKnown:
      AddCause(run, " (the disk failed: whether the post is stored is not known; "
                    "dropnote-inspect shows it)");
      break;
    }
  }
}

// Explains why a journal found before the post stops it. The order of the tests matters where one
// result code covers two situations.
void JournalWhy(RunRecord *run, const PostRequest *post, const Result &code) {
  char journal[HostPathBytes];
  PathOf(&post->Dirs.Messages, JournalName, journal, sizeof journal);
  const JournalCheck &j = post->Journal;
  if (ResultIs(code, ResultRepairStopped)) {
    char repair[HostPathBytes];
    PathOf(&post->Dirs.Messages, BaseFiles[FileRepairJournal].Name, repair, sizeof repair);
    SetCause(run,
             "%s: a repair was stopped part-way and the base may stand half repaired: run "
             "dropnote-inspect --repair, which finishes it",
             repair);
    return;
  }
  if (ResultIs(code, ResultJournalForeign)) {
    // When the check itself hit a host failure, that failure leads and the explanation follows in
    // brackets, closed below: "FAILURE (NAME is no journal ...)". Otherwise the journal's path
    // leads: "PATH: NAME is no journal ...".
    if (j.Failure) {
      PutFailure(run, j.Failure);
      AddCause(run, " (");
    } else {
      SetCause(run, "%s: ", journal);
    }
    AddCause(run,
             "%s is no journal this post can use: %s; it is never rolled back, and posts are "
             "refused until dropnote-inspect --repair has moved it aside",
             JournalName, j.Why);
    if (j.Failure) AddCause(run, ")");
    return;
  }
  // Must come before the general mismatch: the text there compares the file's size with the sizes
  // the post left, which says nothing about a file that is gone.
  if (ResultIs(code, ResultJournalMismatch) && j.Missing) {
    SetCause(run,
             "%s holds a post a crash stopped, and %s is gone since (a tosser's scan deletes it), "
             "so it is not rolled back: run dropnote-inspect --repair",
             journal, j.File);
    return;
  }
  if (ResultIs(code, ResultJournalMismatch)) {
    SetCause(run,
             "%s holds a post a crash stopped, and %s has been written since by another program "
             "(%llu bytes, the post left it at %llu to %llu), so it is not rolled back: run "
             "dropnote-inspect --repair",
             journal, j.File, static_cast<unsigned long long>(j.Bytes),
             static_cast<unsigned long long>(j.Before), static_cast<unsigned long long>(j.After));
    return;
  }
  // Any other code is a failure met while rolling back, so the host's cause is kept and the
  // journal named beside it.
  PutFailure(run, code);
  AddCause(run, " (rolling back the post a crash stopped; the journal %s is left for the repair)",
           journal);
}

} // namespace

// Turns the step that failed and its result into run->Why. A step may have a text for the codes it
// knows and falls back on the host's description for the others.
void TellWhyNot(RunRecord *run, const PostRequest *post, const PostResult &r) {
  // These three steps are refusals by their nature, whatever result they carry; for the others the
  // result decides. The log writes "refused" or "failed" by this flag, so a new step that is a
  // rule must be added here.
  run->Refused = ResultIsRefusal(r.Failure) || r.Step == StepBoard || r.Step == StepNoRecord ||
                 r.Step == StepDest;
  switch (r.Step) {
  case StepBoard:
    BoardWhy(run, post, false);
    return;
  case StepNoRecord:
    BoardWhy(run, post, true);
    return;
  case StepDest: {
    static const char *const Kinds[3] = {"netmail", "echomail", "local"};
    // The variable is read again to quote the address as the sysop wrote it; the options hold it
    // only as numbers.
    SetCause(run,
             "DROPNOTE_DEST=%s names a node to send netmail to, but board %d is %s, not "
             "netmail: unset it, or post to a netmail board",
             HostGetEnv("DROPNOTE_DEST"), post->Board & 0xFF, Kinds[post->Kind]);
    return;
  }
  case StepMessageFile:
    if (ResultIs(r.Failure, ResultNoConverter)) {
      TellNoConverter(run, post->CodePage);
      return;
    }
    PutFailure(run, r.Failure);
    return;
  case StepConfig:
    // A short read means that the file was found, so the note about RA is left off; it is added to
    // the other failures below, where the wrong directory may be the cause.
    if (ResultIs(r.Failure, DosShortRead)) {
      char config[HostPathBytes];
      PathOf(&post->Dirs.Board, "CONFIG.RA", config, sizeof config);
      SetCause(run, "%s: shorter than a configuration (%u bytes)", config, ConfigSize);
      return;
    }
    PutFailure(run, r.Failure);
    AddBoardDirNote(run);
    return;
  case StepBoardTable:
    // As with CONFIG.RA, a file that could be read but ends early gets its own text, without the
    // note about RA.
    if (ResultStopCode(r.Failure) == DosShortRead) {
      char boards[HostPathBytes];
      PathOf(&post->Dirs.Board, "MESSAGES.RA", boards, sizeof boards);
      SetCause(run, "%s: ends part-way through a board record (records are %u bytes)", boards,
               BoardRecordSize);
      return;
    }
    PutFailure(run, r.Failure);
    AddBoardDirNote(run);
    return;
  case StepJournal:
    JournalWhy(run, post, r.Failure);
    return;
  case StepSpellings:
    if (ResultIs(r.Failure, ResultTwoSpellings)) {
      char dir[HostPathBytes];
      HostNameOf(post->Dirs.Messages.Ch, dir, sizeof dir);
      // Names, sizes and times of both files are given so that the sysop can tell which one is in
      // use before removing the other.
      const HostTwins &t = post->Twins;
      SetCause(run,
               "%s holds %s (%llu bytes, %s) and %s (%llu bytes, %s): two files of one name, "
               "of which the posts would write one and a reader of the base may read the other; "
               "keep the one the board system uses and remove the other",
               dir, t.First, static_cast<unsigned long long>(t.FirstBytes), t.FirstTime, t.Second,
               static_cast<unsigned long long>(t.SecondBytes), t.SecondTime);
      return;
    }
    PutFailure(run, r.Failure);
    return;
  case StepOpenBase:
    // This code has another text in the write step: there the index holds exactly 32767 entries
    // and has no room for one more, here it already holds more than that.
    if (ResultIs(r.Failure, ResultIndexFull)) {
      char dir[HostPathBytes];
      HostNameOf(post->Dirs.Messages.Ch, dir, sizeof dir);
      SetCause(run, "%smsgidx.bbs holds more than the 32767 records a base can hold", dir);
      return;
    }
    PutFailure(run, r.Failure);
    // The directory comes from the configuration, so a missing one points to the setting. Other
    // failures to open get no such hint.
    if (ResultIs(r.Failure, DosPathNotFound))
      AddCause(run, " (MsgBaseDir in CONFIG.RA names the message base directory)");
    return;
  case StepWrite:
    WriteWhy(run, post, r.Failure);
    return;
  case StepClose:
    PutFailure(run, r.Failure);
    // The failure came after the message was written; without this note the sysop might post it a
    // second time.
    AddCause(run, " (the message is stored)");
    return;
  default:
    PutFailure(run, r.Failure);
  }
}

// Only a lock held by another program counts as a refusal. A missing file or directory and the
// host's own errors leave Refused as it was, so the log can call them failures.
void TellLockWhy(RunRecord *run, const PathName *lockName, const Result &r) {
  char lock[HostPathBytes];
  HostNameOf(lockName->Ch, lock, sizeof lock);
  FailureFacts facts = ResultFacts(r);
  switch (facts.Code) {
  case DosLockViolation:
    run->Refused = true;
    // The longest wait, pauses times milliseconds for each, cut to whole seconds.
    SetCause(run, "%s: the lock is held by another program (waited %u s)", lock,
             MaxLockPauses * LockPauseMs / 1000);
    return;
  case DosFileNotFound:
    SetCause(run, "%s: the lock file is missing (create it, or turn UseLocking off in CONFIG.RA)",
             lock);
    return;
  case DosPathNotFound:
    SetCause(run, "%s: the message base directory is missing (MsgBaseDir in CONFIG.RA)", lock);
    return;
  default:
    PutFailure(run, r);
    // The hint is for a failed lock operation alone; failing to open the lock file, for example,
    // says nothing about whether the file system can lock.
    if (facts.Op == HostOpLock)
      AddCause(run, " (a file system that cannot lock needs UseLocking off in CONFIG.RA)");
  }
}

// Shared by the options, where the sender's name is converted, and by the message file step, so
// both report the same cause.
void TellNoConverter(RunRecord *run, int codePage) {
  SetCause(run, "the host has no converter for code page %d (DROPNOTE_CODEPAGE)", codePage);
}

// Gives other files access to PutFailure, which is local to this one. The log uses it on a record
// of its own, so that a log failure does not overwrite the run's cause.
void TellFailure(RunRecord *run, const Result &r) {
  PutFailure(run, r);
}

void TellUnlockWhy(RunRecord *run, const Result &r) {
  PutFailure(run, r);
  AddCause(run, " (the message is stored; the lock lapses as the program ends)");
}

void TellStopWhy(RunRecord *run, const Result &stop) {
  // The first cause told wins: a stop often follows a failure already described in more detail,
  // and its general text must not replace that.
  if (run->Why[0]) return;
  // These two stops are recognised by where they happened, not by their code, and get a fixed text
  // in place of the host's description.
  uint32_t at = ResultStopLocation(stop);
  if (at == StopRegionTableFull || at == StopExitTableFull) {
    SetCause(run, "the host layer's own table is full");
    return;
  }
  PutFailure(run, stop);
}

void WriteWhy(const RunRecord *run) {
  // The prefix takes 10 bytes, so the 16 extra hold it and the NUL: a full cause of 1199
  // characters needs 1210 of the 1216 bytes and is not cut.
  char line[sizeof run->Why + 16];
  snprintf(line, sizeof line, "dropnote: %s", run->Why);
  HostWriteError(line);
}
