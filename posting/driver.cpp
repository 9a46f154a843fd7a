// The posting driver: what is read before the lock (the board, the text,
// the board system's files), then under it the base opened, the journal of
// a crashed post looked at, the run's messages built and written.
#include "posting/posting.h"

const char NoConverter[] = "Cannot convert the text to the code page of DROPNOTE_CODEPAGE";

namespace {

// A failure of the step: a stop as it came, any other result as the line
// that tells of it; either way the step and the result, for the line that
// says why.
PostResult Failed(const Result &r, const char *text, PostStep step) {
  return PostResult{ResultIsStop(r) ? nullptr : text, step, r};
}

PostResult Refused(const char *text, PostStep step) {
  return PostResult{text, step, {}};
}

} // namespace

namespace {

// Seconds since 1970 UTC of a local date and time with its offset: the
// time-based part of a MSGID serial.
uint32_t EpochSeconds(const HostDateTime &t) {
  int64_t y = t.Year - (t.Month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (t.Month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + t.Day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  int64_t s = days * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second - t.OffsetMinutes * 60;
  return s > 0 ? static_cast<uint32_t>(s) : 0;
}

// The header of message k of the run: numbered in turn, from the sender
// the options name, the private bit as they ask, and for netmail to
// another node that node's address. The header keeps the zone's low 8
// bits and has no room for a point.
void BuildRunHeader(const PostRequest *post, int k, const PString *sender, MsgHdrRecord *hdr) {
  const ConfigRecord *config = &post->Config;
  const PostOptions &o = post->Options;
  uint8_t board = static_cast<uint8_t>(post->Boards[k]);
  BoardKind kind = post->Kinds[k];
  BuildHeader(hdr, &post->Base.Info, sender, &post->UserName, &post->Subject, board, kind);
  hdr->MsgNum = static_cast<int16_t>(post->Base.Info.HighestMsgNum + 1 + k);
  if (o.Public && kind != KindNetmail) hdr->MsgAttr &= static_cast<uint8_t>(~0x08);
  uint8_t zone = static_cast<uint8_t>(ConfigWord(config, CfgZone));
  uint16_t net = static_cast<uint16_t>(ConfigWord(config, CfgNet));
  uint16_t node = static_cast<uint16_t>(ConfigWord(config, CfgNode));
  hdr->OrigZone = zone;
  hdr->OrigNet = net;
  hdr->OrigNode = node;
  bool away = o.HasDest && kind == KindNetmail;
  hdr->DestZone = away ? static_cast<uint8_t>(o.Dest.Zone) : zone;
  hdr->DestNet = away ? static_cast<uint16_t>(o.Dest.Net) : net;
  hdr->DestNode = away ? static_cast<uint16_t>(o.Dest.Node) : node;
}

// Whether each message's text is composed of its own (control lines, or
// the closing lines of boards of different kinds): otherwise the text as
// read, closed as its one board asks, is stored.
bool Composes(const PostRequest *post) {
  return post->BoardCount > 1 || ComposesBody(&post->Options);
}

} // namespace

namespace {

// The messages of the run, each with its header and stored text; a look
// (a dry run) takes no serial, and shows the next one.
Result BuildRun(PostRequest *post, bool look) {
  const PostOptions &o = post->Options;
  int n = post->BoardCount;
  OutMessage *m = post->Run;
  PString sender;
  if (o.HasFrom)
    sender = o.From;
  else
    ConfigString(&post->Config, CfgSenderName, &sender);
  if (post->BodyTooLong) return Refused(ResultBodyTooLong);
  HostDateTime now;
  HostGetDateTime(&now);
  uint32_t serial = 0;
  // A serial taken is never given again, even where the post is then
  // refused or taken back.
  if (o.Kludges & KludgeMsgid) {
    Result r = look ? PeekSerial(&post->Dirs.Messages, EpochSeconds(now), &serial)
                    : TakeSerials(&post->Dirs.Messages, static_cast<uint32_t>(n), post->Sync,
                                  EpochSeconds(now), &serial);
    if (r) return r;
  }
  for (int k = 0; k < n; ++k) {
    BuildRunHeader(post, k, &sender, &m[k].Hdr);
    m[k].Body = &post->Body;
    if (!Composes(post)) continue;
    char control[1024];
    size_t len;
    ControlLines(&o, &post->Config, post->CodePage, now.OffsetMinutes,
                 serial + static_cast<uint32_t>(k), &post->Body, control, sizeof control, &len);
    if (!ComposeBody(control, len, &post->Body, &post->Config, post->Kinds[k], &post->Marks,
                     &post->Composed[k]))
      return OutOfMemory("the text of a message", StopTextMemory);
    m[k].Body = &post->Composed[k];
  }
  post->Number = m[0].Hdr.MsgNum;
  return {};
}

} // namespace

Result SubmitMessage(PostRequest *post) {
  if (Result r = BuildRun(post, false)) return r;
  return WriteMessages(&post->Base, post->Run, post->BoardCount);
}

// The board table and the per-board counters cover boards 1 to 200 only;
// any other board is refused before anything is read, and so is a board
// that MESSAGES.RA holds no record of: the board system shows no such area,
// and a post there would be read by nobody. Each board of a list is checked
// as a single one is. The message file is read whole here, outside the
// lock, so that a slow source holds up no other poster.
PostResult PrepareMessage(PostRequest *post) {
  // One board, as Board gives it, where no list was taken.
  if (post->BoardCount <= 1) {
    post->BoardCount = 1;
    post->Boards[0] = post->Board;
  }
  for (int k = 0; k < post->BoardCount; ++k) {
    post->Boards[k] = static_cast<uint8_t>(post->Boards[k]); // its low 8 bits are the board
    if (!IsBoard(post->Boards[k])) return Refused("Invalid message board", StepBoard);
  }
  BodyMarks &marks = post->Marks;
  if (Result r = ReadMessageText(&post->Reader, &post->FileName, &post->Texts, post->CodePage,
                                 &post->Body, &marks))
    return Failed(r, NoConverter, StepMessageFile);
  post->BodyTooLong = marks.TooLong;
  BoardTable boards;
  Result read = ReadBoardTable(&post->Dirs.Board, &boards);
  for (int k = 0; k < post->BoardCount; ++k)
    post->Kinds[k] = BoardKindOf(&boards, static_cast<uint8_t>(post->Boards[k]));
  post->Kind = post->Kinds[0];
  post->BoardRecords = boards.Count;
  FreeBoardTable(&boards);
  if (read) return Failed(read, nullptr, StepBoardTable);
  for (int k = 0; k < post->BoardCount; ++k)
    if (static_cast<uint32_t>(post->Boards[k]) > post->BoardRecords) {
      post->Board = post->Boards[k];
      return Refused("Invalid message board", StepNoRecord);
    }
  // A destination node is for netmail alone.
  for (int k = 0; post->Options.HasDest && k < post->BoardCount; ++k)
    if (post->Kinds[k] != KindNetmail) {
      post->Board = post->Boards[k];
      post->Kind = post->Kinds[k];
      return Refused("DROPNOTE_DEST names a node, but the board is not a netmail board", StepDest);
    }
  if (Result r = ReadConfig(&post->Dirs.Board, &post->Config))
    return Failed(r, "Cannot read CONFIG.RA", StepConfig);
  if (Composes(post)) return {nullptr, StepNone, {}};
  if (Result r = CloseBody(&post->Config, &post->Body, post->Kind, &marks))
    return Failed(r, nullptr, StepMessageFile);
  return {nullptr, StepNone, {}};
}

namespace {

// Under the lock, before anything of the base is read: two files of one
// name refuse the post as a torn base does; then the journal of a post a
// crash stopped, rolled back (or, for a look, only looked at). The journal
// file found is the one the post writes.
PostResult CheckBeforeTheBase(PostRequest *post, bool rollBack) {
  MessageBaseState *base = &post->Base;
  BeginJournal(&base->Journal, rollBack && post->Sync);
  base->Journal.Open = false;
  post->Journal.Post = nullptr;
  if (Result r = CheckSpellings(&post->Dirs.Messages, &post->Twins))
    return Failed(r, "Cannot write message", StepSpellings);
  // A journal the listing found in no spelling is not opened to be sure.
  const HostTwins &seen = post->Twins;
  bool repairJournal = !seen.Listed || (seen.Present & (1u << FileRepairJournal));
  bool journalAbsent = seen.Listed && !(seen.Present & (1u << FileJournal));
  if (repairJournal)
    if (Result r = CheckRepairJournal(&post->Dirs.Messages))
      return Failed(r, "Cannot write message", StepJournal);
  if (journalAbsent)
    NoJournalFound(&base->Journal, &post->Journal);
  else if (Result r = CheckJournal(&base->Journal, &post->Dirs.Messages, rollBack, &post->Journal))
    return Failed(r, "Cannot write message", StepJournal);
  return {nullptr, StepNone, {}};
}

} // namespace

// A dry run: the journal looked at, the base read as it stands (nothing
// made), the run's messages built and every check of the write sequence
// made, nothing written.
PostResult LookAtDelivery(PostRequest *post) {
  MessageBaseState *base = &post->Base;
  PostResult checked = CheckBeforeTheBase(post, false);
  if (!PostWentThrough(checked)) return checked;
  if (Result r = LookAtMessageBase(base, &post->Dirs.Messages)) {
    CloseMessageBase(base);
    return Failed(r, "Cannot open message base", StepOpenBase);
  }
  Result r = BuildRun(post, true);
  if (!r) r = CheckMessages(base, post->Run, post->BoardCount);
  CloseMessageBase(base);
  if (r) return Failed(r, "Cannot write message", StepWrite);
  return {nullptr, StepNone, {}};
}

// A post that a crash stopped is taken back first, under the lock and
// before anything of the base is read: it is whole or absent before this
// post counts the base's messages.
PostResult DeliverMessage(PostRequest *post) {
  // The base is closed on every way out: the post's own files are given
  // back before the failure travels up.
  MessageBaseState *base = &post->Base;
  PostResult checked = CheckBeforeTheBase(post, true);
  if (!PostWentThrough(checked)) return checked;
  // What the listing under the lock found missing is made with no search.
  const HostTwins &seen = post->Twins;
  base->KnownAbsent = seen.Listed ? ~seen.Present : 0;
  if (Result r = OpenMessageBase(base, &post->Dirs.Messages, post->Sync)) {
    CloseMessageBase(base);
    return Failed(r, "Cannot open message base", StepOpenBase);
  }
  if (Result r = SubmitMessage(post)) {
    CloseMessageBase(base);
    return Failed(r, "Cannot write message", StepWrite);
  }
  if (Result r = CloseMessageBase(base)) return Failed(r, "Cannot close message base", StepClose);
  return {nullptr, StepNone, {}};
}
