/*
 * Decides whether to accept a server certificate that failed verification, using one pinned PEM
 * text in the user's settings. A stored pin settles the answer by exact comparison. Without a pin,
 * the user is asked in a topmost yes/no box, and a yes stores the certificate as the new pin. Any
 * missing input or thrown exception refuses the certificate.
 */
#include "client/ServerCertificatePrompt.h"

#include "client/resource.h"
#include "common/Config.h"
#include "common/Guard.h"
#include "common/Hooks.h"
#include "common/I18N.h"
#include "common/Log.h"
#include "common/StringUtil.h"

namespace qzdclient {

namespace {

bool Present(const char* text)
{
    // Null and empty texts are both treated as absent.
    return text && *text;
}

std::wstring QuestionText(const HLVSSLErrorInfo& info)
{
    std::wstring text = qzdcom::I18N::GetString(IDS_CERT_QUESTION) + L"\n\n";
    // Each detail line is added only when the library supplied that detail.
    if (Present(info.reason)) {
        const std::wstring reason = qzdcom::StringUtil::Utf8ToWide(info.reason);
        text += qzdcom::I18N::FormatString(IDS_CERT_PROBLEM, reason.c_str()) + L"\n";
    }
    if (Present(info.commonName)) {
        const std::wstring name = qzdcom::StringUtil::Utf8ToWide(info.commonName);
        text += qzdcom::I18N::FormatString(IDS_CERT_SITE, name.c_str());
    }
    return text;
}

int32_t Decide(const HLVSSLErrorInfo* info, void* userData)
{
    constexpr char kTag[] = "RazozevSSLErrorCallback";
    auto* config = static_cast<qzdcom::Config*>(userData);
    if (!config) {
        LogError(kTag, L"No config for SSL error handling\n");
        return 0;
    }
    if (!info) {
        LogError(kTag, L"No error info for SSL error handling\n");
        return 0;
    }
    if (!info->pem) {
        LogError(kTag, L"No PEM in SSL error info\n");
        return 0;
    }
    const std::wstring pem = qzdcom::StringUtil::Utf8ToWide(info->pem);
    const std::wstring stored = config->GetString(qzdcom::CONFIG_SERVER_PEM);
    // Compared as whole texts, so any certificate other than the pinned one is refused without
    // asking.
    if (!stored.empty())
        return stored == pem ? 1 : 0;

    const std::wstring text = QuestionText(*info);
    const std::wstring title = qzdcom::I18N::GetString(IDS_CERT_TITLE);
    const int answer = qzdcom::hooks::ShowMessageBox()(nullptr, text.c_str(), title.c_str(),
        MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
    if (answer != IDYES) {
        LogWarning(kTag, L"Not accepting the insecure SSL certificate\n");
        return 0;
    }
    LogInfo(kTag, L"Storing SSL certificate PEM with fingerprint %S\n",
        info->fingerprint ? info->fingerprint : "<none>");
    // The pin is written only after a yes, so a no leaves the next failure to ask again.
    config->SetString(qzdcom::CONFIG_SERVER_PEM, pem);
    return 1;
}

} // namespace

int32_t RazozevSSLErrorCallback(const HLVSSLErrorInfo* info, void* userData)
{
    // An exception inside Decide refuses the certificate.
    return GuardValue(__func__, 0, [&] { return Decide(info, userData); });
}

} // namespace qzdclient
