#pragma once

#include "common/base/UniqueResource.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <utility>

namespace qzdcom {

// Owns one COM reference.
template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    explicit ComPtr(T* adopted) noexcept : m_ptr(adopted) {}
    ComPtr(const ComPtr& other) noexcept : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    bool valid() const noexcept { return m_ptr != nullptr; }
    void reset() noexcept
    {
        if (T* old = std::exchange(m_ptr, nullptr))
            old->Release();
    }
    [[nodiscard]] T* release() noexcept { return std::exchange(m_ptr, nullptr); }
    T** receive() noexcept
    {
        reset();
        return &m_ptr;
    }

private:
    T* m_ptr = nullptr;
};

// An automation string. Null is the empty string to automation, so it also
// counts as no string here.
struct BstrTraits : NullableTraits<BSTR> {
    static void Close(Type value) noexcept { SysFreeString(value); }
};

using UniqueBstr = UniqueResource<BstrTraits>;

// A new automation string holding text (embedded nulls kept); empty when
// memory runs out.
inline UniqueBstr MakeBstr(const std::wstring& text)
{
    return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// The text of an automation string; "" for null.
inline std::wstring BstrText(const UniqueBstr& text)
{
    return text.valid() ? std::wstring(text.get(), SysStringLen(text.get())) : std::wstring();
}

// Balances a successful CoInitializeEx on this thread.
class ComInit {
public:
    explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) noexcept
        : m_result(CoInitializeEx(nullptr, model))
    {
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;
    ~ComInit()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    HRESULT result() const noexcept { return m_result; }

private:
    HRESULT m_result;
};

} // namespace qzdcom
