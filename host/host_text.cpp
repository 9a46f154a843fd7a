// What the host knows of code pages, the same on every host: its default,
// what each byte of a code page stands for (the host's converter: iconv,
// or the Windows code pages), and the terminal's character set. The rule
// of which texts are converted, and how, is the program's (text/).
#include "host/host_private.h"

// Each byte on its own, so that a byte the code page leaves undefined (857
// and 869 have some) costs only its own entry.
bool HostDecodeCodePage(int codePage, uint32_t decoded[256]) {
  intptr_t decoder;
  if (!Host.OpenDecoder(codePage, &decoder)) return false;
  for (int b = 0; b < 256; ++b)
    decoded[b] = Host.DecodeByte(decoder, static_cast<uint8_t>(b));
  Host.CloseDecoder(decoder);
  return true;
}

int HostDefaultCodePage() {
  return Host.DefaultCodePage();
}

int HostTerminalCharset() {
  return Host.TerminalCharset();
}
