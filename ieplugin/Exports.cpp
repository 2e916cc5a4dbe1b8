#include "common/ComModule.h"
#include "common/Guard.h"

#include <windows.h>

using qzdcom::ComModule;
using qzdcom::ComScope;

namespace {

// Registration runs with the thread locale set to the system's default, so
// that the type library's texts are read the same whoever calls.
class SystemThreadLocale {
public:
    SystemThreadLocale() noexcept : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    SystemThreadLocale(const SystemThreadLocale&) = delete;
    SystemThreadLocale& operator=(const SystemThreadLocale&) = delete;
    ~SystemThreadLocale() { SetThreadLocale(m_saved); }

private:
    LCID m_saved;
};

// The classes DllRegisterServer and DllUnregisterServer write to: the
// machine's, or the user's while DllInstall(…, "user") runs.
ComScope g_scope = ComScope::kMachine;

class ScopedRegistrationScope {
public:
    explicit ScopedRegistrationScope(ComScope scope) noexcept : m_saved(g_scope) { g_scope = scope; }
    ScopedRegistrationScope(const ScopedRegistrationScope&) = delete;
    ScopedRegistrationScope& operator=(const ScopedRegistrationScope&) = delete;
    ~ScopedRegistrationScope() { g_scope = m_saved; }

private:
    ComScope m_saved;
};

} // namespace

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return ComModule::Instance().CanUnloadNow();
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return GuardValue<HRESULT>(__func__, E_UNEXPECTED,
        [&] { return ComModule::Instance().GetClassObject(clsid, iid, object); });
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    return GuardValue<HRESULT>(__func__, E_UNEXPECTED, [&] {
        SystemThreadLocale locale;
        return ComModule::Instance().RegisterServer(g_scope);
    });
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    return GuardValue<HRESULT>(__func__, E_UNEXPECTED, [&] {
        SystemThreadLocale locale;
        return ComModule::Instance().UnregisterServer(g_scope);
    });
}

// "user" (any letter case) registers in the current user's classes; a failed
// install undoes what it wrote.
extern "C" HRESULT WINAPI DllInstall(BOOL install, const wchar_t* commandLine)
{
    return GuardValue<HRESULT>(__func__, E_UNEXPECTED, [&] {
        const bool user = commandLine && _wcsicmp(commandLine, L"user") == 0;
        ScopedRegistrationScope scope(user ? ComScope::kUser : ComScope::kMachine);
        if (!install)
            return DllUnregisterServer();
        const HRESULT result = DllRegisterServer();
        if (FAILED(result))
            DllUnregisterServer();
        return result;
    });
}
