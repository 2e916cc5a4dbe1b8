/*
 * Checks the security attributes built by the local-system pipe provider: the DACL should give the
 * system account the requested access, the current user read and write, and Administrators full
 * access, with no inheritable entries. The helpers turn an ACL into a sorted list of (SID text,
 * mask) pairs, so a list built in memory or read back from a live pipe compares with the expected
 * one whatever the entry order. The second test starts a real pipe server with the provider,
 * connects a client and reads the owner and DACL through the client's handle.
 */
#include "common/PipeSecurityAttrLocalSystem.h"

#include "common/testing/PipeTestClient.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using qzdcom::UniqueHandle;
using qzdcom::UniqueLocal;

using AceList = std::vector<std::pair<std::wstring, DWORD>>;

// Its handler is empty; the second test only needs a server to stand up.
class SilentHelper : public pipelib::PipeServerHelper {
public:
    void HandlePipeMessage(std::string* reply, const std::string& request) override {}
};

// The text is copied into the returned wstring before UniqueLocal frees the system's string; a
// failed conversion gives "?".
std::wstring SidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"?";
    UniqueLocal owner(text);
    return text;
}

std::wstring TokenSidText(TOKEN_INFORMATION_CLASS kind)
{
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
        return L"";
    // The 512-byte buffer holds the token structure and its SID. If the token cannot be opened or
    // read, the result is an empty string, which matches no real entry.
    BYTE buffer[512];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), kind, buffer, sizeof(buffer), &size))
        return L"";
    // TOKEN_USER and TOKEN_OWNER both begin with the SID's address.
    return SidText(kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
}

// Every entry as (SID, mask), generic rights mapped to file rights so that a
// list read back from a pipe compares with the one it was made from. An
// entry that is not an allow entry shows as "deny or other".
AceList Entries(PACL acl)
{
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    AceList entries;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            break;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // A non-allow entry is kept with mask 0 rather than skipped, so an unexpected deny entry
        // still makes the lists differ.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            entries.emplace_back(L"deny or other", 0);
            continue;
        }
        DWORD mask = allowed->Mask;
        MapGenericMask(&mask, &mapping);
        entries.emplace_back(SidText(&allowed->SidStart), mask);
    }
    // Sorting by SID text and then mask makes the comparison ignore ACE order.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// S-1-5-18 is LocalSystem with the requested access, and S-1-5-32-544 is the built-in
// Administrators group with all access; each mask is mapped the same way as in Entries.
AceList Expected(DWORD systemAccess)
{
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD user = GENERIC_READ | GENERIC_WRITE;
    DWORD all = GENERIC_ALL;
    MapGenericMask(&systemAccess, &mapping);
    MapGenericMask(&user, &mapping);
    MapGenericMask(&all, &mapping);
    AceList expected = {{L"S-1-5-18", systemAccess}, {TokenSidText(TokenUser), user}, {L"S-1-5-32-544", all}};
    std::sort(expected.begin(), expected.end());
    return expected;
}

TEST(PipeSecurityAttrLocalSystem, AdmitsTheSystemTheUserAndAdministratorsOnly)
{
    // Full and read-only system access are both tried, so the system entry must follow the
    // argument.
    for (const DWORD systemAccess : {static_cast<DWORD>(GENERIC_ALL), static_cast<DWORD>(GENERIC_READ)}) {
        SCOPED_TRACE(systemAccess);
        const auto provider = pipelib::PipeSecurityAttrLocalSystem::Create(systemAccess);
        ASSERT_NE(nullptr, provider);
        SECURITY_ATTRIBUTES* attributes = provider->GetSecurityAttributes();
        ASSERT_NE(nullptr, attributes);
        EXPECT_EQ(sizeof(SECURITY_ATTRIBUTES), attributes->nLength);
        EXPECT_FALSE(attributes->bInheritHandle);

        BOOL present = FALSE;
        BOOL defaulted = TRUE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted));
        EXPECT_TRUE(present);
        EXPECT_FALSE(defaulted);
        ASSERT_NE(nullptr, acl);
        EXPECT_EQ(Expected(systemAccess), Entries(acl));
        // No entry may carry object or container inheritance flags.
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(GetAce(acl, i, &ace));
            EXPECT_EQ(0, static_cast<ACE_HEADER*>(ace)->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        }
    }
}

// Wine does not enforce the list, so the test reads it back from the pipe.
TEST(PipeSecurityAttrLocalSystem, PipeCarriesTheListAndTheCreatorAsOwner)
{
    const auto provider = pipelib::PipeSecurityAttrLocalSystem::Create(GENERIC_ALL);
    ASSERT_NE(nullptr, provider);
    SilentHelper helper;
    const std::wstring name = qzdcom::testing::UniquePipeName();
    pipelib::PipeServer server(name, &helper, provider.get());
    server.SetIoTimeout(1000);
    ASSERT_TRUE(server.Start());

    qzdcom::testing::PipeTestClient client;
    ASSERT_EQ(0u, client.Open(name, 15000));
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Reading through the client's handle shows the pipe as it was created, including its owner,
    // which must be the token's default owner.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
        GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &owner, nullptr, &acl, nullptr, &descriptor));
    // owner and acl point into this descriptor, so freeing it through UniqueLocal at scope end
    // keeps them valid for the checks.
    UniqueLocal descriptorOwner(descriptor);
    EXPECT_EQ(TokenSidText(TokenOwner), SidText(owner));
    EXPECT_EQ(Expected(GENERIC_ALL), Entries(acl));
    client.Close();
    server.Stop();
}

} // namespace
