// The words of a failure, as every program of DROPNOTE says them: the file
// as the host names it, the operation that failed and the cause (the
// host's own error text, or what the DOS number means). dropnote,
// dropnote-inspect (with --check and --repair) and dropnote-mkboard all
// render a failure through this one routine.
#pragma once

#include <cstddef>

#include "host/host.h"

// "FILE: OPERATION: CAUSE" into out (n bytes at most, zero-terminated).
void DescribeFailure(const Result &r, char *out, size_t n);
// What a DOS number means, in words.
const char *DosErrorText(DosCode code);
// The operation, as one word ("open", "write", "sync"...).
const char *OperationWord(HostOp op);
