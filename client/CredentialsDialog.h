#pragma once

#include "client/Dialog.h"
#include "client/update/Updater.h"
#include "common/I18N.h"

#include <memory>

namespace qzdclient {

// Asks for a Windows administrator's user name and password when the update
// service needs them to install an update, and hands them to the updater.
// Main thread only.
class CredentialsDialog : public Dialog, public qzdcom::I18N {
public:
    explicit CredentialsDialog(HINSTANCE instance);

    // Remembers the updater (not kept alive by the dialog) and opens the dialog.
    void OpenForUpdater(HWND parent, std::weak_ptr<Updater> updater);
    // OK hands both texts to the updater, as typed (empty ones too). Cancel,
    // the close box and Escape answer the request with a refusal, so that
    // the update does not wait for an answer that never comes.
    bool OnCommand(int id) override;
    void DoTheBusiness();
    // Declines a request that is still unanswered, then closes.
    void Close() override;

private:
    std::weak_ptr<Updater> m_updater;
    // The updater's request has not been answered yet.
    bool m_pending = false;
};

} // namespace qzdclient
