/*
 * Checks the header record of a new message: its date and time texts, and the bytes it encodes to.
 * The clock is replaced by FixedClock, which hands out Now, so a test sets Now before it formats
 * or builds anything. BuildHeader takes the next message number from the info record, and
 * EncodeMsgHdr lays the result out as a byte image whose offsets the tests check one by one.
 */
#include <cstring>

#include "support/basetest.h"

namespace {

HostDateTime Now;
void FixedClock(HostDateTime *t) {
  *t = Now;
}

// Anything past 255 characters is beyond the limit given here; the shorter limits of the header's
// fields are left to BuildHeader.
PString P(const std::string &s) {
  PString p;
  PStrSet(&p, 255, s.data(), s.size());
  return p;
}

class HeaderTest : public BaseTest {};

TEST_F(HeaderTest, DateAndTimeAreStampedAsMonthDayYear) {
  HostClockHook = FixedClock;
  struct Case {
    HostDateTime At;
    const char *Time, *Date;
  } cases[] = {
      {{2001, 1, 3, 9, 5}, "09:05", "01-03-01"},
      {{1999, 12, 31, 23, 59}, "23:59", "12-31-99"},
      {{2000, 6, 15, 0, 0}, "00:00", "06-15-00"},
      {{2026, 12, 22, 13, 7}, "13:07", "12-22-26"},
  };
  for (const Case &c : cases) {
    Now = c.At;
    PString t, d;
    FormatPostDateTime(&t, &d);
    EXPECT_EQ(std::string(t.Ch, t.Len), c.Time);
    EXPECT_EQ(std::string(d.Ch, d.Len), c.Date);
  }
  // Two digits at least: a value past 99 keeps all of its own.
  PString two = DecimalText(123, 2);
  EXPECT_EQ(std::string(two.Ch, two.Len), "123");
}

TEST_F(HeaderTest, BuildHeaderFillsEveryFieldOfTheRecord) {
  HostClockHook = FixedClock;
  Now = {2001, 1, 3, 9, 5};
  Base.Info.HighestMsgNum = 140;
  Base.Info.LowestMsgNum = 37;
  PString from = P(std::string(40, 'F')), to = P("Anna Korv."), subject = P(std::string(80, 'S'));
  MsgHdrRecord h;
  // Filled with 0xEE first, so a field that BuildHeader leaves unset shows up in the image.
  memset(&h, 0xEE, sizeof h);
  BuildHeader(&h, &Base.Info, &from, &to, &subject, 7, KindEchomail);
  uint8_t image[MsgHdrSize];
  EncodeMsgHdr(&h, image);
  EXPECT_EQ(GetI16(image), 141);
  for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23})
    EXPECT_EQ(image[i], 0) << i;
  EXPECT_EQ(image[24], 0x68);
  EXPECT_EQ(image[25], 0);
  EXPECT_EQ(image[26], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(image + 27), 6), "\x05"
                                                                  "09:05");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(image + 33), 9), "\x08"
                                                                  "01-03-01");
  // A text field is a length byte, the characters, then zeros: the length at 42, ten characters at
  // 43 to 52, zeros up to 77. The sender's length byte follows at 78.
  EXPECT_EQ(image[42], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(image + 43), 10), "Anna Korv.");
  for (int i = 53; i < 78; ++i)
    ASSERT_EQ(image[i], 0) << i;
  EXPECT_EQ(image[78], 35) << "sender cut to 35";
  EXPECT_EQ(image[114], 72) << "subject cut to 72";
  // The subject's 72 characters take bytes 115 to 186, so this is the record's last byte.
  EXPECT_EQ(image[186], 'S');
  // The same h is built again, so characters of the earlier recipient would show here if the field
  // were not cleared.
  PString empty = P("");
  BuildHeader(&h, &Base.Info, &from, &empty, &subject, 1, KindLocal);
  EncodeMsgHdr(&h, image);
  for (int i = 42; i < 78; ++i)
    ASSERT_EQ(image[i], 0) << i;
  EXPECT_EQ(image[24], 0x48);
  BuildHeader(&h, &Base.Info, &from, &empty, &subject, 1, KindNetmail);
  EXPECT_EQ(h.MsgAttr, 0x46) << "netmail written here is local, so that a tosser sends it";
}

} // namespace
