#pragma once

#include <string>

namespace hlvqyxcom {

// Created and deleted objects counted by class name, for finding leaks. Any thread.
class ObjLeak {
public:
    static void Created(const char* className);
    static void Deleted(const char* className);
    // Writes the verdict line to standard output, then each class's counts
    // when something leaked or when verbose; the text is also returned.
    static std::string Report(bool verbose);
};

} // namespace hlvqyxcom
