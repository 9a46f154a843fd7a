// Where the program stops with "Runtime error NNN at SSSS:OOOO.": every
// location in one table. The high half names the module, the low half the
// operation; the README's table mirrors this one.
//
// A stop travels up to the program's entry as a result like any other
// failure (HostStop): the value carries the stop's code and the place of
// its location in StopLocations, out of the range of every DOS number and
// of the program's own codes.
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
  StopTextMemory = 0x00050002,    // the body's text records
  StopListingMemory = 0x00050003, // a directory listing
  // 0006: the host layer's own tables
  StopRegionTableFull = 0x00060001,
  StopExitTableFull = 0x00060002,
};

constexpr uint32_t StopLocations[] = {
    StopMessageFileOpen,  StopMessageFileRead, StopMessageFileClose, StopBoardTableOpen,
    StopBoardTableLength, StopBoardTableRead,  StopBoardTableClose,  StopIndexLength,
    StopInfoRead,         StopExportLength,    StopHeapMemory,       StopTextMemory,
    StopListingMemory,    StopRegionTableFull, StopExitTableFull,
};
constexpr int StopLocationCount = sizeof StopLocations / sizeof StopLocations[0];

// A stop's value: -(StopBase + place * 256 + code), the code being a DOS
// number (below 256).
constexpr int StopBase = 0x4000;

constexpr bool IsStop(int value) {
  return value <= -StopBase && value > -(StopBase + StopLocationCount * 256);
}

// A stop made of a result that is a stop already is that stop: the place
// where it came from is kept.
constexpr int16_t MakeStop(int16_t code, uint32_t location) {
  if (IsStop(code)) return code;
  int place = 0;
  while (place < StopLocationCount - 1 && StopLocations[place] != location)
    ++place;
  return static_cast<int16_t>(-(StopBase + place * 256 + (code & 0xFF)));
}

constexpr int16_t StopCodeOf(int value) {
  return static_cast<int16_t>((-value - StopBase) & 0xFF);
}

constexpr uint32_t StopLocationOf(int value) {
  return StopLocations[(-value - StopBase) >> 8];
}
