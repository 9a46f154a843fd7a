// The process primitives of the Windows host (the environment in the OEM
// code page, code pages, the clock, the console, the delay, pages, the end
// of the process, what a reset forgets), the table of all its primitives,
// and what host.h asks of the host directly: start-up, held signals, the
// command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/win_private.h"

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
