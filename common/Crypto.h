#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qzdcom {

// Per-user data protection for short secrets, SHA-256 digests and base64.
// Stateless; any thread. Failures are logged once and give null or an empty
// text; nothing throws but allocation.
class Crypto {
public:
    // Protects the text's bytes (no terminator) for the signed-in Windows
    // user. The wide form keeps the low 8 bits of each code unit. Null, with
    // *length untouched, for an empty text or a failure.
    static std::unique_ptr<BYTE[]> Encrypt(const std::string& text, uint32_t* length);
    static std::unique_ptr<BYTE[]> Encrypt(const std::wstring& text, uint32_t* length);
    // One character per plain byte; empty for an empty block, a damaged one
    // or one protected for another user.
    static std::wstring Decrypt(const BYTE* bytes, uint32_t length);

    // The platform steps: on success a new block and *length its size; null
    // and *length untouched on failure.
    static std::unique_ptr<BYTE[]> encrypt(const BYTE* bytes, uint32_t* length);
    static std::unique_ptr<BYTE[]> decrypt(const BYTE* bytes, uint32_t* length);

    // 64 lower-case hexadecimal digits; empty on failure. The 16- and 32-bit
    // forms hash their units little-endian; a wide text hashes its UTF-16
    // code units without the terminator.
    static std::wstring SHA256(const std::vector<uint8_t>& data);
    static std::wstring SHA256(const std::vector<uint16_t>& data);
    static std::wstring SHA256(const std::vector<uint32_t>& data);
    static std::wstring SHA256(const std::wstring& text);

    // Standard alphabet, "=" padding, no line breaks.
    static std::string Base64Encode(const std::string& bytes);
};

} // namespace qzdcom
