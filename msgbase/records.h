// The records of the Hudson message base and of the board system's
// configuration files, written and read byte for byte in little-endian order
// whatever the host's layout: every record has an image of its exact size and
// the fields are put into and taken from that image one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/pstring.h"

inline uint16_t GetU16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t GetI16(const uint8_t *p) {
  return static_cast<int16_t>(GetU16(p));
}
inline void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutI16(uint8_t *p, int16_t v) {
  PutU16(p, static_cast<uint16_t>(v));
}
inline void Put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t Get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

constexpr uint32_t MsgIdxSize = 3;
constexpr uint32_t MsgInfoSize = 406;
constexpr uint32_t MsgHdrSize = 187;
constexpr uint32_t MsgTxtSize = 256;
constexpr uint32_t MsgToIdxSize = 36;
constexpr uint32_t ExportValueSize = 2;
constexpr uint32_t ConfigSize = 3186;
constexpr uint32_t BoardRecordSize = 128;

// The files of a message base directory that DROPNOTE writes, described
// once, as the base's own programs spell them: the five of the base (in
// the order of the base's open), the two export lists, the post journal.
// PerMessage: a record a message, in step with the index.
enum BaseFileId {
  FileMsgIdx,
  FileMsgInfo,
  FileMsgHdr,
  FileMsgTxt,
  FileMsgToIdx,
  FileNetmail,
  FileEchomail,
  FileJournal,
  FileRepairJournal,
  BaseFileCount
};
struct BaseFileInfo {
  const char *Name;
  uint32_t RecSize;
  bool PerMessage;
};
inline constexpr BaseFileInfo BaseFiles[BaseFileCount] = {
    {"msgidx.bbs", MsgIdxSize, true},
    {"msginfo.bbs", MsgInfoSize, false},
    {"msghdr.bbs", MsgHdrSize, true},
    {"msgtxt.bbs", MsgTxtSize, false},
    {"msgtoidx.bbs", MsgToIdxSize, true},
    {"netmail.bbs", ExportValueSize, false},
    {"echomail.bbs", ExportValueSize, false},
    {"dropnote.jnl", 1, false},
    {"dropnote.rpr", 1, false},
};

constexpr int MaxBoards = 200;
// The boards that have a counter in msginfo.bbs and a record in the table.
constexpr bool IsBoard(int board) {
  return board >= 1 && board <= MaxBoards;
}

// msginfo.bbs, one record.
struct MsgInfoRecord {
  int16_t LowestMsgNum;
  int16_t HighestMsgNum;
  int16_t ActiveTotal;
  int16_t ActiveOnBoard[MaxBoards]; // board b at [b - 1]
};
void EncodeMsgInfo(const MsgInfoRecord *r, uint8_t out[MsgInfoSize]);
void DecodeMsgInfo(const uint8_t in[MsgInfoSize], MsgInfoRecord *r);

// msghdr.bbs, one record per message. String fields keep their whole field:
// the length byte and every byte behind it.
struct MsgHdrRecord {
  int16_t MsgNum;
  uint16_t PrevReply, NextReply, TimesRead;
  uint16_t StartBlock;
  int16_t NumBlocks;
  uint16_t DestNet, DestNode, OrigNet, OrigNode;
  uint8_t DestZone, OrigZone;
  uint16_t Cost;
  uint8_t MsgAttr, NetAttr, Board;
  uint8_t PostTime[6];
  uint8_t PostDate[9];
  uint8_t WhoTo[36];
  uint8_t WhoFrom[36];
  uint8_t Subject[73];
};
void EncodeMsgHdr(const MsgHdrRecord *r, uint8_t out[MsgHdrSize]);
void DecodeMsgHdr(const uint8_t in[MsgHdrSize], MsgHdrRecord *r);

// The bits of MsgAttr that list a message in an export list: netmail in
// netmail.bbs; echomail, when it is not netmail, in echomail.bbs.
constexpr uint8_t AttrNetmail = 0x04;
constexpr uint8_t AttrEchomail = 0x20;

// A string field of width max + 1: the length byte, the characters, zeros.
void PutStringField(uint8_t *field, size_t max, const char *text, size_t len);

// msgidx.bbs entries are kept in memory as their 3-byte images.
inline int16_t IdxMsgNum(const uint8_t *entry) {
  return GetI16(entry);
}
inline uint8_t IdxBoard(const uint8_t *entry) {
  return entry[2];
}
inline void PutIdxEntry(uint8_t *entry, int16_t num, uint8_t board) {
  PutI16(entry, num);
  entry[2] = board;
}

// The fields of CONFIG.RA that the program interprets, by offset.
enum : uint32_t {
  CfgMsgBaseDir = 995,
  CfgZone = 1178,
  CfgNet = 1180,
  CfgNode = 1182,
  CfgPoint = 1184,
  CfgOriginLine = 1297,
  CfgSenderName = 1374,
  CfgUseLocking = 1538,
};
constexpr uint32_t BoardTypeOffset = 41;
