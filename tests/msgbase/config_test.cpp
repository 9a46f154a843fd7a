/*
 * Checks the reading of CONFIG.RA and MESSAGES.RA. Each test writes a file image into the
 * fixture's directory, reads it back through Dirs.Board and compares the fields or board types
 * with what went in. A configuration that is missing or short is reported as a result code, while
 * the same trouble with the board table ends the process, so those cases run in a child.
 */
#include <cstring>

#include "support/basetest.h"

namespace {

class ConfigTest : public BaseTest {};

TEST_F(ConfigTest, ReadConfigTakesWhatTheFileHoldsAndZeroesTheRest) {
  ConfigRecord c;
  // Filled with 0xAA beforehand, so that a zero found afterwards was written by ReadConfig and is
  // not left over.
  memset(c.Bytes, 0xAA, sizeof c.Bytes);
  EXPECT_EQ(CodeOf(ReadConfig(&Dirs.Board, &c)), DosFileNotFound) << "missing";
  EXPECT_EQ(c.Bytes[0] | c.Bytes[ConfigSize - 1], 0);

  struct Case {
    size_t Size;
    DosCode Expected;
  } cases[] = {{1000, DosShortRead}, {ConfigSize, 0}, {ConfigSize + 500, 0}};
  for (const Case &k : cases) {
    Bytes image(k.Size);
    // The values run from 1 to 251 and are never 0, so a byte taken from the file can't be
    // mistaken for one that was zeroed.
    for (size_t i = 0; i < k.Size; ++i)
      image[i] = static_cast<uint8_t>(i % 251 + 1);
    WriteBytes(Dir / "CONFIG.RA", image);
    memset(c.Bytes, 0xAA, sizeof c.Bytes);
    EXPECT_EQ(CodeOf(ReadConfig(&Dirs.Board, &c)), k.Expected) << k.Size;
    size_t held = k.Size < ConfigSize ? k.Size : ConfigSize;
    EXPECT_EQ(memcmp(c.Bytes, image.data(), held), 0);
    for (size_t i = held; i < ConfigSize; ++i)
      ASSERT_EQ(c.Bytes[i], 0) << i;
  }
}

TEST_F(ConfigTest, FieldsAreReadAtTheirOffsets) {
  FixtureConfig fc;
  fc.MsgBaseDir = "C:\\RA\\MSGBASE";
  fc.SenderName = "Sysop Name";
  fc.Zone = 300;
  fc.Net = -1;
  WriteBytes(Dir / "CONFIG.RA", ConfigImage(fc));
  ConfigRecord c;
  ASSERT_EQ(CodeOf(ReadConfig(&Dirs.Board, &c)), 0);
  PString s;
  ConfigString(&c, CfgMsgBaseDir, &s);
  EXPECT_EQ(std::string(s.Ch, s.Len), fc.MsgBaseDir);
  ConfigString(&c, CfgSenderName, &s);
  EXPECT_EQ(std::string(s.Ch, s.Len), fc.SenderName);
  EXPECT_EQ(ConfigWord(&c, CfgZone), 300);
  EXPECT_EQ(ConfigWord(&c, CfgNet), -1);
}

TEST_F(ConfigTest, BoardTableTakesAtMost200RecordsAndNothingBeyond) {
  struct Case {
    size_t Records;
    size_t Filled;
  } cases[] = {{0, 0}, {3, 3}, {200, 200}, {201, 200}};
  for (const Case &k : cases) {
    BoardTable table;
    std::vector<uint8_t> types(k.Records);
    for (size_t i = 0; i < k.Records; ++i)
      types[i] = static_cast<uint8_t>(i % 3 + 1);
    WriteBytes(Dir / "MESSAGES.RA", BoardsImage(types));
    ASSERT_EQ(CodeOf(ReadBoardTable(&Dirs.Board, &table)), 0) << k.Records;
    EXPECT_EQ(table.Count, k.Filled) << k.Records;
    // Boards count from 1, records from 0: board 5 is record 4, whose type is 4 % 3 + 1 = 2. Board
    // 0 and boards past the filled ones give 0, so with 201 records board 201 is still 0.
    for (size_t b = 0; b <= 255; ++b)
      ASSERT_EQ(BoardType(&table, static_cast<uint8_t>(b)),
                b >= 1 && b <= k.Filled ? (b - 1) % 3 + 1 : 0)
          << k.Records << " records, board " << b;
    FreeBoardTable(&table);
  }
}

TEST_F(ConfigTest, BoardTableFailuresAreRunTimeErrorStops) {
  RunResult r = RunForked([this] {
    BoardTable table;
    return ReadBoardTable(&Dirs.Board, &table);
  });
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.Output, "Runtime error 002 at 0004:0001.\n");
  // Three records with 10 bytes behind them: the leftover piece is an error of its own, with code
  // 100 and another address than the missing file.
  Bytes image = BoardsImage({1, 2, 0});
  image.resize(image.size() + 10, 0);
  WriteBytes(Dir / "MESSAGES.RA", image);
  r = RunForked([this] {
    BoardTable table;
    return ReadBoardTable(&Dirs.Board, &table);
  });
  EXPECT_EQ(r.Code, 100);
  EXPECT_EQ(r.Output, "Runtime error 100 at 0004:0003.\n");
}

} // namespace
