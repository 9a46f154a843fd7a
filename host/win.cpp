// The Windows backend of the host layer: one table of primitives (the last
// definition of this file) over the Windows API, and nothing else of it
// seen outside: DOS paths, the files and their errors, the locks and the
// sharing check, and the process (start-up, held signals, the command line,
// environment, code pages, clock, console, pages, exit). Its state between
// calls: the environment's values as converted, and the held signals.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host/host_private.h"

namespace {

// ---- what the sections below call of each other ----
// DOS error numbers for Windows errors (files): the codes below 90 are DOS
// numbers already; a full disk is 101; what DOS has no number for is the
// read fault, write fault or general failure of the operation at hand.
DosCode DosErrorOf(DWORD err, HostOp op);
// A Windows call failed: its last error for the file record, the DOS
// number of the operation's failure as the result.
DosCode Failed(int *err, HostOp op);

// An OVERLAPPED that places a transfer or a lock at pos.
inline OVERLAPPED At(uint64_t pos) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(pos);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return ov;
}

// The DOS path as a wide-character path for the API (paths): a drive letter
// whose DROPNOTE_DRIVE_X is set stands for that host folder, "/" becomes
// "\", and the bytes are read in the OEM code page, as under DOS. mapDrives
// false: the path is the user's own, its drive letter the real drive (the
// message file).
DosCode WidePathOf(const char *dos, bool mapDrives, wchar_t *out, size_t room);
// The variable's value in the OEM code page, kept for the rest of the run;
// null when absent (process).
const char *WinGetEnv(const char *name);
const char *WinGetEnvText(const char *name, int codePage);
// A byte string of the program (OEM code page) as wide characters.
bool OemToWide(const char *text, wchar_t *out, size_t room);
// Whether another handle holds a lock over the region (sharing).
bool WinLockedByOthers(intptr_t fd, uint64_t start, uint64_t end);

// ---- paths ----
// The DOS paths of the Windows backend. Drive letters, both separators and
// names matched whatever their case are the host's own; a drive letter can
// still stand for a host folder through DROPNOTE_DRIVE_X (a board directory
// that a DOS emulator sees as its C: but that is a folder here).

namespace {

// Paths past what the older file calls take (260 characters, 248 for a
// directory) are handed over in the \\?\ form, made absolute and
// normalised first (that form takes neither "/" nor "." nor ".."). Windows
// 10 and later then open them where the long-path setting is on and the
// program's manifest asks for it; elsewhere such a path is not found.
constexpr size_t ShortPathLimit = 248;

bool LongForm(wchar_t *path, size_t room) {
  if (wcslen(path) < ShortPathLimit || wcsncmp(path, L"\\\\?\\", 4) == 0) return true;
  static wchar_t full[MaxHostPath];
  DWORD n = GetFullPathNameW(path, MaxHostPath, full, nullptr);
  if (n == 0 || n >= MaxHostPath) return false;
  bool unc = full[0] == L'\\' && full[1] == L'\\';
  const wchar_t *prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const wchar_t *rest = unc ? full + 2 : full;
  if (wcslen(prefix) + wcslen(rest) + 1 > room) return false;
  wcscpy(path, prefix);
  wcscat(path, rest);
  return true;
}

} // namespace

DosCode WidePathOf(const char *dos, bool mapDrives, wchar_t *out, size_t room) {
  char path[MaxHostPath];
  const char *rest = dos;
  const char *dir = nullptr;
  char var[17];
  if (mapDrives && DriveLetter(dos, var, &rest)) {
    dir = WinGetEnv(var);
    if (!dir || !*dir) rest = dos; // no mapping: the real drive
  }
  size_t rootLen;
  if (!JoinMappedPath(dir, rest, '\\', path, sizeof path, &rootLen)) return DosPathNotFound;
  if (path[0] == 0) return DosFileNotFound;
  if (!OemToWide(path, out, room)) return DosPathNotFound;
  return LongForm(out, room) ? 0 : DosPathNotFound;
}

// ---- files ----
// The file primitives of the Windows host: CreateFileW in the program-wide
// deny-none mode (sharing read, write and delete), positioned ReadFile and
// WriteFile, and the DOS numbers of Windows errors.

DosCode DosErrorOf(DWORD err, HostOp op) {
  switch (err) {
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return DosShortWrite;
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_FILENAME_EXCED_RANGE:
  case ERROR_DIRECTORY:
    return DosPathNotFound;
  case ERROR_SHARING_VIOLATION:
    return op == HostOpLock ? DosLockViolation : DosAccessDenied;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return DosGeneralFailure;
  default:
    break;
  }
  if (err > 0 && err < 90) return static_cast<DosCode>(err);
  return OtherFailure(op);
}

DosCode Failed(int *err, HostOp op) {
  DWORD e = GetLastError();
  *err = static_cast<int>(e);
  return DosErrorOf(e, op);
}

namespace {

// Transfers of more than a gigabyte are made in parts.
DWORD Part(size_t n) {
  return n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
}

} // namespace

// A read-only file opened for writing, and a directory, are refused by the
// open itself with access denied; a pipe or a console is not a disk file.
DosCode WinOpen(const char *path, HostAccess access, bool create, HostOpened *out, int *err) {
  wchar_t wide[MaxHostPath];
  if (DosCode r = WidePathOf(path, access != HostReadOnly, wide, MaxHostPath)) return r;
  HostOp op = create ? HostOpCreate : HostOpOpen;
  DWORD rights = access == HostReadWrite || access == HostNoLinkReadWrite
                     ? GENERIC_READ | GENERIC_WRITE
                     : GENERIC_READ;
  // OPEN_ALWAYS: a file that another program made since it was found
  // missing is opened as it is, never truncated.
  bool noLink = access == HostNoLinkReadWrite || access == HostNoLinkRead;
  HANDLE h =
      CreateFileW(wide, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  create ? OPEN_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(err, op);
  bool disk = GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  memset(&info, 0, sizeof info);
  if (disk && !GetFileInformationByHandle(h, &info)) {
    DosCode r = Failed(err, op);
    CloseHandle(h);
    return r;
  }
  out->Fd = reinterpret_cast<intptr_t>(h);
  out->Directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A reparse point opened as itself (a link) is no regular file.
  out->Regular = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  out->Links = info.nNumberOfLinks;
  // A read-only file opened for writing is refused by Windows itself; Wine,
  // run by an administrator, lets it through, so the attribute is told.
  out->ReadOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  out->Dev = info.dwVolumeSerialNumber;
  out->Ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->Length = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  snprintf(out->Spelled, sizeof out->Spelled, "%s", path);
  return 0;
}

// A duplicate of the standard input handle, so that closing the message
// file leaves the process's own as it was. A pipe's end is a read of 0.
DosCode WinOpenInput(HostOpened *out, int *err) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE h;
  if (in == nullptr || in == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return Failed(err, HostOpOpen);
  memset(out, 0, sizeof *out);
  out->Fd = reinterpret_cast<intptr_t>(h);
  // A redirected file is a disk file, read by position from its start.
  out->Regular = GetFileType(h) == FILE_TYPE_DISK;
  LARGE_INTEGER size;
  if (out->Regular && GetFileSizeEx(h, &size)) out->Length = static_cast<uint64_t>(size.QuadPart);
  strcpy(out->Spelled, "-");
  return 0;
}

// Transfers of a disk file are positioned: the file pointer is never moved.
DosCode WinSeek(intptr_t, uint64_t, HostOp, int *) {
  return 0;
}

DosCode WinRead(intptr_t fd, bool regular, uint64_t pos, void *buf, size_t n, size_t *done,
                int *err) {
  DWORD got = 0;
  OVERLAPPED ov = At(pos);
  *done = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(fd), buf, Part(n), &got, regular ? &ov : nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
    return Failed(err, HostOpRead);
  }
  *done = got;
  return 0;
}

DosCode WinWrite(intptr_t fd, bool regular, uint64_t pos, const void *buf, size_t n, size_t *done,
                 int *err) {
  DWORD put = 0;
  OVERLAPPED ov = At(pos);
  *done = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(fd), buf, Part(n), &put, regular ? &ov : nullptr))
    return Failed(err, HostOpWrite);
  *done = put;
  return 0;
}

DosCode WinLength(intptr_t fd, uint64_t *bytes, int *err) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(fd), &size)) return Failed(err, HostOpSize);
  *bytes = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

// The end of the file set through its handle: the file pointer, which the
// positioned transfers do not rely on, is left alone.
DosCode WinCut(intptr_t fd, uint64_t bytes, int *err) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(fd), FileEndOfFileInfo, &end,
                                  sizeof end))
    return Failed(err, HostOpWrite);
  return 0;
}

DosCode WinSync(intptr_t fd, int *err) {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(fd))) return Failed(err, HostOpWrite);
  return 0;
}

// NTFS keeps a new file's directory entry with the file's own metadata,
// which FlushFileBuffers of the file writes: nothing to do here.
DosCode WinSyncDirectory(const char *, int *) {
  return 0;
}

DosCode WinRemove(const char *path, int *err) {
  wchar_t wide[MaxHostPath];
  if (DosCode r = WidePathOf(path, true, wide, MaxHostPath)) return r;
  if (!DeleteFileW(wide)) return Failed(err, HostOpRemove);
  return 0;
}

DosCode WinRename(const char *from, const char *to, int *err) {
  wchar_t a[MaxHostPath], b[MaxHostPath];
  if (DosCode r = WidePathOf(from, true, a, MaxHostPath)) return r;
  if (DosCode r = WidePathOf(to, true, b, MaxHostPath)) return r;
  if (!MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING)) return Failed(err, HostOpRename);
  return 0;
}

// Windows has no mode bits of this kind: its directories' rights are the
// administrator's to set.
bool WinDirectoryOpenerThan(const char *, intptr_t) {
  return false;
}

// Windows names have no case: one name is one file.
DosCode WinFindTwins(const char *, const char *const *, int, bool *found, HostTwins *, int *) {
  *found = false;
  return 0;
}

// NTFS permissions are inherited from the directory: nothing to copy.
void WinShareAs(intptr_t, intptr_t) {}

DosCode WinClose(intptr_t fd, int *err) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(fd))) return Failed(err, HostOpClose);
  return 0;
}

// ---- sharing ----
// The lock primitives of the Windows host: region locks with LockFileEx,
// and the question whether another program holds one, on which the core
// builds DOS file sharing.
//
// Windows itself refuses a read or a write over a region that another
// handle has locked, with the lock violation of DOS, so on Windows the
// primitive answers no before a transfer. Wine does not enforce locks on
// transfers: running under it (found at run time), the primitive checks the
// region itself, by asking for a shared lock on it and giving it back,
// which fails where another program holds an exclusive one. The regions
// this process holds are left out by the core, as on POSIX. A lock that the
// program holds refuses its own transfers through another handle on Windows;
// the program holds one lock, on a byte past msginfo.bbs's record, so this
// does not meet it in a post.

namespace {

bool UnderWine() {
  static int wine = -1;
  if (wine < 0) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    wine = ntdll && GetProcAddress(ntdll, "wine_get_version") ? 1 : 0;
  }
  return wine == 1;
}

} // namespace

// A lock of this process refuses the probe through any of its handles, so
// the core asks around this process's regions.
bool WinLockedByOthers(intptr_t fd, uint64_t start, uint64_t end) {
  if (!UnderWine()) return false; // Windows refuses the transfer itself
  HANDLE h = reinterpret_cast<HANDLE>(fd);
  uint64_t len = end - start;
  OVERLAPPED ov = At(start);
  if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(len),
                 static_cast<DWORD>(len >> 32), &ov)) {
    ov = At(start);
    UnlockFileEx(h, 0, static_cast<DWORD>(len), static_cast<DWORD>(len >> 32), &ov);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

// Unlocking a region that is not held is no error, as on POSIX.
DosCode WinLock(intptr_t fd, HostLockKind kind, uint64_t start, uint64_t length, int *err) {
  HANDLE h = reinterpret_cast<HANDLE>(fd);
  OVERLAPPED ov = At(start);
  DWORD low = static_cast<DWORD>(length), high = static_cast<DWORD>(length >> 32);
  if (kind == HostLockRelease) {
    if (UnlockFileEx(h, 0, low, high, &ov) || GetLastError() == ERROR_NOT_LOCKED) return 0;
    return Failed(err, HostOpUnlock);
  }
  DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == HostLockExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(h, flags, 0, low, high, &ov)) return 0;
  return Failed(err, HostOpLock);
}

// ---- process ----
// The process primitives of the Windows host (the environment in the OEM
// code page, code pages, the clock, the console, the delay, pages, the end
// of the process, what a reset forgets), the table of all its primitives,
// and what host.h asks of the host directly: start-up, held signals, the
// command line.

namespace {

// Ctrl-C, Ctrl-Break and the console's close, logoff or shutdown, while the
// base is written: the handler runs on a thread of its own, so it notes the
// event and keeps the process alive until the writes are done; then the
// process ends as the console's default handling would have ended it.
volatile LONG Holding = 0;
volatile LONG HeldEvent = -1;

BOOL WINAPI DeferWhileHolding(DWORD event) {
  if (!Holding) return FALSE; // the default handling: the process ends
  InterlockedCompareExchange(&HeldEvent, static_cast<LONG>(event), -1);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // A close, logoff or shutdown ends the process once the handler returns:
  // it waits for the writes (Windows allows a handler a few seconds).
  while (Holding)
    Sleep(10);
  return FALSE;
}

void WinStartup() {
  // A missing disk or a sharing problem is an error code, never a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(DeferWhileHolding, TRUE);
}

void WinHoldSignals() {
  InterlockedExchange(&Holding, 1);
}

void WinReleaseSignals() {
  InterlockedExchange(&Holding, 0);
  if (HeldEvent == CTRL_C_EVENT || HeldEvent == CTRL_BREAK_EVENT)
    ExitProcess(STATUS_CONTROL_C_EXIT); // what the default handling gives
}

const char *WinManualPointer(bool inspect) {
  return inspect ? "The manual: dropnote-inspect.txt beside the program (and dropnote.txt)."
                 : "The manual: dropnote.txt beside the program (and dropnote-inspect.txt).";
}

bool WinSlashHelp() {
  return true;
}

} // namespace

bool OemToWide(const char *text, wchar_t *out, size_t room) {
  int n = MultiByteToWideChar(CP_OEMCP, 0, text, -1, out, static_cast<int>(room));
  return n > 0;
}

namespace {

// Wide text as the OEM code page, the program's own byte strings.
bool WideToOem(const wchar_t *text, char *out, int room) {
  return WideCharToMultiByte(CP_OEMCP, 0, text, -1, out, room, nullptr, nullptr) > 0;
}

// The values handed out by HostGetEnv, kept for the rest of the run.
// A value as long as a path can be (a board directory in RA).
struct EnvValue {
  char Name[32];
  char Value[MaxHostPath];
};
constexpr int EnvSlots = 16;
EnvValue EnvValues[EnvSlots];
int EnvCount = 0;

EnvValue *EnvSlot(const char *name) {
  for (int i = 0; i < EnvCount; ++i)
    if (strcmp(EnvValues[i].Name, name) == 0) return &EnvValues[i];
  if (EnvCount == EnvSlots || strlen(name) >= sizeof EnvValues[0].Name) return nullptr;
  EnvValue *e = &EnvValues[EnvCount++];
  strcpy(e->Name, name);
  return e;
}

} // namespace

const char *WinGetEnv(const char *name) {
  static wchar_t wide[MaxHostPath];
  wchar_t wideName[64];
  if (!OemToWide(name, wideName, 64)) return nullptr;
  DWORD n = GetEnvironmentVariableW(wideName, wide, MaxHostPath);
  if (n == 0 || n >= MaxHostPath) return nullptr;
  EnvValue *e = EnvSlot(name);
  if (!e || !WideToOem(wide, e->Value, sizeof e->Value)) return nullptr;
  return e->Value;
}

// The text of a variable as the command line's words come: UTF-8, or the
// OEM code page for raw texts.
const char *WinGetEnvText(const char *name, int codePage) {
  static wchar_t wide[MaxHostPath];
  static char text[3 * MaxHostPath];
  wchar_t wideName[64];
  if (!OemToWide(name, wideName, 64)) return nullptr;
  DWORD n = GetEnvironmentVariableW(wideName, wide, MaxHostPath);
  if (n == 0 || n >= MaxHostPath) return nullptr;
  UINT to = codePage == HostRawText ? CP_OEMCP : CP_UTF8;
  if (WideCharToMultiByte(to, 0, wide, -1, text, sizeof text, nullptr, nullptr) <= 0)
    return nullptr;
  return text;
}

namespace {

// The program's own name is skipped as the C run-time skips it: quotes
// toggle, and the name ends at the first blank or tab outside them, so
// that the spellings of batch files ("%~dp0"dropnote.exe,
// C:\"Program Files"\DN\dropnote.exe) are one name.
const wchar_t *AfterProgramName(const wchar_t *line) {
  bool quoted = false;
  for (; *line; ++line) {
    if (*line == L'"')
      quoted = !quoted;
    else if (!quoted && (*line == L' ' || *line == L'\t'))
      break;
  }
  return line;
}

bool WinLeadByte(uint8_t b) {
  return IsDBCSLeadByteEx(CP_OEMCP, b) != 0;
}

// The command tail as DOS hands it to a program: everything after the
// program's own name, quotes and all; in UTF-8 for the program's own
// conversion, or in the OEM code page as Windows converts it.
const char *WinCommandTail(int codePage) {
  static char tail[3 * 32768];
  const wchar_t *line = AfterProgramName(GetCommandLineW());
  UINT to = codePage == HostRawText ? CP_OEMCP : CP_UTF8;
  if (WideCharToMultiByte(to, 0, line, -1, tail, sizeof tail, nullptr, nullptr) <= 0) tail[0] = 0;
  return tail;
}

} // namespace

// The console's OEM code page (the core takes it where the program knows
// it; otherwise texts are left as Windows converts them).
namespace {

int WinDefaultCodePage() {
  return static_cast<int>(GetOEMCP());
}

// The converter of a code page is the code page's number.
bool WinOpenDecoder(int codePage, intptr_t *decoder) {
  if (!IsValidCodePage(static_cast<UINT>(codePage))) return false;
  *decoder = codePage;
  return true;
}

uint32_t WinDecodeByte(intptr_t decoder, uint8_t b) {
  char in = static_cast<char>(b);
  wchar_t w[2];
  int n = MultiByteToWideChar(static_cast<UINT>(decoder), MB_ERR_INVALID_CHARS, &in, 1, w, 2);
  return n == 1 && (w[0] < 0xD800 || w[0] > 0xDFFF) ? w[0] : 0xFFFFFFFFu;
}

void WinCloseDecoder(intptr_t) {}

void WinClock(HostDateTime *now) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  now->Year = t.wYear;
  now->Month = t.wMonth;
  now->Day = t.wDay;
  now->Hour = t.wHour;
  now->Minute = t.wMinute;
  now->Second = t.wSecond;
  TIME_ZONE_INFORMATION zone;
  DWORD kind = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  now->OffsetMinutes = static_cast<int16_t>(-bias);
}

// A console that has gone away leaves the line unwritten; the program goes
// on to its own end and exit code.
void WriteAll(DWORD which, const char *p, size_t n) {
  HANDLE out = GetStdHandle(which);
  while (n > 0 && out && out != INVALID_HANDLE_VALUE) {
    DWORD w = 0;
    if (!WriteFile(out, p, static_cast<DWORD>(n), &w, nullptr) || w == 0) return;
    p += w;
    n -= w;
  }
}

// The console's output code page: UTF-8 where it is 65001; another code
// page shows the bytes of the board's code page as they are where the two
// agree (the usual OEM code page), and in any case as they are.
int WinTerminalCharset() {
  UINT cp = GetConsoleOutputCP();
  if (cp == CP_UTF8) return HostTerminalUtf8;
  // No console (output redirected, or a console that reports 0): the
  // board's own code page, 437 unless another is set, shown as it is stored.
  return cp == 0 ? 437 : static_cast<int>(cp);
}

void WinConsole(const char *p, size_t n) {
  WriteAll(STD_OUTPUT_HANDLE, p, n);
}

void WinErrorConsole(const char *p, size_t n) {
  WriteAll(STD_ERROR_HANDLE, p, n);
}

// FILE_APPEND_DATA alone: every write goes to the end as it then is, so
// whole lines of programs that append at once stay whole.
DosCode WinAppend(const char *path, const char *p, size_t n, HostOp *op, int *err) {
  wchar_t wide[MaxHostPath];
  *op = HostOpOpen;
  if (DosCode r = WidePathOf(path, false, wide, MaxHostPath)) return r;
  HANDLE h = CreateFileW(wide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(err, HostOpOpen);
  *op = HostOpWrite;
  DWORD w = 0;
  DosCode r = WriteFile(h, p, static_cast<DWORD>(n), &w, nullptr) ? (w < n ? DosShortWrite : 0)
                                                                  : Failed(err, HostOpWrite);
  CloseHandle(h);
  return r;
}

void WinErrorText(int err, char *out, size_t n) {
  DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(err), 0, out, static_cast<DWORD>(n), nullptr);
  while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r' || out[len - 1] == '.'))
    out[--len] = 0;
  if (len == 0) snprintf(out, n, "Windows error %d", err);
}

void WinNameOf(const char *path, char *out, size_t n) {
  snprintf(out, n, "%s", path);
}

void WinPause(uint32_t ms) {
  Sleep(ms);
}

void *WinNewPages(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void WinFreePages(void *p, size_t) {
  VirtualFree(p, 0, MEM_RELEASE);
}

[[noreturn]] void WinExit(int code) {
  ExitProcess(static_cast<UINT>(code));
}

void WinForget() {
  WinReleaseSignals();
  EnvCount = 0;
}

} // namespace

} // namespace

const HostPrimitives HostNativePrimitives = {
    .Startup = WinStartup,
    .HoldSignals = WinHoldSignals,
    .ReleaseSignals = WinReleaseSignals,
    .LeadByte = WinLeadByte,
    .CommandTail = WinCommandTail,
    .ManualPointer = WinManualPointer,
    .SlashHelp = WinSlashHelp,
    .Open = WinOpen,
    .OpenInput = WinOpenInput,
    .Seek = WinSeek,
    .Read = WinRead,
    .Write = WinWrite,
    .Length = WinLength,
    .Cut = WinCut,
    .Sync = WinSync,
    .SyncDirectory = WinSyncDirectory,
    .Lock = WinLock,
    .LockedByOthers = WinLockedByOthers,
    .PastHolder = false, // a lock of this process refuses the probe through any handle
    .Close = WinClose,
    .Remove = WinRemove,
    .Rename = WinRename,
    .ShareAs = WinShareAs,
    .DirectoryOpenerThan = WinDirectoryOpenerThan,
    .FindTwins = WinFindTwins,
    .GetEnv = WinGetEnv,
    .GetEnvText = WinGetEnvText,
    .DefaultCodePage = WinDefaultCodePage,
    .OpenDecoder = WinOpenDecoder,
    .DecodeByte = WinDecodeByte,
    .CloseDecoder = WinCloseDecoder,
    .TerminalCharset = WinTerminalCharset,
    .Clock = WinClock,
    .Console = WinConsole,
    .ErrorConsole = WinErrorConsole,
    .Append = WinAppend,
    .ErrorText = WinErrorText,
    .NameOf = WinNameOf,
    .LineEnd = "\r\n", // lines end CR LF on the Windows console
    .Pause = WinPause,
    .NewPages = WinNewPages,
    .FreePages = WinFreePages,
    .Exit = WinExit,
    .Forget = WinForget,
};

HostPrimitives Host = HostNativePrimitives;
