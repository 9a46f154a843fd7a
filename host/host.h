// The host layer: the only code of DROPNOTE that calls the operating system.
//
// It stands in for the DOS services the program was written against: record
// files with DOS error numbers, DOS path rules on the host's file system,
// region locks with DOS lock-violation semantics, the environment, the clock,
// the console, a delay, the heap and the run-time error stop. Everything above
// this layer sees DOS behaviour.
//
// Layout: the failure value every operation answers (result.h); a core that
// is the same on every host owns every operation declared here
// (host_files.cpp: files, locks and the fault seam; host_heap.cpp;
// host_console.cpp; host_end.cpp; host_text.cpp); below it each host
// supplies one table of primitives in one file (posix.cpp, win.cpp).
// host_private.h joins the two floors.
//
// Tests reach the layer's seam (host/seam.h) to fail any single operation
// with a chosen error, or to replace the clock and the delay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/result.h"

// The longest name of a file the host takes, its terminating zero included.
constexpr size_t HostPathBytes = 4096;
// HostReadWrite: a regular file, read and written (the base's record files,
// the configuration). HostReadOnly: anything readable but a directory (the
// message text, which may be a pipe); its name is the user's own, so on
// Windows, where every absolute name has a drive letter, the drive mapping
// is not applied to it. HostReadRecords: a regular file, read only (a
// reader of the base that never writes it). HostNoLinkReadWrite and
// HostNoLinkRead: the name itself, never a symbolic link's target (on
// Windows no reparse point), of whatever kind it is: the caller looks at
// what it got (Regular, Directory, Links), as the journal must.
enum HostAccess {
  HostReadWrite,
  HostReadOnly,
  HostReadRecords,
  HostNoLinkReadWrite,
  HostNoLinkRead
};

enum : uint8_t { HostLocksUnknown, HostLocksNoneSeen, HostLocksPerTransfer };

// A record file. Positions and counts given to the file operations are in
// records of RecSize bytes. The position is kept here and handed to the host
// only when a transfer needs it somewhere else than where the last one
// ended, so sequential reads and writes cost no positioning call.
struct HostFile {
  intptr_t Fd; // the host's descriptor (POSIX) or handle (Windows)
  uint32_t RecSize;
  uint64_t Pos;       // in bytes, where the next transfer goes
  uint64_t HostPos;   // where the host's file offset stands
  int64_t KnownBytes; // the length seen at the open, until it is asked for once
  uint64_t SeenBytes; // the length last seen: at the open, asked for, or written to
  bool Regular;       // a regular file: a read short of SeenBytes goes on
  bool Directory;
  uint32_t Links;    // the names the file has (hard links)
  uint64_t Dev, Ino; // which file it is, to know this process's own locks on it
  uint8_t LockCheck; // what its first transfer found of other programs' locks
  bool IsOpen;
  char Name[16]; // last path component, for the fault seam and diagnostics
  // The file as the host names it, once Name holds its name, for a
  // failure to carry (cut as a failure's name is): the record stays small
  // enough that the files of a post share a page or two.
  char Path[FailedFileBytes];
};

// Process start: each of the standard descriptors 0, 1 and 2 that is not
// open is opened on the null device, and a file-size limit makes writes fail
// rather than end the process. Called first, before any file is opened.
void HostStartup();

// ---- Files -------------------------------------------------------------
// Paths are DOS paths: "\" and "/" separate components, every component
// matches case-insensitively (an exact match first), and a leading drive
// letter "X:" stands for the host directory named by DROPNOTE_DRIVE_X. A
// directory that cannot be listed when a name must be matched in it is the
// listing's error (5 for access denied), never "not found".

// Leaves f closed, as after a failed open.
void HostInitFile(HostFile *f);
// Opens an existing file at position 0. 2 when it is missing, 3 when a
// directory on the way is, 5 for a directory, for a read-only file opened
// HostReadWrite, and for anything but a regular file unless HostReadOnly.
// Never waits on a FIFO or a device. The length is taken at the open.
Result HostOpenFile(HostFile *f, const char *path, uint32_t recSize, HostAccess access);
// HostCreateFile of the name itself: a link of that name is refused (5),
// never followed to its target.
Result HostCreateNoLink(HostFile *f, const char *path, uint32_t recSize);
// Standard input as a file opened HostReadOnly (the message file "-"): a
// pipe, a redirected file or a terminal, read to its end. Its name is "-".
Result HostOpenInput(HostFile *f);
// Creates the file, read and write, at position 0. Never truncates: a file
// that exists by then (another program made it) is opened as it is.
Result HostCreateFile(HostFile *f, const char *path, uint32_t recSize);
// Reads up to count records at the position. *got receives the bytes
// transferred; the result is 100 (short read) when fewer than count whole
// records came, 0 when all did. A regular file is read with one call where
// the host gives all that was asked for or all up to the length last seen;
// a shorter answer (a network or FUSE file system) is read on from. Other
// files are read until the count or their end. A region another program
// has locked is 33, with nothing transferred.
Result HostRead(HostFile *f, void *buf, uint32_t count, uint64_t *got);
// Writes count records at the position; 101 when the disk (or a file-size
// limit) takes fewer bytes, 33 over another program's locked region.
Result HostWrite(HostFile *f, const void *buf, uint32_t count);
// Moves the position to a record. Costs no call: the next transfer carries
// it.
Result HostSeek(HostFile *f, uint64_t record);
// The length in whole records (HostFileRecords) or bytes (HostFileBytes).
// The first call after the open answers the length seen at the open, with no
// call; every later call asks the host afresh.
Result HostFileRecords(HostFile *f, uint64_t *records);
Result HostFileBytes(HostFile *f, uint64_t *bytes);
// The length in bytes of a regular file as its open saw it, while nothing
// has asked for it or written to the file since: a hint for the size of a
// read, with no call and no fault point. False when it is not known.
bool HostOpenedLength(const HostFile *f, uint64_t *bytes);
// Cuts the file to a length in bytes (or makes it that long): what a failed
// post uses to take back what it appended. The position is unchanged.
Result HostCutFile(HostFile *f, uint64_t bytes);
// Makes what was written to the file durable (on the disk, not only in
// the host's cache): what a post syncs before it is reported stored.
Result HostSyncFile(HostFile *f);
// Makes durable the directory entry of the file the DOS path names (a file
// just created); nothing on a host that needs it not.
Result HostSyncDirectory(const char *path);
// Removes the file a DOS path names (a link itself, not its target).
Result HostRemoveFile(const char *path);
// Gives the file from names the name to, in the same directory, replacing
// a file of that name (a link is moved itself).
Result HostRenameFile(const char *from, const char *to);
// Gives f, a file just made, the permission bits and the group of like,
// where the host has them and allows it: other users who may write like
// may write f too. Nothing where it cannot.
void HostShareAs(HostFile *f, const HostFile *like);
// Two names of one directory that differ only in case and are not one
// file (a link between them is one file): their spellings, lengths and
// modification times (local, ISO 8601).
struct HostTwins {
  char First[64], Second[64];
  uint64_t FirstBytes, SecondBytes;
  char FirstTime[32], SecondTime[32];
  // Listed: the directory was listed whole, and Present has bit i set for
  // each names[i] it holds in any spelling (so that a name it lacks needs
  // no open to be found missing).
  bool Listed;
  uint32_t Present;
};
// Looks through the directory a DOS path names (with one listing) for two
// spellings of any of the n names that are two files; *found false where
// there are none, and always on a host whose names have no case.
Result HostFindTwins(const char *dir, const char *const *names, int n, bool *found,
                     HostTwins *twins);
// Whether the directory a DOS path names lets its group or others write
// (make and remove names) while the file like does not let them write it:
// who may plant a file there is more than who may write the base. Never
// on a host without such mode bits.
bool HostDirectoryOpenerThan(const char *dir, const HostFile *like);
// Marks f as a file of this program's own (its journal), whose regions no
// other program locks: its transfers are not checked for other programs'
// locks, which saves the question to the host.
void HostOwnFile(HostFile *f);
// Closes the file and releases its locks; 103 when it is not open. The
// descriptor is released even when the close reports an error.
Result HostClose(HostFile *f);

// ---- What failed ----------------------------------------------------------
// A failure the program finds in what it read of an open file (a record
// cut short): op on f, with the file as the host names it.
Result HostFileFailure(const HostFile *f, HostOp op, DosCode code);
// A name longer than the host takes, refused before op is tried: path not
// found (3), as DOS answers. What is held of such a name is no file's
// name, so the failure says only that it was too long.
Result HostNameTooLong(HostOp op);
// The host's own text for its error number (strerror, FormatMessage), in
// out (n bytes at most, zero-terminated).
void HostErrorText(int err, char *out, size_t n);
// The file a DOS path names, as the host names it (the drive mapping and
// the separators applied; the spelling as given).
void HostNameOf(const char *path, char *out, size_t n);

// ---- Region locks --------------------------------------------------------
// Never wait: a conflicting lock is 33. The regions this process holds do not
// refuse its own transfers through any of its files. Unlocking a region that
// is not held is 0. Closing the file releases its regions.
Result HostLockRegion(HostFile *f, uint32_t offset, uint32_t length);
// A shared lock, for a reader: it can be had through a file opened for
// reading only, it excludes the exclusive locks of writers, and other
// readers' shared locks beside it.
Result HostLockRegionShared(HostFile *f, uint32_t offset, uint32_t length);
Result HostUnlockRegion(HostFile *f, uint32_t offset, uint32_t length);

// ---- Environment, command line, clock, console, delay ----------------------
// Null for an absent variable.
const char *HostGetEnv(const char *name);
// A variable that holds a text to store (a name): where the host keeps
// the environment in Unicode (Windows) it comes as UTF-8 for the
// program's own conversion into codePage, or in the OEM code page for
// HostRawText, as the command line's words do.
const char *HostGetEnvText(const char *name, int codePage);
// Where the manual of the programs is, as a line of --help (dropnote's,
// or with inspect dropnote-inspect's page first); and whether
// "/?" asks for help, as it does on Windows.
const char *HostManualPointer(bool inspect);
bool HostSlashHelp();
// Whether b begins a character of two bytes in the host's own code page for
// names and texts (a double-byte OEM code page of Windows: 932, 936, 949,
// 950), whose second byte may be that of "\" or "_". Never on POSIX.
bool HostLeadByte(uint8_t b);
// The command tail as DOS hands it over (the text after the program's name,
// quotes and all), on a host whose programs get one; null where the host
// hands over words (POSIX: the program takes its argv). Where the host
// hands over Unicode (Windows), it comes as UTF-8 for the program's own
// conversion into codePage, or in the OEM code page for HostRawText.
const char *HostCommandTail(int codePage);
struct HostDateTime {
  uint16_t Year, Month, Day, Hour, Minute;
  uint16_t Second = 0;
  int16_t OffsetMinutes = 0; // local time less UTC
};
// The local date and time whole, for a log line.
void HostGetDateTime(HostDateTime *now);
// Local time, as the host's time zone gives it.
void HostGetTime(uint16_t *hour, uint16_t *minute);
void HostGetDate(uint16_t *year, uint16_t *month, uint16_t *day);
// One line of text on standard output; a console that has gone away makes
// the line go nowhere, never ends the program.
void HostWriteLine(const char *text, size_t len);
// HostWriteLine of a zero-terminated text.
void HostWriteText(const char *text);
// One line on standard error, where the program says why it failed; a
// stream that has gone away takes it nowhere.
void HostWriteError(const char *text);
// Appends one line (text and the host's line end) to the file path names,
// made where missing, in one write in append mode: lines of programs that
// append at once never interleave within a line. path is the user's own
// name, used as it stands.
Result HostAppendLine(const char *path, const char *text, size_t len);
void HostDelay(uint32_t ms);
// From the first write of the base to the end of the run, the signals that
// end a program from outside (an interrupt, a termination, a hang-up, a
// quit; on Windows Ctrl-C, Ctrl-Break and the console's close) are held
// back: a post is whole or absent, and the run ends with the post's own
// outcome. Released (only a reset does it, for a process that runs the
// program many times over), whatever came in the meantime takes effect.
void HostHoldSignals();
void HostReleaseSignals();

// ---- Code pages -----------------------------------------------------------
enum : int { HostRawText = 0 }; // no conversion at all
// The code page the host takes where DROPNOTE_CODEPAGE is unset (437; on
// Windows the console's OEM code page).
int HostDefaultCodePage();
// What each byte of the code page stands for, by the host's converter
// (0xFFFFFFFF for a byte it leaves undefined); false when the host has no
// converter for it.
bool HostDecodeCodePage(int codePage, uint32_t decoded[256]);
// The character set of the terminal the programs write to, as the host's
// locale (or console) gives it: HostTerminalUtf8, HostTerminalAscii, the
// number of a code page (a Windows console's), or 0 where bytes are shown
// as they are.
enum : int { HostTerminalUtf8 = 65001, HostTerminalAscii = 20127 };
int HostTerminalCharset();

// ---- Heap ----------------------------------------------------------------
// HostAlloc gives zero-filled storage that HostFree releases; HostAllocLarge
// gives zero-filled pages for a large buffer, released by HostFreeLarge
// with the size as allocated. The fault seam names them "heap", or the
// seamName given (the body's text records are "text"). Exhaustion (or the fault
// seam) is a null answer, which the caller turns into its stop 203.
void *HostAlloc(size_t size);
void HostFree(void *p);
void *HostAllocLarge(size_t size, const char *seamName = "heap");
void HostFreeLarge(void *p, size_t size);

// ---- Program end -----------------------------------------------------------
// Exit handlers run in the reverse order of registration, at the end of the
// run; more than the table holds is the stop 031 at 0006:0002.
typedef void (*HostExitHandler)();
Result HostAddExitHandler(HostExitHandler fn);
// The end of a run whose outcome is an exit code or a stop (ResultOutcome):
// the exit
// handlers run, and a stop writes the console line "Runtime error NNN at
// SSSS:OOOO."; the answer is the exit code (a stop's is NNN). For a caller
// that runs the program many times over in one process.
int HostEndRun(int outcome);
// HostEndRun, then the process ends with the exit code. Only the entry of a
// program calls it.
[[noreturn]] void HostExit(int outcome);
