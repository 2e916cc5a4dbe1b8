// Test hooks for the runtime library: Panic throws, so every fatal path can
// be driven without ending the test process; Warning and Log are recorded.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/misc/hostHooks.h"

struct LibPanic : std::runtime_error {
    explicit LibPanic(const std::string& text) : std::runtime_error(text) {}
};

// Installs the catching hooks for its lifetime and puts the previous ones back.
// Each catcher starts with empty records.
class HostHookCatcher {
public:
    HostHookCatcher()
    {
        HostHooks hooks{};
        hooks.panic = &OnPanic;
        hooks.warning = &OnWarning;
        hooks.log = &OnLog;
        m_previous = HostHooks_Install(&hooks);
        Warnings().clear();
        Logs().clear();
    }
    ~HostHookCatcher() { HostHooks_Install(&m_previous); }
    HostHookCatcher(const HostHookCatcher&) = delete;
    HostHookCatcher& operator=(const HostHookCatcher&) = delete;

    static std::vector<std::string>& Warnings()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    static std::vector<std::string>& Logs()
    {
        static std::vector<std::string> texts;
        return texts;
    }

    // Whether a caught log line (or, for Reported, also a warning) holds part.
    static bool Logged(const std::string& part) { return Holds(Logs(), part); }
    static bool Reported(const std::string& part) { return Logged(part) || Holds(Warnings(), part); }

private:
    static bool Holds(const std::vector<std::string>& lines, const std::string& part)
    {
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    // The C runtime's formatter is good enough for the library's own panic
    // texts, which use only %s, %d, %u and %x.
    static std::string Format(const char* fmt, va_list args)
    {
        char text[1024];
        std::vsnprintf(text, sizeof text, fmt, args);
        return text;
    }
    static void OnPanic(const char* fmt, va_list args) { throw LibPanic(Format(fmt, args)); }
    static void OnWarning(const char* fmt, va_list args) { Warnings().push_back(Format(fmt, args)); }
    static void OnLog(const char* fmt, va_list args) { Logs().push_back(Format(fmt, args)); }

    HostHooks m_previous;
};

// The text of the panic that running f raises; fails the test when none does.
template <typename F>
std::string PanicText(F&& f)
{
    HostHookCatcher catcher;
    try {
        f();
    } catch (const LibPanic& panic) {
        return panic.what();
    }
    ADD_FAILURE() << "no panic";
    return std::string();
}
