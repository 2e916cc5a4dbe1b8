/*
 * Test fixture base that drives the library against a reference server through exported C calls
 * only. SetUp first requires the server, then resets each process-wide library setting, points the
 * default URL at a listener and initializes the session. TearDown clears the session and undoes
 * the settings. Log lines from the library land in a static list that AllLogs joins, and LastError
 * and Take turn library-allocated strings into std::string and free them.
 */
#pragma once

#include "api/razozev-api.h"
#include "common/testing/ReferenceServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// Talks to the reference server through the library's exports: points the
// library at a listener (tenant "127" and domain "0.0.1" make 127.0.0.1),
// trusts the test CA and collects the library's log lines.
class ApiServerTest : public ::testing::Test {
protected:
    static constexpr const char* kClientId = "client-1";

    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        Logs().clear();
        // The log callback takes no user data, so it can only reach the static list below.
        // Clearing the list first keeps one test's lines out of the next.
        ASSERT_EQ(0, ROZSetLogCB(&CollectLine));
        // These setters take no session, so their values outlive a test; each one is reset here
        // and again in TearDown.
        ROZSetVerbose(0);
        ROZSetTimeout(10, 60);
        ROZSetProxyInfo(nullptr);
        ROZValidateAPISignatures(1);
        ROZSetSSLErrorCB(nullptr, nullptr);
        ASSERT_EQ(0, ROZSetCACertFile(m_server.File("ca").c_str()));
        UseListener("main");
        ROZUserSession_init(&m_session);
    }

    void TearDown() override
    {
        ROZUserSession_clear(&m_session);
        ROZSetSSLErrorCB(nullptr, nullptr);
        ROZSetProxyInfo(nullptr);
        ROZSetVerbose(0);
        ROZValidateAPISignatures(1);
        ROZSetLogCB(nullptr);
    }

    // The tenant is the host's first label, the service domain the rest.
    void UseListener(const std::string& listener)
    {
        const std::string host = m_server.Host(listener);
        const size_t dot = host.find('.');
        m_tenant = host.substr(0, dot);
        const std::string base = "https://" + host.substr(dot + 1) + ":" + std::to_string(m_server.Port(listener));
        ASSERT_EQ(0, ROZSetDefaultURL(base.c_str()));
    }

    void SignIn() { ASSERT_EQ(0, ROZLogin(&m_session, m_tenant.c_str(), nullptr, kClientId)) << LastError(); }

    std::string LastError()
    {
        char* text = ROZGetLastErrorMsg(&m_session);
        std::string out = text ? text : "(null)";
        ROZFree(text);
        return out;
    }

    std::string AllLogs()
    {
        std::lock_guard<std::mutex> hold(LogLock());
        std::string all;
        for (const auto& line : Logs())
            all += line;
        return all;
    }

    // Copies a string the library handed over and frees it with ROZFree; null becomes "(null)".
    static std::string Take(char* text)
    {
        std::string out = text ? text : "(null)";
        ROZFree(text);
        return out;
    }

    qzdcom::testing::ReferenceServer m_server;
    ROZUserSession m_session = {};
    std::string m_tenant;

private:
    // These are function-local statics shared by every fixture instance. CollectLine and AllLogs
    // both take the lock, so lines may arrive from any thread.
    static std::vector<std::string>& Logs()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& LogLock()
    {
        static std::mutex lock;
        return lock;
    }
    static void CollectLine(const char* line)
    {
        std::lock_guard<std::mutex> hold(LogLock());
        // A null line is stored as an empty one.
        Logs().push_back(line ? line : "");
    }
};
