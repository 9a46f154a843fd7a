// The host layer: the only code of DROPNOTE that calls the operating system.
//
// It stands in for the DOS services the program was written against: record
// files with DOS error numbers, DOS path rules on a POSIX file system, region
// locks with DOS lock-violation semantics, the environment, the clock, the
// console, a delay, the heap and the run-time error stop. Everything above this
// layer sees DOS behaviour; everything POSIX stays in host_posix.cpp.
//
// Tests reach the seam declared at the end of this file to fail any single
// operation with a chosen error, or to replace the clock and the delay.
#pragma once

#include <cstddef>
#include <cstdint>

// A result code: 0 for success, otherwise a DOS error number (or one of the
// program's own codes above it). Signed 16-bit, as everywhere in the program.
typedef int16_t Result;

enum : int16_t {
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosWriteFault = 29,
  DosReadFault = 30,
  DosGeneralFailure = 31,
  DosLockViolation = 33,
  DosShortRead = 100,
  DosShortWrite = 101,
  DosFileNotOpen = 103,
  DosHeapOverflow = 203,
};

// HostReadWrite: a regular file, read and written (the base's record files,
// the configuration). HostReadOnly: anything readable but a directory (the
// message text, which may be a pipe). HostReadRecords: a regular file, read
// only (a reader of the base that never writes it).
enum HostAccess { HostReadWrite, HostReadOnly, HostReadRecords };

enum : uint8_t { HostLocksUnknown, HostLocksNoneSeen, HostLocksPerTransfer };

// A record file. Positions and counts given to the file operations are in
// records of RecSize bytes. The position is kept here and handed to the host
// only when a transfer needs it somewhere else than where the last one
// ended, so sequential reads and writes cost no positioning call.
struct HostFile {
  int Fd;
  uint32_t RecSize;
  uint64_t Pos;       // in bytes, where the next transfer goes
  uint64_t HostPos;   // where the host's file offset stands
  int64_t KnownBytes; // the length seen at the open, until it is asked for once
  bool Regular;       // a regular file: a short read is its end
  uint64_t Dev, Ino;  // which file it is, to know this process's own locks on it
  uint8_t LockCheck;  // what its first transfer found of other programs' locks
  bool IsOpen;
  char Name[16]; // last path component, for the fault seam and diagnostics
};

// Process start: each of the standard descriptors 0, 1 and 2 that is not
// open is opened on /dev/null, and a file-size limit makes writes fail
// rather than end the process. Called first, before any file is opened.
void HostStartup();

// Files. Paths are DOS paths: "\" and "/" separate components, every
// component matches case-insensitively (an exact match first), and a leading
// drive letter "X:" stands for the host directory named by DROPNOTE_DRIVE_X.
void HostInitFile(HostFile *f);
Result HostOpenFile(HostFile *f, const char *path, uint32_t recSize, HostAccess access);
Result HostCreateFile(HostFile *f, const char *path, uint32_t recSize);
// Reads up to count records. *got receives the bytes transferred; the result
// is 100 when fewer than count whole records were read.
Result HostRead(HostFile *f, void *buf, uint32_t count, uint64_t *got);
Result HostWrite(HostFile *f, const void *buf, uint32_t count);
Result HostSeek(HostFile *f, uint64_t record);
Result HostFileRecords(HostFile *f, uint64_t *records); // whole records
Result HostFileBytes(HostFile *f, uint64_t *bytes);
Result HostClose(HostFile *f);

// Region locks: never wait; a conflicting lock is DosLockViolation.
Result HostLockRegion(HostFile *f, uint32_t offset, uint32_t length);
Result HostUnlockRegion(HostFile *f, uint32_t offset, uint32_t length);

// Environment, clock, console, delay.
const char *HostGetEnv(const char *name);
struct HostDateTime {
  uint16_t Year, Month, Day, Hour, Minute;
};
void HostGetTime(uint16_t *hour, uint16_t *minute);
void HostGetDate(uint16_t *year, uint16_t *month, uint16_t *day);
void HostWriteLine(const char *text, size_t len);
void HostWriteText(const char *text); // a zero-terminated line
void HostDelay(uint32_t ms);

// Heap. HostAlloc gives zero-filled storage that HostFree releases. HostAllocSmall
// serves the many small blocks of the line lists from large slabs, so a block
// takes exactly the bytes asked for; HostFreeSmall gives nothing back before
// the process ends. Exhaustion is the run-time error stop 203.
void *HostAlloc(size_t size);
void HostFree(void *p);
void *HostAllocSmall(size_t size, size_t align);
void HostFreeSmall(void *p);

// Program end. Exit handlers run in the reverse order of registration.
typedef void (*HostExitHandler)();
void HostAddExitHandler(HostExitHandler fn);
[[noreturn]] void HostHalt(int code);
// The run-time error stop: the exit handlers run, then the console line
// "Runtime error NNN at SSSS:OOOO." and exit code NNN. The location's high
// half names the module, the low half the operation (see README).
[[noreturn]] void HostRunError(Result code, uint32_t location);

// ---- The seam for tests -------------------------------------------------
enum HostOp {
  HostOpOpen,
  HostOpCreate,
  HostOpRead,
  HostOpWrite,
  HostOpSeek,
  HostOpSize,
  HostOpClose,
  HostOpLock,
  HostOpUnlock,
  HostOpAlloc,
  HostOpCount
};
// Called before every operation; a non-zero answer makes that operation fail
// with that error and transfer nothing. Name is the file's last path
// component, "heap" for HostAlloc and "lines" for HostAllocSmall.
typedef Result (*HostFaultFn)(HostOp op, const char *name);
extern HostFaultFn HostFaultHook;
typedef void (*HostClockFn)(HostDateTime *now);
extern HostClockFn HostClockHook;
typedef void (*HostDelayFn)(uint32_t ms);
extern HostDelayFn HostDelayHook;
// Called in place of the process exit, after the exit handlers have run and
// the console line is out; it must not return (fuzz targets jump back).
typedef void (*HostExitFn)(int code);
extern HostExitFn HostExitHook;
// Gives back every block of HostAllocSmall.
void HostResetSmallHeap();
// Brings the layer back to its state at process start, for a process that
// runs the program many times over: closes every file it has open (their
// locks go with them), forgets this process's own lock regions, the exit
// handlers and the names found by case, and gives back the small heap.
// HostFile records that were open are stale afterwards.
void HostReset();
