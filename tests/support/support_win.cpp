// The helpers of the tests on Windows, where there is no fork: a body runs
// in this process, its end made as the program's entry makes it, and its
// console caught in a temporary file.
#include "support/support.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/host_private.h"

namespace {

std::string ReadBack(HANDLE file) {
  std::string out;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char buf[4096];
  DWORD n;
  while (ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0)
    out.append(buf, n);
  return out;
}

} // namespace

RunResult RunForked(const std::function<int()> &body) {
  char dir[MAX_PATH], path[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "dnt", 0, path);
  HANDLE file = CreateFileA(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  // What the body sets of the seam ends with it, as with a child process.
  HostFaultFn fault = HostFaultHook;
  HostClockFn clock = HostClockHook;
  HostDelayFn delay = HostDelayHook;
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  int code = HostEndRun(body());
  HostFaultHook = fault;
  HostClockHook = clock;
  HostDelayHook = delay;
  CloseOpenFiles(); // what the ended program had open goes with it
  SetCurrentDirectoryA(cwd);
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  RunResult r;
  r.Code = code & 0xFF;
  r.Output = ReadBack(file);
  CloseHandle(file);
  // The console lines end CR LF here.
  std::string unix;
  for (char c : r.Output)
    if (c != '\r') unix += c;
  r.Output = unix;
  return r;
}
