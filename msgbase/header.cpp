// A message's header: the board's kind from its type, the date and time as
// the header spells them, and the header record built.
#include <cstring>

#include "msgbase/msgbase.h"

// Netmail carries the local bit too: a tosser sends only netmail written
// here, and takes netmail without it for mail that arrived.
const uint8_t MsgAttrByKind[3] = {0x46, 0x68, 0x48};
const uint8_t NetAttrByKind[3] = {0x00, 0x00, 0x00};

// Any type but 1 and 2, zero included, counts as local; no value is refused.
BoardKind KindOfBoardType(uint8_t type) {
  switch (type) {
  case 1:
    return KindNetmail;
  case 2:
    return KindEchomail;
  default:
    return KindLocal;
  }
}

namespace {

PString TwoDigits(uint16_t value) {
  return DecimalText(value, 2);
}

} // namespace

void FormatPostDateTime(PString *timeText, PString *dateText) {
  uint16_t hour, minute, year, month, day;
  HostGetTime(&hour, &minute); // the time is read before the date
  HostGetDate(&year, &month, &day);
  PString part = TwoDigits(hour);
  PStrSet(timeText, 5, part.Ch, part.Len);
  PStrAppendC(timeText, 5, ":");
  part = TwoDigits(minute);
  PStrAppend(timeText, 5, part.Ch, part.Len);
  part = TwoDigits(month);
  PStrSet(dateText, 8, part.Ch, part.Len);
  PStrAppendC(dateText, 8, "-");
  part = TwoDigits(day);
  PStrAppend(dateText, 8, part.Ch, part.Len);
  PStrAppendC(dateText, 8, "-");
  // The century is dropped: 1999 gives 99, which keeps the date within its 8 characters.
  part = TwoDigits(static_cast<uint16_t>(year % 100));
  PStrAppend(dateText, 8, part.Ch, part.Len);
}

void BuildHeader(MsgHdrRecord *hdr, const MsgInfoRecord *info, const PString *fromName,
                 const PString *toName, const PString *subjectText, uint8_t board, BoardKind kind) {
  // Fields not set below stay zero.
  memset(hdr, 0, sizeof *hdr);
  // One past the highest number, so 41 gives 42; info itself is not advanced, and a second call
  // with it unchanged gives the same number.
  hdr->MsgNum = static_cast<int16_t>(info->HighestMsgNum + 1);
  PutStringField(hdr->WhoFrom, 35, fromName->Ch, fromName->Len);
  PutStringField(hdr->WhoTo, 35, toName->Ch, toName->Len);
  PutStringField(hdr->Subject, 72, subjectText->Ch, subjectText->Len);
  PString timeText, dateText;
  FormatPostDateTime(&timeText, &dateText);
  PutStringField(hdr->PostTime, 5, timeText.Ch, timeText.Len);
  PutStringField(hdr->PostDate, 8, dateText.Ch, dateText.Len);
  hdr->Board = board;
  hdr->MsgAttr = MsgAttrByKind[kind];
  hdr->NetAttr = NetAttrByKind[kind];
}
