// The board directory and the message base directory, names joined in
// them, the check for a file of the base in two spellings, and the open of
// a base file (made where missing).
#include <cstring>

#include "msgbase/msgbase.h"

namespace {

// A directory name with its trailing backslash; an empty one is "\".
void SetDirectory(PathName *dir, const char *text, size_t len) {
  PathSet(dir, text, len);
  if (!EndsInBackslash(dir)) PathAppendC(dir, "\\");
}

} // namespace

// The value is kept whole: a full name that it makes too long for the host
// is refused when it is opened, never opened under a name cut short. Until
// the configuration names another, the message base lives there too.
void SetBoardDirectory(BaseDirs *dirs, const char *dir) {
  if (!dir) dir = "";
  SetDirectory(&dirs->Board, dir, strlen(dir));
  PathCopy(&dirs->Messages, &dirs->Board);
}

void SetMessageBaseDirectory(BaseDirs *dirs, const ConfigRecord *config) {
  PString dir;
  ConfigString(config, CfgMsgBaseDir, &dir);
  if (dir.Len == 0)
    PathCopy(&dirs->Messages, &dirs->Board);
  else
    SetDirectory(&dirs->Messages, dir.Ch, dir.Len);
}

Result JoinPath(const PathName *dir, const char *name, PathName *out) {
  PathJoin(dir, name, out);
  if (out->TooLong) return HostNameTooLong(HostOpOpen);
  return {};
}

Result CheckSpellings(const PathName *dir, HostTwins *twins) {
  const char *names[BaseFileCount];
  for (int i = 0; i < BaseFileCount; ++i)
    names[i] = BaseFiles[i].Name;
  bool found;
  // A directory that is missing is told by the base's open; one this user
  // may search but not list shows no twins, and its names are opened as
  // spelled.
  if (HostFindTwins(dir->Ch, names, BaseFileCount, &found, twins)) return {};
  return found ? Refused(ResultTwoSpellings) : Result();
}

namespace {

// A file of the base that is no regular file (a link that appeared since
// the listing, a directory) is refused as the open of an existing one
// refuses it.
Result CreateAbsent(HostFile *f, const PathName *path, uint32_t recSize, bool *created) {
  if (Result r = HostCreateNoLink(f, path->Ch, recSize)) return r;
  if (!f->Regular || f->Directory) {
    Result denied = HostFileFailure(f, HostOpCreate, DosAccessDenied);
    HostClose(f);
    return denied;
  }
  if (created) *created = true;
  return {};
}

} // namespace

Result OpenBaseFile(HostFile *f, const PathName *dir, const char *name, uint32_t recSize,
                    BaseOpenMode mode, bool *created) {
  HostInitFile(f);
  PathName path;
  if (Result r = JoinPath(dir, name, &path)) return r;
  if (mode == BaseMake) return CreateAbsent(f, &path, recSize, created);
  Result r = HostOpenFile(f, path.Ch, recSize, mode == BaseLook ? HostReadRecords : HostReadWrite);
  if (!ResultIs(r, DosFileNotFound) || mode != BaseOpenOrMake) return r;
  r = HostCreateFile(f, path.Ch, recSize);
  if (!r && created) *created = true;
  return r;
}
