// A scratch folder and a lock-holding child process for the file lock and
// file descriptor tests.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace filelocktest {

// Deletes a folder and everything below it, depth first. Each entry has its attributes reset to
// normal so read-only items can go, subfolders are emptied by recursion, then the folder itself is
// removed. Failures are ignored, and a missing folder only makes the final RemoveDirectoryA fail.
inline void RemoveTree(const std::string& folder)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            // The listing includes "." and ".."; recursing into them would climb out of the tree.
            if (name == "." || name == "..")
                continue;
            const std::string child = folder + "\\" + name;
            SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

// The names in a folder, without "." and "..", sorted; empty when it is missing.
inline std::vector<std::string> List(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    // A missing folder makes FindFirstFileA fail, which gives the empty list.
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    // Sorted so that listings compare equal as vectors whatever order the file system returns.
    std::sort(names.begin(), names.end());
    return names;
}

inline bool Exists(const std::string& path)
{
    // True for files and directories alike; the tests use it for lock directories and members.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadAll(const std::string& path)
{
    std::string text;
    // Read, write and delete sharing keeps the open from being refused while other handles hold
    // the file with those rights.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads as empty text, the same as an empty file.
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[4096];
    DWORD read = 0;
    // Reads 4096 bytes at a time until ReadFile reports zero bytes, the end of the file.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

inline void WriteAll(const std::string& path, const std::string& content)
{
    // CREATE_ALWAYS replaces an existing file, and no sharing is granted while it is written.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A fatal assertion here returns only from WriteAll, not from the calling test.
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

// A fresh folder under the temporary folder, removed with its contents.
class ScratchFolder {
public:
    // Joins the temp path, tag, process id and tick count; e.g. tag "filelocktest" in process 1234
    // gives <temp>filelocktest-1234-<ticks>, because GetTempPathA's result already ends in a
    // separator.
    explicit ScratchFolder(const char* tag)
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_path = std::string(base) + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64());
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    // Removes the whole tree, with any members and lock directories the tests left behind.
    ~ScratchFolder() { RemoveTree(m_path); }
    // Not copyable, so only one object removes a given folder.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    // Joins a name with a backslash, e.g. folder / "data.bin".
    std::string operator/(const std::string& name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

// filelockholder.exe, beside the test program, run as another process.
class LockHolder {
public:
    LockHolder()
    {
        // Event names carry process id, tick count and this object's address, so two holders in
        // one process or in parallel runs do not share events.
        const std::string unique = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) +
                                   "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
        m_readyName = "filelocktest-ready-" + unique;
        m_releaseName = "filelocktest-release-" + unique;
        // Manual-reset and unsignaled at first, so once set an event stays set for every wait.
        m_ready = CreateEventA(nullptr, TRUE, FALSE, m_readyName.c_str());
        m_release = CreateEventA(nullptr, TRUE, FALSE, m_releaseName.c_str());
    }
    ~LockHolder()
    {
        // Only a started holder has a process: it is released, given 15 s, and killed with code
        // 255 if it has not ended.
        if (m_process != nullptr) {
            SetEvent(m_release);
            if (WaitForSingleObject(m_process, 15000) != WAIT_OBJECT_0)
                TerminateProcess(m_process, 255);
            CloseHandle(m_process);
        }
        CloseHandle(m_ready);
        CloseHandle(m_release);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Starts the holder and, for hold and shared, waits until it holds the
    // lock (for die, until it has ended). False otherwise; Error() says why.
    bool Start(const std::string& mode, const std::string& path)
    {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string program = self;
        // The helper program is looked up in the test program's own folder.
        program = program.substr(0, program.find_last_of('\\')) + "\\filelockholder.exe";
        // Program, mode, quoted path, then the two event names, all passed on the child's command
        // line.
        std::string commandLine =
            "\"" + program + "\" " + mode + " \"" + path + "\" " + m_readyName + " " + m_releaseName;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        // &commandLine[0] gives a writable buffer, which CreateProcessA requires for its command
        // line.
        if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                nullptr, &startup, &info)) {
            const DWORD code = GetLastError();
            m_error = "CreateProcessA(" + program + ") failed: " + std::to_string(code);
            return false;
        }
        m_process = info.hProcess;
        m_processId = info.dwProcessId;
        // Only the process handle is kept; the thread handle is closed at once.
        CloseHandle(info.hThread);
        // A die holder is expected to end on its own, so Start waits for its exit and not for the
        // ready event.
        if (mode == "die") {
            if (WaitForSingleObject(m_process, 20000) == WAIT_OBJECT_0)
                return true;
            m_error = "the holder did not end within 20 s";
            return false;
        }
        HANDLE waits[2] = {m_ready, m_process};
        // Waits for whichever comes first; WAIT_OBJECT_0 + 1 means the child ended before
        // signalling ready.
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, 20000);
        if (waited == WAIT_OBJECT_0)
            return true;
        DWORD code = 0;
        if (waited == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(m_process, &code))
            m_error = "the holder ended with " + std::to_string(code) + " before it held the lock";
        else
            m_error = "the holder did not hold the lock within 20 s";
        return false;
    }

    // Why the last Start failed, for the caller's assertion to print.
    const std::string& Error() const { return m_error; }

    // Lets the holder unlock and waits for its exit code (255 when it hangs).
    DWORD Release()
    {
        SetEvent(m_release);
        // 255 stays the result when the child does not end within 15 s.
        DWORD code = 255;
        if (WaitForSingleObject(m_process, 15000) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_process, &code);
        return code;
    }

    // Keeps the ended process's object open, as a debugger or a parent would.
    HANDLE process() const { return m_process; }
    DWORD processId() const { return m_processId; }

private:
    std::string m_readyName;
    std::string m_releaseName;
    HANDLE m_ready = nullptr;
    HANDLE m_release = nullptr;
    // Null until Start succeeds; the destructor releases the child and closes it.
    HANDLE m_process = nullptr;
    DWORD m_processId = 0;
    std::string m_error;
};

}  // namespace filelocktest
