// Texts in the board's code page. The board's programs read the base in a
// DOS code page. A text that is unmistakably UTF-8 (well-formed, with at
// least one character beyond ASCII, or led by the UTF-8 byte-order mark) is
// stored in that code page, a character it lacks as "?"; any other text is
// stored byte for byte. The same rule shows stored bytes in the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

// What each byte of a code page last shown stands for.
struct ShownCodePage {
  int CodePage;
  bool Known;
  uint32_t Decoded[256];
};
// The tables a run's conversions build once and keep: from character (the
// Basic Multilingual Plane) to byte of the code page last converted into (0
// where it lacks the character), what the bytes of the code page last
// shown stand for, and those of the terminal's own code page, where it is a
// DOS one that is not the board's (a Windows console of another OEM code
// page). Owned by the run; made ready by InitTextTables.
struct TextTables {
  int CodePage;
  ShownCodePage Shown, Terminal;
  uint8_t ByteOf[65536]; // last: a post of ASCII texts never touches its pages
};
void InitTextTables(TextTables *t);

// Whether the program knows the code page: one of the DOS code pages that
// DROPNOTE_CODEPAGE may name.
bool KnownCodePage(int codePage);
// The code page DROPNOTE_CODEPAGE names: unset or empty the host's default
// (437; on Windows the console's OEM code page where it is one of these),
// one of 437 737 775 850 852 855 857 858 860 861 862 863 865 866 869, or
// "raw" (HostRawText). False for any other value.
bool TextCodePage(int *codePage);
// Converts the len bytes at text by the rule above into out, at most max
// bytes of it (out may be text itself: the result is never longer). *wrote
// receives the bytes stored. False when the host has no converter for the
// code page (nothing is written then).
bool ConvertText(TextTables *t, int codePage, const uint8_t *text, size_t len, uint8_t *out,
                 size_t max, size_t *wrote);
// Bytes stored in codePage as the terminal shows them: in UTF-8 where it is
// UTF-8, a character beyond ASCII as "?" where it is ASCII, converted into
// the terminal's code page where it is another DOS one, the bytes as they
// are otherwise (and for HostRawText). At most max bytes of out.
size_t ShowText(TextTables *t, int codePage, const uint8_t *in, size_t n, char *out, size_t max);
