#pragma once

// Process-wide counts of created and destroyed objects by class name, for
// finding leaks. Any thread.
class ObjLeak {
public:
    static void Created(const char* className);
    static void Deleted(const char* className);
    // Writes each name's counts to the debugger output when something leaked
    // or when verbose, then the verdict line.
    static void Report(bool verbose);
};
