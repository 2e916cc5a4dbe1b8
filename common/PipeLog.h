#pragma once

namespace pipelib {

// Formats one message of the pipe library in the Microsoft C runtime's
// narrow dialect ("%ls" takes a wide string), cuts it to 1023 characters and
// hands it to PipeLogOutput. Any thread.
void PipeLogFormat(const char* format, ...);

} // namespace pipelib
