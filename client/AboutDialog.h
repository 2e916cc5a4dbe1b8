#pragma once

#include "client/Dialog.h"
#include "common/Config.h"
#include "common/I18N.h"
#include "common/base/ProductVersion.h"
#include "session/RazozevClient.h"

#include <memory>

namespace qzdclient {

// The version and build, the signed-in user, the server, the legal notice,
// the links to the privacy policy and the licence agreement, and the button
// that collects diagnostic information. Main thread only.
class AboutDialog : public Dialog, public qzdcom::I18N {
public:
    static constexpr wchar_t kVersionText[] = DOVUZOR_VERSION_BUILD_WTEXT;

    AboutDialog(HINSTANCE instance, std::shared_ptr<qzdcom::Config> config,
        std::shared_ptr<qzdcom::RazozevClient> client);
    ~AboutDialog() override;

    // Frees the legal notice's font with the window.
    void Close() override;
    // Fills the fields anew at every opening.
    void OnInit() override;
    bool OnCommand(int id) override;
    // Runs the diagnostic script, keeping the tray's messages flowing while
    // it runs, and tells the user where the archive is, or that it failed.
    void CollectDiagnostics();

private:
    void ReleaseFont();

    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::RazozevClient> m_client;
    // The legal notice's smaller font, made at each opening and freed at each closing.
    HFONT m_legalFont = nullptr;
    bool m_collecting = false;
};

} // namespace qzdclient
