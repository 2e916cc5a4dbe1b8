#include "common/Status.h"

#include <string>

extern "C" __declspec(dllexport) long __cdecl ProbeTextLength()
{
    // Pulls in the C++ runtime and the common library, which must come along statically.
    const std::wstring text = Status::Error().ToString();
    return static_cast<long>(text.size());
}
