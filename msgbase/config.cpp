// CONFIG.RA and MESSAGES.RA read: the configuration record, and the
// board table (whose failures are run-time stops).
#include <cstring>

#include "msgbase/msgbase.h"

Result ReadConfig(const PathName *boardDir, ConfigRecord *config) {
  memset(config->Bytes, 0, sizeof config->Bytes);
  HostFile f;
  HostInitFile(&f);
  PathName path;
  Result r = JoinPath(boardDir, "CONFIG.RA", &path);
  if (!r) r = HostOpenFile(&f, path.Ch, ConfigSize, HostReadRecords);
  if (r) return r;
  uint64_t got;
  r = HostRead(&f, config->Bytes, 1, &got);
  Result c = HostClose(&f);
  return r ? r : c;
}

// Board k is the k-th record. Reading ends at the end of the file or after
// the 200th record, whichever comes first; the records are taken in one
// read. A trailing piece of less than a record, within the first 200, is a
// short read, as reading it record by record would find.
namespace {

Result ReadBoardRecords(HostFile *f, BoardTable *table) {
  uint64_t bytes;
  if (Result r = HostFileBytes(f, &bytes)) return Stopped(r, StopBoardTableLength);
  uint64_t whole = bytes / BoardRecordSize;
  uint32_t records = static_cast<uint32_t>(whole > MaxBoards ? MaxBoards : whole);
  if (records > 0) {
    table->Boards = static_cast<BoardRecord *>(HostAlloc(records * sizeof(BoardRecord)));
    if (!table->Boards) return OutOfMemory("the board table of MESSAGES.RA", StopHeapMemory);
    uint64_t got;
    if (Result r = HostRead(f, table->Boards[0].Bytes, records, &got))
      return Stopped(r, StopBoardTableRead);
  }
  table->Count = records;
  if (whole < MaxBoards && bytes % BoardRecordSize != 0)
    return Stopped(HostFileFailure(f, HostOpRead, DosShortRead), StopBoardTableRead);
  return {};
}

} // namespace

Result ReadBoardTable(const PathName *boardDir, BoardTable *table) {
  *table = BoardTable{0, nullptr};
  HostFile f;
  PathName path;
  Result r = JoinPath(boardDir, "MESSAGES.RA", &path);
  if (!r) r = HostOpenFile(&f, path.Ch, BoardRecordSize, HostReadRecords);
  if (r) return Stopped(r, StopBoardTableOpen);
  r = ReadBoardRecords(&f, table);
  Result c = HostClose(&f);
  if (r) return r;
  if (c) return Stopped(c, StopBoardTableClose);
  return {};
}

void FreeBoardTable(BoardTable *table) {
  if (table->Boards) HostFree(table->Boards);
  *table = BoardTable{0, nullptr};
}
