#pragma once

#include <cstddef>
#include <cstdio>
#include <sstream>

namespace qzdcom {

// Where a download's body goes, chunk by chunk, as it arrives.
class HttpDownloadReceiver {
public:
    // True when the bytes were taken; false ends the download.
    virtual bool Receive(const void* data, size_t length) = 0;

protected:
    ~HttpDownloadReceiver() = default;
};

// Writes the body to an open C stream, which it does not own.
class FileDownloadReceiver : public HttpDownloadReceiver {
public:
    explicit FileDownloadReceiver(FILE* stream) : m_stream(stream) {}
    bool Receive(const void* data, size_t length) override;

private:
    FILE* m_stream;
};

// Appends the body to a memory stream, which it does not own.
class StreamDownloadReceiver : public HttpDownloadReceiver {
public:
    explicit StreamDownloadReceiver(std::ostream* stream) : m_stream(stream) {}
    bool Receive(const void* data, size_t length) override;

private:
    std::ostream* m_stream;
};

} // namespace qzdcom
