#pragma once

#include <windows.h>

#include <cstdio>
#include <utility>

namespace qzdcom {

// Move-only owner of one OS resource. Traits supply Invalid() and Close().
template <typename Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept : m_value(Traits::Invalid()) {}
    explicit UniqueResource(Type value) noexcept : m_value(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    Type get() const noexcept { return m_value; }
    bool valid() const noexcept { return Traits::IsValid(m_value); }

    // Keeps GetLastError() so that a failure can still be reported after cleanup.
    void reset(Type value = Traits::Invalid()) noexcept
    {
        if (value == m_value)
            return;
        const DWORD lastError = GetLastError();
        if (Traits::IsValid(m_value))
            Traits::Close(m_value);
        m_value = value;
        SetLastError(lastError);
    }

    [[nodiscard]] Type release() noexcept { return std::exchange(m_value, Traits::Invalid()); }

    // For APIs that return the resource through an out-parameter.
    Type* receive() noexcept
    {
        reset();
        return &m_value;
    }

private:
    Type m_value;
};

// The common part of traits for a pointer-typed resource, which null means
// absent: a traits struct adds only its Close.
template <typename T>
struct NullableTraits {
    using Type = T;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
};

struct HandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void Close(Type value) noexcept { CloseHandle(value); }
};

struct RegKeyTraits {
    using Type = HKEY;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { RegCloseKey(value); }
};

struct ModuleTraits {
    using Type = HMODULE;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { FreeLibrary(value); }
};

struct LocalTraits {
    using Type = HLOCAL;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { LocalFree(value); }
};

struct FindTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type value) noexcept { return value != INVALID_HANDLE_VALUE && value != nullptr; }
    static void Close(Type value) noexcept { FindClose(value); }
};

struct MappedViewTraits {
    using Type = void*;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { UnmapViewOfFile(value); }
};

// A C runtime stream. Where the result of the final fclose matters (a write
// that is only complete once flushed), close it by hand: fclose(file.release()).
struct FileTraits : NullableTraits<FILE*> {
    static void Close(Type value) noexcept { std::fclose(value); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueLocal = UniqueResource<LocalTraits>;
using UniqueFind = UniqueResource<FindTraits>;
using UniqueMappedView = UniqueResource<MappedViewTraits>;
using UniqueFile = UniqueResource<FileTraits>;

} // namespace qzdcom
