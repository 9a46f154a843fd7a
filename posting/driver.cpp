#include <cstring>

#include "posting/posting.h"

const char NoConverter[] = "Cannot convert the text to the code page of DROPNOTE_CODEPAGE";

void FatalError(const char *text) {
  char line[256] = "Error: ";
  size_t n = strlen(text);
  if (n > sizeof line - 8) n = sizeof line - 8;
  memcpy(line + 7, text, n);
  HostWriteLine(line, 7 + n);
  HostHalt(1);
}

Result SubmitMessage(const PostRequest *post) {
  const ConfigRecord *config = &post->Config;
  uint8_t board = static_cast<uint8_t>(post->Board);
  MsgHdrRecord hdr;
  PString sender;
  ConfigString(config, CfgSenderName, &sender);
  BuildHeader(&hdr, &sender, &post->UserName, &post->Subject, board, BoardKindOf(board));
  // Destination and origin are both the system's own address; the header
  // keeps the zone's low 8 bits and has no room for the point.
  uint8_t zone = static_cast<uint8_t>(ConfigWord(config, CfgZone));
  uint16_t net = static_cast<uint16_t>(ConfigWord(config, CfgNet));
  uint16_t node = static_cast<uint16_t>(ConfigWord(config, CfgNode));
  hdr.DestZone = hdr.OrigZone = zone;
  hdr.DestNet = hdr.OrigNet = net;
  hdr.DestNode = hdr.OrigNode = node;
  return WriteMessage(&hdr, &post->Body);
}

// The board table and the per-board counters cover boards 1 to 200 only;
// any other board is refused before anything is read. The message file is
// read whole here, outside the lock, so that a slow or endless source holds
// up no other poster.
void PrepareMessage(PostRequest *post) {
  uint8_t board = static_cast<uint8_t>(post->Board);
  if (!IsBoard(board)) FatalError("Invalid message board");
  BodyMarks marks;
  if (!ReadMessageText(&post->FileName, post->CodePage, &post->Body, &marks))
    FatalError(NoConverter);
  ReadBoardTable();
  if (ReadConfig(&post->Config) != 0) FatalError("Cannot read CONFIG.RA");
  CloseBody(&post->Config, &post->Body, board, &marks);
}

void DeliverMessage(PostRequest *post) {
  if (OpenMessageBase() != 0) FatalError("Cannot open message base");
  if (SubmitMessage(post) != 0) FatalError("Cannot write message");
  if (CloseMessageBase() != 0) FatalError("Cannot close message base");
}
