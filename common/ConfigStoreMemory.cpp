/*
 * Keeps texts and numbers in one name-to-text map and byte blocks in a second map, and answers
 * every call with success. Numbers go through their decimal text, so GetDword and GetString on the
 * same name see one value.
 */
#include "common/ConfigStoreMemory.h"

#include "common/ObjLeak.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <cwchar>

namespace qzdcom {

ConfigStoreMemory::ConfigStoreMemory()
{
    ObjLeak::Created("ConfigStoreMemory");
}

ConfigStoreMemory::~ConfigStoreMemory()
{
    ObjLeak::Deleted("ConfigStoreMemory");
}

// operator[] enters an unknown name with an empty text, so the read always succeeds.
Status ConfigStoreMemory::GetString(const std::wstring& name, std::wstring* value)
{
    *value = m_texts[name];
    return Status(SC_SUCCESS);
}

Status ConfigStoreMemory::SetString(const std::wstring& name, const std::wstring& value)
{
    m_texts[name] = value;
    return Status(SC_SUCCESS);
}

// Round trip example: SetDword of 4294967295 stores "-1"; wcstol gives -1 and the cast back
// restores 4294967295.
Status ConfigStoreMemory::GetDword(const std::wstring& name, uint32_t* value)
{
    // wcstol clamps what does not fit in 32 bits; the text was written from 32 bits anyway.
    const long number = wcstol(m_texts[name].c_str(), nullptr, 10);
    *value = static_cast<uint32_t>(number);
    return Status(SC_SUCCESS);
}

Status ConfigStoreMemory::SetDword(const std::wstring& name, uint32_t value)
{
    m_texts[name] = StringUtil::Format(L"%ld", static_cast<long>(static_cast<int32_t>(value)));
    return Status(SC_SUCCESS);
}

Status ConfigStoreMemory::GetBytes(const std::wstring& name, std::unique_ptr<BYTE[]>* bytes, uint32_t* length)
{
    const auto found = m_bytes.find(name);
    if (found == m_bytes.end()) {
        bytes->reset();
        *length = 0;
        return Status(SC_SUCCESS);
    }
    // A block stored empty still yields a zero-length buffer, not null, together with length 0.
    auto copy = std::make_unique<BYTE[]>(found->second.size());
    std::copy(found->second.begin(), found->second.end(), copy.get());
    *bytes = std::move(copy);
    *length = static_cast<uint32_t>(found->second.size());
    return Status(SC_SUCCESS);
}

Status ConfigStoreMemory::SetBytes(const std::wstring& name, const BYTE* bytes, uint32_t length)
{
    // Null bytes or a zero length both store an empty block.
    m_bytes[name] = length && bytes ? std::vector<BYTE>(bytes, bytes + length) : std::vector<BYTE>();
    return Status(SC_SUCCESS);
}

} // namespace qzdcom
