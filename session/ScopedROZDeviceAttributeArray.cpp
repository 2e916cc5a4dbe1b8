/*
 * Builds and frees the NULL-terminated C array of name-value attributes that the session API
 * takes. Fill allocates one zeroed slot more than there are entries, so the last slot stays null
 * and marks the end. Reset walks the slots up to that null and frees each attribute's texts, the
 * attribute itself and then the array.
 */
#include "session/ScopedROZDeviceAttributeArray.h"

#include "common/StringUtil.h"

#include <cstdlib>

namespace qzdrudero {

ScopedROZDeviceAttributeArray::ScopedROZDeviceAttributeArray(const std::map<std::wstring, std::wstring>& attributes)
{
    Fill(attributes);
}

ScopedROZDeviceAttributeArray::~ScopedROZDeviceAttributeArray()
{
    Reset();
}

bool ScopedROZDeviceAttributeArray::Fill(const std::map<std::wstring, std::wstring>& attributes)
{
    Reset();
    // Three attributes get four zeroed pointers; the fourth stays null as the terminator.
    m_array = static_cast<ROZDeviceAttribute**>(std::calloc(attributes.size() + 1, sizeof(ROZDeviceAttribute*)));
    if (!m_array)
        return false;
    size_t slot = 0;
    for (const auto& [name, value] : attributes) {
        auto* attribute = static_cast<ROZDeviceAttribute*>(std::calloc(1, sizeof(ROZDeviceAttribute)));
        if (!attribute) {
            Reset();
            return false;
        }
        // The slot is filled before the texts are copied, and unfilled slots are still null, so a
        // Reset after any failure frees exactly what was built.
        m_array[slot++] = attribute;
        attribute->name = ROZCopyString(qzdcom::StringUtil::WideToUtf8(name).c_str());
        attribute->value = ROZCopyString(qzdcom::StringUtil::WideToUtf8(value).c_str());
        if (!attribute->name || !attribute->value) {
            Reset();
            return false;
        }
    }
    return true;
}

bool ScopedROZDeviceAttributeArray::Rebuild(const std::map<std::wstring, std::wstring>& attributes)
{
    Reset();
    return Fill(attributes);
}

void ScopedROZDeviceAttributeArray::Reset()
{
    if (!m_array)
        return;
    for (ROZDeviceAttribute** slot = m_array; *slot; ++slot) {
        ROZFree((*slot)->name);
        ROZFree((*slot)->value);
        std::free(*slot);
    }
    std::free(m_array);
    // Left null so that a second Reset, as from the destructor, does nothing.
    m_array = nullptr;
}

} // namespace qzdrudero
