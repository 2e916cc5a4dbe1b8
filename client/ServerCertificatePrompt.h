#pragma once

#include "api/razozev-api-records.h"

#include <cstdint>

namespace qzdclient {

// The REST library's question about a server certificate that failed
// verification. userData is the user's qzdcom::Config. Pins one certificate
// per user in "ServerPem": the first failing one is put to the user, an
// accepted one is stored and later accepted silently, any other is refused.
// 1 accepts, 0 refuses. Runs on the thread of the REST call and blocks it
// while the question is open.
int32_t RazozevSSLErrorCallback(const HLVSSLErrorInfo* info, void* userData);

} // namespace qzdclient
