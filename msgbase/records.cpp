// The records of the base, encoded and decoded byte for byte, little-endian
// on every host.
#include "msgbase/records.h"

#include <cstring>

// Moves the counters record and the message header between their structs and file images at fixed
// offsets, and fills single string fields. Each encoder and its decoder list the same offsets by
// hand, so a change to one must be made in the other. No value is checked on the way.
static_assert(sizeof(PString) == 256, "a string image is a length byte and 255 characters");

void EncodeMsgInfo(const MsgInfoRecord *r, uint8_t out[MsgInfoSize]) {
  PutI16(out + 0, r->LowestMsgNum);
  PutI16(out + 2, r->HighestMsgNum);
  PutI16(out + 4, r->ActiveTotal);
  // Board 1 lands at offset 6 and board 200 at 404, which ends the image at exactly 406 bytes.
  for (int b = 0; b < MaxBoards; ++b)
    PutI16(out + 6 + 2 * b, r->ActiveOnBoard[b]);
}

void DecodeMsgInfo(const uint8_t in[MsgInfoSize], MsgInfoRecord *r) {
  r->LowestMsgNum = GetI16(in + 0);
  r->HighestMsgNum = GetI16(in + 2);
  r->ActiveTotal = GetI16(in + 4);
  for (int b = 0; b < MaxBoards; ++b)
    r->ActiveOnBoard[b] = GetI16(in + 6 + 2 * b);
}

void EncodeMsgHdr(const MsgHdrRecord *r, uint8_t out[MsgHdrSize]) {
  PutI16(out + 0, r->MsgNum);
  PutU16(out + 2, r->PrevReply);
  PutU16(out + 4, r->NextReply);
  PutU16(out + 6, r->TimesRead);
  PutU16(out + 8, r->StartBlock);
  PutI16(out + 10, r->NumBlocks);
  PutU16(out + 12, r->DestNet);
  PutU16(out + 14, r->DestNode);
  PutU16(out + 16, r->OrigNet);
  PutU16(out + 18, r->OrigNode);
  out[20] = r->DestZone;
  out[21] = r->OrigZone;
  PutU16(out + 22, r->Cost);
  out[24] = r->MsgAttr;
  out[25] = r->NetAttr;
  out[26] = r->Board;
  // Whole arrays are copied, so a decoded header encodes back unchanged; the last ends at 114 + 73
  // = 187.
  memcpy(out + 27, r->PostTime, 6);
  memcpy(out + 33, r->PostDate, 9);
  memcpy(out + 42, r->WhoTo, 36);
  memcpy(out + 78, r->WhoFrom, 36);
  memcpy(out + 114, r->Subject, 73);
}

void DecodeMsgHdr(const uint8_t in[MsgHdrSize], MsgHdrRecord *r) {
  r->MsgNum = GetI16(in + 0);
  r->PrevReply = GetU16(in + 2);
  r->NextReply = GetU16(in + 4);
  r->TimesRead = GetU16(in + 6);
  // Unsigned, so block 40000 stays positive.
  r->StartBlock = GetU16(in + 8);
  r->NumBlocks = GetI16(in + 10);
  r->DestNet = GetU16(in + 12);
  r->DestNode = GetU16(in + 14);
  r->OrigNet = GetU16(in + 16);
  r->OrigNode = GetU16(in + 18);
  r->DestZone = in[20];
  r->OrigZone = in[21];
  r->Cost = GetU16(in + 22);
  r->MsgAttr = in[24];
  r->NetAttr = in[25];
  r->Board = in[26];
  memcpy(r->PostTime, in + 27, 6);
  memcpy(r->PostDate, in + 33, 9);
  memcpy(r->WhoTo, in + 42, 36);
  memcpy(r->WhoFrom, in + 78, 36);
  memcpy(r->Subject, in + 114, 73);
}

void PutStringField(uint8_t *field, size_t max, const char *text, size_t len) {
  // The cut comes first because len bounds the copy: with max 35, a text of 40 stores 35. A max
  // above 255 would not fit the length byte.
  if (len > max) len = max;
  // Clearing precedes the copy, so text must not lie inside field.
  memset(field, 0, max + 1);
  field[0] = static_cast<uint8_t>(len);
  memcpy(field + 1, text, len);
}
