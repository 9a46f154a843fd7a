// The front end: start-up order, command line, usage text and the optional
// lock around the post.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "posting/posting.h"
#include "text/pstring.h"
#include "text/words.h"

// The board word's value as written: an optional sign, then decimal digits
// or "$" and hexadecimal ones; 0 for any other text, for a decimal value
// outside the signed 32-bit range and for a hexadecimal one wider than 32
// bits.
int64_t BoardNumberValue(const PString *text);
// Every "_" a space. With hostCodePage the text is in the host's own code
// page, walked by whole characters: the second byte of a double-byte
// character is left alone.
void UnderscoresToSpaces(PString *s, bool hostCodePage);
void WriteUsage();
// --help (and /? on Windows): the command line, the environment it reads
// and where the manual is.
void WriteHelp();
// DROPNOTE_SYNC: unset, empty or "full" syncs every change of a post before
// it is reported stored; "off" syncs nothing. False for any other value.
bool SyncSetting(const char *value, bool *sync);

// The run's options from the environment (DROPNOTE_KLUDGES, DROPNOTE_DEST,
// DROPNOTE_FROM, DROPNOTE_PRIVATE): null when every value is valid, else
// the text of the "Error: " line, the cause in run->Why.
struct RunRecord;
const char *TakeOptions(PostOptions *o, TextTables *texts, int codePage, RunRecord *run);
// zone:net/node or zone:net/node.point, each 0 to 32767, the zone 1 and up.
bool TakeAddress(const char *text, NodeAddress *a);
// The board word as a comma list of boards, each as a single board word is
// read; false for an element that is no board of 1 to 200, an empty one, a
// board named twice or more than MaxRunMessages (post->ListFault says which,
// at post->ListAt).
bool TakeBoardList(const PString *word, PostRequest *post);

// What a dry run would store, on standard output.
void WriteDryRunSummary(const PostRequest *post, const CommandLine *args);

// What a run did, for the line on standard error that says why it failed
// and for the line of the log.
struct RunRecord {
  char Why[1200];  // the cause of the failure, as standard error says it; empty: none
  bool Failed;     // a failure line was written to the console
  bool Refused;    // a rule refused the post (the host did not fail it)
  bool Stored;     // the message is stored
  bool BoardKnown; // the post's board, its kind and its words are taken
  Result Stop;     // the run-time stop the run ends with, and what failed
};
// The cause of a failed step of the post, of a lock not taken, of a failed
// unlock, of a run-time stop (where nothing more particular was said).
void TellWhyNot(RunRecord *run, const PostRequest *post, const PostResult &r);
void TellLockWhy(RunRecord *run, const PathName *lockName, const Result &r);
void TellUnlockWhy(RunRecord *run, const Result &r);
// What failed, as the result carries it, alone.
void TellFailure(RunRecord *run, const Result &r);
void TellStopWhy(RunRecord *run, const Result &stop);
// The host has no converter for the code page of the stored texts.
void TellNoConverter(RunRecord *run, int codePage);
// "dropnote: " and the cause, one line on standard error.
void WriteWhy(const RunRecord *run);
// With DROPNOTE_LOG set: one line for the run appended to that file, whose
// failure is told on standard error and changes nothing else.
void AppendRunLog(const RunRecord *run, const PostRequest *post, int exitCode);

// The whole program: start-up, then the main sequence, with every console
// line but a run-time stop's. Returns how the run ends: its exit code, or a
// run-time stop (HostIsStop), for the entry to end it with (HostExit).
int DropnoteMain(int argc, char **argv);
