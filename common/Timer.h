#pragma once

#include <windows.h>

#include <string>

// Process-wide named stopwatches that add up elapsed milliseconds and calls.
// Any thread.
class Timer {
public:
    static void Start(const std::wstring& name);
    // Milliseconds since the timer's start; 0 for a name never started.
    static DWORD Stop(const std::wstring& name);
    // Writes every timer's total to the standard output, stopping running ones.
    static void Report();
};
