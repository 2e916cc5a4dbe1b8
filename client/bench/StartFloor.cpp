// The start-up floor for client_bench: the least a tray program must do
// to complete the tray client's first check under Wine. It makes a hidden
// window and a notification icon, then sends the requests the tray client
// sent up to its first completed check, back to back through libcurl on one
// connection, trusting what the client trusts (the user's ROOT store, read
// by libcurl itself). When every answer is in it sets "Local\\ClientBenchFloorDone"
// and ends with 0; 1 when a request failed or the file cannot be read.
//   client_bench_floor.exe REQUESTS-FILE
// The requests file holds, per request, the fields method, URL, header
// count, each header line and body, each written as "<bytes>\n<text>\n".
#include "client/bench/FloorWindow.h"

#include <curl/curl.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Request {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    std::string body;
};

bool ReadField(FILE* file, std::string* field)
{
    unsigned long length = 0;
    if (std::fscanf(file, "%lu", &length) != 1 || std::fgetc(file) != '\n')
        return false;
    field->resize(length);
    if (length && std::fread(&(*field)[0], 1, length, file) != length)
        return false;
    return std::fgetc(file) == '\n';
}

bool ReadRequests(const wchar_t* path, std::vector<Request>* requests)
{
    FILE* file = _wfopen(path, L"rb");
    if (!file)
        return false;
    bool ok = true;
    for (;;) {
        Request request;
        if (!ReadField(file, &request.method))
            break;
        std::string count;
        ok = ReadField(file, &request.url) && ReadField(file, &count);
        for (long i = 0; ok && i < std::atol(count.c_str()); ++i) {
            request.headers.emplace_back();
            ok = ReadField(file, &request.headers.back());
        }
        ok = ok && ReadField(file, &request.body);
        if (!ok)
            break;
        requests->push_back(std::move(request));
    }
    std::fclose(file);
    return ok && !requests->empty();
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

bool Send(CURL* curl, const Request& request)
{
    curl_easy_reset(curl);
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    return result == CURLE_OK;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 1;
    const FloorWindow window(instance, L"ClientBenchStartFloor", L"start floor");

    std::vector<Request> requests;
    bool ok = ReadRequests(argv[1], &requests);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    for (size_t i = 0; ok && i < requests.size(); ++i)
        ok = Send(curl, requests[i]);
    curl_easy_cleanup(curl);
    if (ok) {
        if (HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\ClientBenchFloorDone")) {
            SetEvent(done);
            CloseHandle(done);
        }
    }
    LocalFree(argv);
    return ok ? 0 : 1;
}
