/*
 * Measures how long the updater takes to refuse a package whose download exceeds its declared
 * size, and the memory it uses. RunDownloadRefusal puts one offer into the reference server's
 * state that declares 19 bytes but serves either 64 bytes or a 256 MB filler, optionally chunked.
 * It starts a ZadWrapper check against that server, trusting the server's CA, and ResultWaiter
 * blocks until the poll thread reports the result. The output shows the elapsed time, the peak
 * working set before and after the check, and the result's detail.
 */
#include "client/bench/BenchSupport.h"
#include "client/update/ZadWrapper.h"
#include "common/Module.h"

namespace clientbench {

namespace {

// Waits for the one result of a check; reports arrive on the wrapper's poll thread.
class ResultWaiter : public qzdclient::UpdateServiceListener {
public:
    void OnUpdateProgress(const std::string&, const std::string&, int) override {}
    // The detail is stored before the event is set, so the waiting thread reads it only after
    // SetEvent. The event is manual-reset and stays set after the first result.
    void OnUpdateResult(bool, const qzdclient::UpdateResult& result) override
    {
        m_detail = result.detail;
        SetEvent(m_done.get());
    }
    void OnAdminCredentialsRequest(unsigned, qzdclient::AdminCredentialsAnswer) override {}

    // Waits up to 600000 ms (10 minutes); false on time-out.
    bool Wait() { return WaitForSingleObject(m_done.get(), 600000) == WAIT_OBJECT_0; }
    const std::string& detail() const { return m_detail; }

private:
    qzdcom::UniqueHandle m_done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::string m_detail;
};

// Reads the whole file in 4096-byte pieces; a file that cannot be opened gives an empty string,
// which goes to SetServerPem as it is.
std::string ReadAll(const std::string& path)
{
    std::string text;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
            text.append(buffer, got);
        std::fclose(in);
    }
    return text;
}

} // namespace

void RunDownloadRefusal(qzdcom::testing::ReferenceServer& server, bool oversized, bool chunked)
{
    const char* sent = oversized ? (chunked ? "256 MB in chunks" : "256 MB") : "64 bytes";
    Json::Value offer;
    offer["id"] = oversized ? "9.0.0-large" : "9.0.0-small";
    offer["version"] = Json::Value(Json::arrayValue);
    offer["version"].append(9);
    offer["version"].append(0);
    offer["version"].append(0);
    offer["build"] = 1;
    offer["size"] = 19;
    offer["sha256"] = std::string(64, '0');
    if (oversized)
        offer["filler"] = Json::Int64(256) << 20;
    else
        offer["file"] = std::string(64, 'x');
    Json::Value state;
    state["updates"]["ruduroviz"].append(offer);
    // When chunked, the GET for the offer's file, named by its id (for example
    // "/zad/files/ruduroviz/9.0.0-large"), is scripted to answer in chunks.
    if (!server.SetState(state)
        || (chunked
            && !server.Script(qzdcom::testing::Answer("GET", "/zad/files/ruduroviz/" + offer["id"].asString())
                                  .OverDefault()
                                  .Chunked()))) {
        std::printf("the reference server refused the catalogue\n");
        return;
    }
    const std::string folder = qzdcom::StringUtil::WideToUtf8(qzdcom::ModuleFolder(nullptr) + L"\\");
    ResultWaiter waiter;
    zad::ZadWrapper wrapper(folder, std::string(), &waiter);
    wrapper.SetServerPem(ReadAll(server.File("ca")));
    // Taken before the check, so the two printed figures show any growth during it.
    const double peakBefore = PeakWorkingSetMb();
    const LARGE_INTEGER start = Now();
    if (!wrapper.BeginCheck(server.Url("main", "/zad")) || !waiter.Wait()) {
        std::printf("the check did not end\n");
        return;
    }
    std::printf("refusing a package declared as 19 bytes, %s sent: %.3f s, peak working set %.1f MB "
                "(%.1f MB before the check): %s\n",
        sent, Seconds(start), PeakWorkingSetMb(), peakBefore, waiter.detail().c_str());
}

} // namespace clientbench
