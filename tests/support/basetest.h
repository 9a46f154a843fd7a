// A gtest fixture for the message base module in this process: a temporary
// board directory, named by RA and as the directories of a post (Dirs), the
// base closed and the seam cleared after.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

#include "msgbase/msgbase.h"
#include "support/support.h"

// One message stored as a run of one: the header's text blocks are set.
inline Result WriteMessage(MessageBaseState *base, MsgHdrRecord *hdr, const TextImage *body) {
  OutMessage m{*hdr, body};
  Result r = WriteMessages(base, &m, 1);
  *hdr = m.Hdr;
  return r;
}

class BaseTest : public ::testing::Test {
protected:
  TempDir Dir{"base"};
  BaseDirs Dirs;
  MessageBaseState Base; // the open base of the test's posts
  void SetUp() override {
    SetEnv("RA", Dir.Path);
    SetBoardDirectory(&Dirs, Dir.Path.c_str());
    ResetMessageBase(&Base);
  }
  SeamGuard Seam; // the hooks a test sets are cleared after TearDown
  void TearDown() override {
    HostFaultHook = nullptr; // before the close, which must not be failed
    CloseMessageBase(&Base);
    UnsetEnv("RA");
  }
  Bytes File(const char *name) { return ReadBytes(Dir / name); }
};
