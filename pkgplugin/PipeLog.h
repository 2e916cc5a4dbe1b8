#pragma once

namespace pipelib {

// The pipe client's log sink in the older plug-in: the message, formatted as
// the log's level functions do, logged at DEBUG under "pipelib::PipeLog".
void PipeLog(const char* format, ...);

} // namespace pipelib
