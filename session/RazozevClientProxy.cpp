/*
 * Asks the DezAzaDuz context which proxy reaches a URL and writes the answer into this object's
 * REST settings, so its later requests go through that proxy or go direct.
 */
#include "session/RazozevClient.h"
#include "session/RazozevClientInternal.h"

#include "common/Log.h"

namespace qzdcom {

bool RazozevClient::SetProxyServer(const std::shared_ptr<URL>& url)
{
    Operation operation(this);
    // Without a context no question can be asked, and the settings keep whatever proxy they held.
    if (!m_proxyContext.valid()) {
        LogWarning("qzdcom::RazozevClient::SetProxyServer", L"DezAzaDuz is not initialized\n");
        return false;
    }
    const std::wstring text = url ? url->ToString() : std::wstring();
    UniqueDezAzaDuzProxyInfo received;
    if (!DezAzaDuz_GetProxyInfoForURLSyncW(m_proxyContext.get(), text.c_str(), received.receive())) {
        LogError("qzdcom::RazozevClient::SetProxyServer", L"DezAzaDuz_GetProxyInfoForURLSync failed for %ls\n",
            text.c_str());
        return false;
    }
    const DezAzaDuzProxyInfo* answer = received.get();
    // An answer of "none", or one with no host, clears the proxy so requests go direct, and counts
    // as success.
    if (answer->type == DEZAZADUZ_PROXY_NONE || !answer->host) {
        LogDebug("qzdcom::RazozevClient::SetProxyServer", L"No proxy needed for %ls\n", text.c_str());
        ROZSessionSettings_setProxyInfo(m_apiSettings.get(), nullptr);
        return true;
    }
    LogInfo("qzdcom::RazozevClient::SetProxyServer", L"Proxy for %ls : type=%d, host=%S, port=%d\n", text.c_str(),
        static_cast<int>(answer->type), answer->host, answer->port);
    // A port outside 1 to 65535, or a type other than HTTP or SOCKS, fails and leaves the earlier
    // setting in place.
    if (answer->port < 1 || answer->port > 65535) {
        LogError("qzdcom::RazozevClient::SetProxyServer", L"Unexpected proxy port: %d\n", answer->port);
        return false;
    }
    if (answer->type != DEZAZADUZ_PROXY_HTTP && answer->type != DEZAZADUZ_PROXY_SOCKS) {
        LogError("qzdcom::RazozevClient::SetProxyServer", L"Unexpected proxy type: %d\n",
            static_cast<int>(answer->type));
        return false;
    }
    ROZProxyInfo proxy;
    ROZProxyInfo_init(&proxy);
    // HTTP maps to ROZProxyType 0 and SOCKS maps to 2.
    proxy.type = static_cast<ROZProxyType>(answer->type == DEZAZADUZ_PROXY_HTTP ? 0 : 2);
    proxy.host = ROZCopyString(answer->host);
    proxy.port = answer->port;
    ROZSessionSettings_setProxyInfo(m_apiSettings.get(), &proxy);
    ROZProxyInfo_clear(&proxy);
    return true;
}

} // namespace qzdcom
