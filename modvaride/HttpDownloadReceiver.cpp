/*
 * Passes each body chunk on, to a C stream through Util::WriteBuffer or to a std::ostream; false
 * from either stops ReadBody.
 */
#include "modvaride/HttpDownloadReceiver.h"

#include "common/Log.h"
#include "common/Util.h"

namespace qzdcom {

bool FileDownloadReceiver::Receive(const void* data, size_t length)
{
    if (!Util::WriteBuffer(m_stream, data, length).IsSuccess()) {
        LogError("qzdcom::FileDownloadReceiver::Receive", L"WriteBuffer failed\n");
        return false;
    }
    return true;
}

bool StreamDownloadReceiver::Receive(const void* data, size_t length)
{
    m_stream->write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    // The stream's state decides, so a failbit set earlier fails every later chunk too.
    return static_cast<bool>(*m_stream);
}

} // namespace qzdcom
