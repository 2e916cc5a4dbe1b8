#pragma once

#include "common/PipeServer.h"
#include "common/base/CriticalSection.h"
#include "common/base/UniqueResource.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <windows.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qzdcom::testing {

// A stand-in for a pipe's server (the tray client, the App-V helper
// service), built on pipelib::PipeServer: it records every request and
// answers each with the next scripted answer, or with success in the current
// form once the script has run out. Start, Stop and the script calls belong
// to the test's thread; the answers are given on the server thread.
class ScriptedPipeServer : private pipelib::PipeServerHelper {
public:
    explicit ScriptedPipeServer(const std::wstring& pipeName) : m_server(pipeName, this, nullptr) {}
    ScriptedPipeServer(const ScriptedPipeServer&) = delete;
    ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;
    ~ScriptedPipeServer() { m_server.Stop(); }

    bool Start() { return m_server.Start(); }
    void Stop() { m_server.Stop(); }

    // The reply text as it goes out (the server adds the NUL).
    void Reply(const std::string& text) { Push({Answer::Kind::kText, text, nullptr}); }
    // {"status": {"code": code[, "detail": detail]}} in the styled form.
    void ReplyStatus(int code, const std::string& detail = std::string()) { Reply(StatusReply(code, detail)); }
    // {"status": "success" or "error", "message": message}.
    void ReplyOlderForm(bool success, const std::string& message)
    {
        Json::Value reply(Json::objectValue);
        reply["status"] = success ? "success" : "error";
        reply["message"] = message;
        Reply(Json::StyledWriter().write(reply));
    }
    // Reads the request and closes the connection without a reply.
    void Drop() { Push({Answer::Kind::kDrop, std::string(), nullptr}); }
    // Holds the reply back until the event is set (the event is not owned).
    void ReplyAfter(HANDLE event, const std::string& text) { Push({Answer::Kind::kText, text, event}); }

    static std::string StatusReply(int code, const std::string& detail = std::string())
    {
        Json::Value status(Json::objectValue);
        status["code"] = code;
        if (!detail.empty())
            status["detail"] = detail;
        Json::Value reply(Json::objectValue);
        reply["status"] = status;
        return Json::StyledWriter().write(reply);
    }

    // The requests so far, as they arrived (without their NUL).
    std::vector<std::string> Requests()
    {
        CriticalSectionLock lock(&m_lock);
        return m_requests;
    }
    size_t RequestCount() { return Requests().size(); }
    // The index-th request parsed; null when it is missing or not JSON.
    Json::Value Request(size_t index)
    {
        const std::vector<std::string> requests = Requests();
        Json::Value value;
        if (index >= requests.size())
            return value;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        const std::string& text = requests[index];
        if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
            return Json::Value();
        return value;
    }
    // True once count requests have arrived; false after timeoutMs.
    bool WaitForRequests(size_t count, DWORD timeoutMs)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            if (RequestCount() >= count)
                return true;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            WaitForSingleObject(m_arrived.get(), static_cast<DWORD>(deadline - now));
        }
    }

private:
    struct Answer {
        enum class Kind { kText, kDrop };
        Kind kind;
        std::string text;
        HANDLE waitFor;
    };

    void Push(const Answer& answer)
    {
        CriticalSectionLock lock(&m_lock);
        m_script.push_back(answer);
    }

    void HandlePipeMessage(std::string* reply, const std::string& request) override
    {
        Answer answer{Answer::Kind::kText, StatusReply(0), nullptr};
        {
            CriticalSectionLock lock(&m_lock);
            m_requests.push_back(request);
            if (!m_script.empty()) {
                answer = m_script.front();
                m_script.pop_front();
            }
        }
        SetEvent(m_arrived.get());
        if (answer.waitFor)
            WaitForSingleObject(answer.waitFor, 60000);
        // The pipe server answers nothing when its helper throws.
        if (answer.kind == Answer::Kind::kDrop)
            throw std::runtime_error("scripted drop");
        *reply = answer.text;
    }

    CriticalSection m_lock;
    std::deque<Answer> m_script;
    std::vector<std::string> m_requests;
    UniqueHandle m_arrived{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    pipelib::PipeServer m_server;
};

} // namespace qzdcom::testing
