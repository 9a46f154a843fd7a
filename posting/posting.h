// Posting: the driver that turns the four command-line values into one
// stored message, and the assembly of the message body.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "textlist/linelist.h"
#include "textlist/pstring.h"

// ---- the driver ----

// Returns only when the message is stored; every failure ends the program.
void DeliverMessage(const PString *userName, const PString *subject, int16_t board,
                    const PString *fileName);
Result SubmitMessage(const ConfigRecord *config, const LineList *body, uint8_t board);
[[noreturn]] void FatalError(const char *text);

// ---- body assembly ----
// The longest name of a message file.
constexpr size_t MaxMessageFileName = 40;
void AssembleBody(const ConfigRecord *config, LineList *body, const PString *fileName,
                  uint8_t board);
BoardKind BoardKindOf(uint8_t board);
PString FormatAddress(int16_t zone, int16_t net, int16_t node, int16_t point);
PString NumberText(int16_t value);
