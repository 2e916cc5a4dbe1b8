// The update service's calls, exported by ordinal only (libudx.def).
#include "client/update/ZadApi.h"
#include "client/update/udx/UdxLog.h"
#include "client/update/udx/UpdateClient.h"
#include "common/base/GuardCore.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <new>
#include <utility>

namespace udx {

namespace {

// One handler and one threshold shared by every client; atomics let them be set and read without a
// lock.
std::atomic<ZadLogHandler> g_logHandler{nullptr};
// Messages below this level are dropped; it stays 1 until zad_set_log_level changes it.
std::atomic<int> g_logLevel{1};

UpdateClient* ClientOf(ZadClient* client)
{
    // Every ZadClient* is created from an UpdateClient* in zad_client_new, so casting back gives
    // the same object.
    return reinterpret_cast<UpdateClient*>(client);
}

void LogEscaped(const char* where, const char* what)
{
    // Escaped exceptions are logged at level 3, so they still pass a threshold of up to 3.
    Log(3, "udx: %s ended with an exception: %s", where, what);
}

// No exception leaves the library: each call's body runs through this.
template <typename T, typename Fn>
T Guarded(const char* where, T onFailure, Fn&& fn) noexcept
{
    // onFailure is the value returned when fn does not complete, and LogEscaped records where that
    // happened.
    return GuardValueWith(where, onFailure, &LogEscaped, std::forward<Fn>(fn));
}

} // namespace

void SetLogHandler(ZadLogHandler handler)
{
    g_logHandler = handler;
}

void SetLogLevel(int level)
{
    g_logLevel = level;
}

void Log(int level, const char* format, ...)
{
    // The handler is read once into a local, so a concurrent SetLogHandler(nullptr) cannot clear
    // it between the test and the call. The handler's context argument is always null.
    const ZadLogHandler handler = g_logHandler;
    if (!handler || level < g_logLevel)
        return;
    va_list args;
    va_start(args, format);
    handler(level, nullptr, format, args);
    va_end(args);
}

} // namespace udx

using udx::Guarded;

extern "C" {

void zad_init(void)
{
    curl_global_init(CURL_GLOBAL_ALL);
}

void zad_shutdown(void)
{
    // The handler is cleared first, so nothing logs into the host after shutdown;
    // curl_global_cleanup matches the curl_global_init in zad_init.
    udx::SetLogHandler(nullptr);
    curl_global_cleanup();
}

ZadClient* zad_client_new(const char* productId, const char* version, const char* programFolder,
    const char* tmpFolder, const ZadPollInterface* poll, ZadProgressCallback progress, ZadAuthRequestCallback auth)
{
    return Guarded<ZadClient*>(__func__, nullptr, [&]() -> ZadClient* {
        // A null product id or poll interface gives a null client; the poll interface is passed
        // dereferenced.
        if (!productId || !poll)
            return nullptr;
        return reinterpret_cast<ZadClient*>(
            new udx::UpdateClient(productId, version, programFolder, tmpFolder, *poll, progress, auth));
    });
}

void zad_client_free(ZadClient* client)
{
    Guarded(__func__, 0, [&] {
        delete udx::ClientOf(client);
        return 0;
    });
}

void zad_set_log_level(int level)
{
    udx::SetLogLevel(level);
}

void zad_set_log_handler(ZadLogHandler handler, void*)
{
    udx::SetLogHandler(handler);
}

int zad_client_set_option(ZadClient* client, int option, intptr_t value)
{
    return Guarded<int>(__func__, udx::kErrorInvalidArgument, [&] {
        return client ? udx::ClientOf(client)->SetOption(option, value) : udx::kErrorInvalidArgument;
    });
}

int zad_client_set_string(ZadClient* client, const char* text)
{
    return Guarded<int>(__func__, udx::kErrorInvalidArgument, [&] {
        return client ? udx::ClientOf(client)->SetFallbackDescription(text) : udx::kErrorInvalidArgument;
    });
}

int zad_client_connect(ZadClient* client, const char* url, ZadConnectCallback done, void* context)
{
    return Guarded<int>(__func__, udx::kErrorInvalidArgument, [&] {
        return client ? udx::ClientOf(client)->Connect(url, done, context) : udx::kErrorInvalidArgument;
    });
}

int zad_client_search(ZadClient* client, int, const ZadSearchQuery* query, ZadUpdateList** list)
{
    return Guarded<int>(__func__, udx::kErrorInvalidArgument, [&] {
        return client ? udx::ClientOf(client)->Search(query, list) : udx::kErrorInvalidArgument;
    });
}

void zad_update_list_free(ZadUpdateList* list)
{
    // Not guarded; deleting a null list does nothing.
    delete reinterpret_cast<udx::ItemList*>(list);
}

unsigned zad_update_list_size(const ZadUpdateList* list)
{
    return list ? static_cast<unsigned>(reinterpret_cast<const udx::ItemList*>(list)->items.size()) : 0;
}

const ZadUpdateItem* zad_update_list_get(const ZadUpdateList* list, unsigned index)
{
    const auto* items = reinterpret_cast<const udx::ItemList*>(list);
    // A null list or an index at or beyond the size gives null.
    return items && index < items->items.size() ? &items->items[index]->record : nullptr;
}

int zad_client_download(ZadClient* client, const ZadUpdateItem* item, int, void* context)
{
    return Guarded<int>(__func__, udx::kErrorInvalidArgument, [&] {
        return client && item ? udx::ClientOf(client)->Download(item, context) : udx::kErrorInvalidArgument;
    });
}

int zad_client_install(ZadClient* client, const ZadUpdateItem* item, int, int, int, void* context)
{
    return Guarded<int>(__func__, udx::kErrorInvalidArgument, [&] {
        return client && item ? udx::ClientOf(client)->Install(item, context) : udx::kErrorInvalidArgument;
    });
}

const char* zad_strerror(int code)
{
    return udx::ErrorText(code);
}

int zad_version_compare(const ZadVersionTriple* a, const ZadVersionTriple* b, uint16_t)
{
    if (!a || !b)
        return 0;
    // Compares major, then minor, then patch, and gives 1, -1 or 0. Example: 2.1.0 against 2.0.9
    // differs first at minor and gives 1. A null side compares as equal.
    const int32_t left[] = {a->major, a->minor, a->patch};
    const int32_t right[] = {b->major, b->minor, b->patch};
    for (int i = 0; i < 3; ++i)
        if (left[i] != right[i])
            return left[i] > right[i] ? 1 : -1;
    return 0;
}

} // extern "C"
