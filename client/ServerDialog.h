#pragma once

#include "client/Dialog.h"
#include "common/Config.h"
#include "common/I18N.h"
#include "session/RazozevClient.h"

#include <memory>

namespace qzdclient {

// Asks for the server's address, tests it with a session of its own and
// only then connects the real session to it. Main thread only; the test and
// the connection block it while they run.
class ServerDialog : public Dialog, public qzdcom::I18N {
public:
    ServerDialog(HINSTANCE instance, std::shared_ptr<qzdcom::Config> config,
        std::shared_ptr<qzdcom::RazozevClient> client);

    // Opens the dialog and puts the prompt into it.
    void Open(HWND parent) override;
    bool OnCommand(int id) override;
    // The outcome shows in the dialog's status line; the dialog closes only
    // when the real session took the server.
    void ConnectToEnteredServer();

private:
    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::RazozevClient> m_client;
};

} // namespace qzdclient
