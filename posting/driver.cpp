#include <cstring>

#include "posting/posting.h"

namespace {

// The posting module's state for the one post of a run.
PString PostRecipient = {0, {}};
PString PostSubject = {0, {}};
uint8_t PostBoard = 0;
LineList PostBody = {nullptr, nullptr, 0};
ConfigRecord PostConfig;

} // namespace

void FatalError(const char *text) {
  char line[256] = "Error: ";
  size_t n = strlen(text);
  if (n > sizeof line - 8) n = sizeof line - 8;
  memcpy(line + 7, text, n);
  HostWriteLine(line, 7 + n);
  HostHalt(1);
}

Result SubmitMessage(const ConfigRecord *config, const LineList *body, uint8_t board) {
  MsgHdrRecord hdr;
  PString sender;
  ConfigString(config, CfgSenderName, &sender);
  BuildHeader(&hdr, &sender, &PostRecipient, &PostSubject, board, BoardKindOf(board));
  // Destination and origin are both the system's own address; the header
  // keeps the zone's low 8 bits and has no room for the point.
  uint8_t zone = static_cast<uint8_t>(ConfigWord(config, CfgZone));
  uint16_t net = static_cast<uint16_t>(ConfigWord(config, CfgNet));
  uint16_t node = static_cast<uint16_t>(ConfigWord(config, CfgNode));
  hdr.DestZone = hdr.OrigZone = zone;
  hdr.DestNet = hdr.OrigNet = net;
  hdr.DestNode = hdr.OrigNode = node;
  return WriteMessage(&hdr, body);
}

void DeliverMessage(const PString *userName, const PString *subject, int16_t board,
                    const PString *fileName) {
  PStrSet(&PostRecipient, 255, userName->Ch, userName->Len);
  PStrSet(&PostSubject, 255, subject->Ch, subject->Len);
  PostBoard = static_cast<uint8_t>(board);
  // The board table and the per-board counters cover boards 1 to 200 only;
  // any other board is refused before anything is opened.
  if (!IsBoard(PostBoard)) FatalError("Invalid message board");
  SetBaseDirectory();
  if (OpenMessageBase() != 0) FatalError("Cannot open message base");
  ReadBoardTable();
  if (ReadConfig(&PostConfig) != 0) FatalError("Cannot read CONFIG.RA");
  AssembleBody(&PostConfig, &PostBody, fileName, PostBoard);
  if (SubmitMessage(&PostConfig, &PostBody, PostBoard) != 0) FatalError("Cannot write message");
  if (CloseMessageBase() != 0) FatalError("Cannot close message base");
}
