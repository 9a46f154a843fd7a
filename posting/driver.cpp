#include "posting/posting.h"

const char NoConverter[] = "Cannot convert the text to the code page of DROPNOTE_CODEPAGE";

namespace {

// A failure of the step: a stop as it came, any other result as the line
// that tells of it; either way the step and the result, for the line that
// says why.
PostResult Failed(const Result &r, const char *text, PostStep step) {
  return PostResult{HostIsStop(r) ? nullptr : text, step, r};
}

PostResult Refused(const char *text, PostStep step) {
  return PostResult{text, step, 0};
}

} // namespace

Result SubmitMessage(PostRequest *post) {
  const ConfigRecord *config = &post->Config;
  uint8_t board = static_cast<uint8_t>(post->Board);
  MsgHdrRecord hdr;
  PString sender;
  ConfigString(config, CfgSenderName, &sender);
  BuildHeader(&hdr, &post->Base.Info, &sender, &post->UserName, &post->Subject, board, post->Kind);
  // Destination and origin are both the system's own address; the header
  // keeps the zone's low 8 bits and has no room for the point.
  uint8_t zone = static_cast<uint8_t>(ConfigWord(config, CfgZone));
  uint16_t net = static_cast<uint16_t>(ConfigWord(config, CfgNet));
  uint16_t node = static_cast<uint16_t>(ConfigWord(config, CfgNode));
  hdr.DestZone = hdr.OrigZone = zone;
  hdr.DestNet = hdr.OrigNet = net;
  hdr.DestNode = hdr.OrigNode = node;
  if (post->BodyTooLong) return ResultBodyTooLong;
  post->Number = hdr.MsgNum;
  return WriteMessage(&post->Base, &hdr, &post->Body);
}

// The board table and the per-board counters cover boards 1 to 200 only;
// any other board is refused before anything is read, and so is a board
// that MESSAGES.RA holds no record of: the board system shows no such area,
// and a post there would be read by nobody. The message file is read whole
// here, outside the lock, so that a slow source holds up no other poster.
PostResult PrepareMessage(PostRequest *post) {
  uint8_t board = static_cast<uint8_t>(post->Board);
  if (!IsBoard(board)) return Refused("Invalid message board", StepBoard);
  BodyMarks marks;
  if (Result r = ReadMessageText(&post->FileName, post->CodePage, &post->Body, &marks))
    return Failed(r, NoConverter, StepMessageFile);
  post->BodyTooLong = marks.TooLong;
  BoardTable boards;
  Result read = ReadBoardTable(&post->Dirs.Board, &boards);
  post->Kind = BoardKindOf(&boards, board);
  post->BoardRecords = boards.Count;
  FreeBoardTable(&boards);
  if (read != 0) return Failed(read, nullptr, StepBoardTable);
  if (board > post->BoardRecords) return Refused("Invalid message board", StepNoRecord);
  if (Result r = ReadConfig(&post->Dirs.Board, &post->Config))
    return Failed(r, "Cannot read CONFIG.RA", StepConfig);
  if (Result r = CloseBody(&post->Config, &post->Body, post->Kind, &marks))
    return Failed(r, nullptr, StepMessageFile);
  return {nullptr, StepNone, 0};
}

// A post that a crash stopped is taken back first, under the lock and
// before anything of the base is read: it is whole or absent before this
// post counts the base's messages.
PostResult DeliverMessage(PostRequest *post) {
  // The base is closed on every way out: the post's own files are given
  // back before the failure travels up.
  MessageBaseState *base = &post->Base;
  // The journal file found here is the one the post writes.
  BeginJournal(&base->Journal, post->Sync);
  base->Journal.Open = false;
  post->Journal.Post = nullptr;
  if (Result r = CheckJournal(&base->Journal, &post->Dirs.Messages, true, &post->Journal))
    return Failed(r, "Cannot write message", StepJournal);
  if (Result r = OpenMessageBase(base, &post->Dirs.Messages, post->Sync)) {
    CloseMessageBase(base);
    return Failed(r, "Cannot open message base", StepOpenBase);
  }
  if (Result r = SubmitMessage(post)) {
    CloseMessageBase(base);
    return Failed(r, "Cannot write message", StepWrite);
  }
  if (Result r = CloseMessageBase(base)) return Failed(r, "Cannot close message base", StepClose);
  return {nullptr, StepNone, 0};
}
