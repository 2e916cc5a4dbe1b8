#pragma once

#include "api/Library.h"
#include "api/Records.h"
#include "api/Request.h"
#include "common/testing/ReferenceServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// A session of the request engine itself, for tenant "127" on the reference
// server's main listener, with signature checks off. Subclasses add what
// their cases need in SetUp after calling this one; URLs made with Url()
// are freed on TearDown.
class EngineSessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        const std::string base = "https://0.0.1:" + std::to_string(m_server.Port("main"));
        ASSERT_EQ(0, razozev::ROZSetDefaultURL(base.c_str()));
        ASSERT_EQ(0, razozev::ROZSetCACertFile(m_server.File("ca").c_str()));
        razozev::ROZValidateAPISignatures(0);
        razozev::ensureSessionTransport(&m_session);
        ASSERT_NE(nullptr, m_session.transport);
        m_session.orgName = razozev::ROZCopyString("127");
    }
    void TearDown() override
    {
        for (char* url : m_urls)
            std::free(url);
        razozev::ROZUserSession_clear(&m_session);
        razozev::ROZValidateAPISignatures(1);
        razozev::ROZSetCACertFile(nullptr);
        razozev::ROZSetDefaultURL(nullptr);
    }
    // The full service URL of a path under the tenant.
    char* Url(const char* path)
    {
        m_urls.push_back(razozev::buildServiceUrl("127", path, nullptr, nullptr));
        return m_urls.back();
    }

    qzdcom::testing::ReferenceServer m_server;
    ROZUserSession m_session = {};

private:
    std::vector<char*> m_urls;
};
