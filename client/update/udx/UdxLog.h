#pragma once

#include "client/update/ZadApi.h"

namespace udx {

// The caller's log sink and level (0 most, 3 fewest messages); nothing is
// logged without a sink.
void SetLogHandler(ZadLogHandler handler);
void SetLogLevel(int level);
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace udx
