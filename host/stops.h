// Where the program stops with "Runtime error NNN at SSSS:OOOO.": every
// location in one table. The high half names the module, the low half the
// operation; the README's table mirrors this one.
#pragma once

#include <cstdint>

enum : uint32_t {
  // 0002: the message file
  StopMessageFileOpen = 0x00020001,
  StopMessageFileRead = 0x00020002,
  StopMessageFileClose = 0x00020003,
  // 0004: the message base and the board system's files
  StopBoardTableOpen = 0x00040001,
  StopBoardTableLength = 0x00040002,
  StopBoardTableRead = 0x00040003,
  StopBoardTableClose = 0x00040004,
  StopIndexLength = 0x00040011,
  StopInfoRead = 0x00040012,
  StopExportLength = 0x00040021,
  // 0005: memory
  StopHeapMemory = 0x00050001,    // the index, or a buffer
  StopLineMemory = 0x00050002,    // the body lines and text chunks
  StopListingMemory = 0x00050003, // a directory listing
  // 0006: the host layer's own tables
  StopRegionTableFull = 0x00060001,
  StopExitTableFull = 0x00060002,
};
