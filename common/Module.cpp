#include "common/Module.h"

#include <vector>

namespace qzdcom {

HMODULE CurrentModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&CurrentModule), &module);
    return module;
}

DWORD ReadModulePath(HMODULE module, std::wstring* path, ModuleFileNameReader reader)
{
    // The longest path the system gives: 32,767 characters and the NUL.
    constexpr DWORD kLongestPath = 32768;
    if (!reader)
        reader = &GetModuleFileNameW;
    for (DWORD capacity = MAX_PATH + 1;; capacity = capacity * 2 < kLongestPath ? capacity * 2 : kLongestPath) {
        std::vector<wchar_t> buffer(capacity);
        SetLastError(ERROR_SUCCESS);
        const DWORD length = reader(module, buffer.data(), capacity);
        if (length == 0) {
            const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_GEN_FAILURE;
            SetLastError(error);
            return error;
        }
        // A name that does not fit comes back cut to the buffer, its length
        // the buffer's (older systems leave the error unset).
        if (length < capacity) {
            path->assign(buffer.data(), length);
            return ERROR_SUCCESS;
        }
        if (capacity == kLongestPath) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return ERROR_INSUFFICIENT_BUFFER;
        }
    }
}

std::wstring ModulePath(HMODULE module)
{
    std::wstring path;
    return ReadModulePath(module, &path) == ERROR_SUCCESS ? path : std::wstring();
}

std::wstring ModuleFolder(HMODULE module)
{
    const std::wstring path = ModulePath(module);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

} // namespace qzdcom
