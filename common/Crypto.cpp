/*
 * Wraps the Windows data-protection calls and the older CryptoAPI's SHA-256 hash behind static
 * methods. Encrypt and Decrypt turn text into bytes and back, and pass the bytes to encrypt and
 * decrypt. Those two copy the system's output into a block that the caller owns. Every SHA256 form
 * reduces its input to a byte range for HashBytes, which uses one provider shared by every thread.
 */
#include "common/Crypto.h"

#include "common/Log.h"
#include "common/UniqueCrypt.h"
#include "common/Util.h"

#include <algorithm>
#include <atomic>

namespace qzdcom {

namespace {

// Log tag for every hashing failure; the encryption paths pass their own method names instead.
constexpr char kTag[] = "qzdcom::Crypto::SHA256";

// The copy is a block the caller owns, so the system's buffer can be released as soon as the copy
// exists.
std::unique_ptr<BYTE[]> CopyBlob(const DATA_BLOB& blob)
{
    auto copy = std::make_unique<BYTE[]>(blob.cbData);
    std::copy(blob.pbData, blob.pbData + blob.cbData, copy.get());
    return copy;
}

// Acquiring a provider costs far more than hashing a short text (a package
// of a hundred files hashes a hundred paths), so one is kept for the
// process's life; a provider handle serves several threads at once.
HCRYPTPROV HashProvider()
{
    // Zero means no provider yet; a failed acquire stores nothing, so the next call tries again.
    static std::atomic<HCRYPTPROV> kept{0};
    HCRYPTPROV provider = kept.load();
    if (provider)
        return provider;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        LogError(kTag, L"CryptAcquireContext failed, error %ls\n", Util::FormatLastError().c_str());
        return 0;
    }
    // Two threads may each acquire a provider; the compare-exchange stores only the first, and the
    // loser releases its own and returns the winner's.
    HCRYPTPROV first = 0;
    if (!kept.compare_exchange_strong(first, provider)) {
        CryptReleaseContext(provider, 0);
        return first;
    }
    return provider;
}

// The units are hashed as their little-endian bytes, which is how x86 holds them.
std::wstring HashBytes(const BYTE* data, size_t size)
{
    const HCRYPTPROV provider = HashProvider();
    if (!provider)
        return L"";
    UniqueCryptHash hash;
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, hash.receive())) {
        LogError(kTag, L"CryptCreateHash failed, error %ls\n", Util::FormatLastError().c_str());
        return L"";
    }
    if (!CryptHashData(hash.get(), data, static_cast<DWORD>(size), 0)) {
        LogError(kTag, L"CryptHashData failed, error %ls\n", Util::FormatLastError().c_str());
        return L"";
    }
    // A SHA-256 digest is 32 bytes, which gives the 64 hex digits.
    BYTE digest[32];
    DWORD digestSize = sizeof(digest);
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &digestSize, 0)) {
        LogError(kTag, L"CryptGetHashParam failed, error %ls\n", Util::FormatLastError().c_str());
        return L"";
    }
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
    for (DWORD i = 0; i < digestSize; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace

std::unique_ptr<BYTE[]> Crypto::encrypt(const BYTE* bytes, uint32_t* length)
{
    // *length comes in as the plain size; DATA_BLOB takes a non-const pointer, hence the cast.
    DATA_BLOB plain = {*length, const_cast<BYTE*>(bytes)};
    DATA_BLOB sealed = {};
    // No entropy is passed here or in decrypt, so decrypt needs only the block and the same user.
    if (!CryptProtectData(&plain, L"", nullptr, nullptr, nullptr, 0, &sealed)) {
        LogError("qzdcom::Crypto::encrypt", L"CryptProtectData failed, error %ls\n", Util::FormatLastError().c_str());
        return nullptr;
    }
    // owner releases the system's buffer on return, after the copy; *length changes only on this
    // path.
    UniqueLocal owner(sealed.pbData);
    auto copy = CopyBlob(sealed);
    *length = sealed.cbData;
    return copy;
}

std::unique_ptr<BYTE[]> Crypto::decrypt(const BYTE* bytes, uint32_t* length)
{
    DATA_BLOB sealed = {*length, const_cast<BYTE*>(bytes)};
    DATA_BLOB plain = {};
    if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &plain)) {
        LogError("qzdcom::Crypto::decrypt", L"CryptUnprotectData failed, error %ls\n",
            Util::FormatLastError().c_str());
        return nullptr;
    }
    UniqueLocal owner(plain.pbData);
    // The plain bytes are a secret: wiped before the system's buffer goes back.
    auto copy = CopyBlob(plain);
    SecureZeroMemory(plain.pbData, plain.cbData);
    *length = plain.cbData;
    return copy;
}

std::unique_ptr<BYTE[]> Crypto::Encrypt(const std::string& text, uint32_t* length)
{
    if (text.empty()) {
        LogError("qzdcom::Crypto::Encrypt", L"Encryption text is empty\n");
        return nullptr;
    }
    // The size goes through a local so that *length is written only on success.
    uint32_t size = static_cast<uint32_t>(text.size());
    auto sealed = encrypt(reinterpret_cast<const BYTE*>(text.data()), &size);
    if (sealed)
        *length = size;
    return sealed;
}

std::unique_ptr<BYTE[]> Crypto::Encrypt(const std::wstring& text, uint32_t* length)
{
    std::string bytes;
    bytes.reserve(text.size());
    // Each unit keeps its low byte: U+00E9 gives 0xE9 and U+263A gives 0x3A. An empty text narrows
    // to nothing and is refused by the narrow overload.
    for (const wchar_t c : text)
        bytes += static_cast<char>(c & 0xFF);
    auto sealed = Encrypt(bytes, length);
    // The narrowed copy holds the secret too, so it is wiped whether or not encryption succeeded.
    SecureZeroMemory(bytes.data(), bytes.size());
    return sealed;
}

std::wstring Crypto::Decrypt(const BYTE* bytes, uint32_t length)
{
    // A null pointer or a zero length is refused before the platform call.
    if (length == 0 || !bytes) {
        LogError("qzdcom::Crypto::Decrypt", L"Decryption text is empty\n");
        return L"";
    }
    uint32_t size = length;
    const auto plain = decrypt(bytes, &size);
    if (!plain)
        return L"";
    std::wstring text;
    text.reserve(size);
    // Each byte widens to the code unit of the same number, which undoes the wide Encrypt for
    // texts whose units are all below 0x100: byte 0xE9 gives U+00E9.
    for (uint32_t i = 0; i < size; ++i)
        text += static_cast<wchar_t>(plain[i]);
    // The decrypted block is wiped before it is freed; the returned text still holds the plain
    // characters.
    SecureZeroMemory(plain.get(), size);
    return text;
}

std::wstring Crypto::SHA256(const std::vector<uint8_t>& data)
{
    return HashBytes(data.data(), data.size());
}

std::wstring Crypto::SHA256(const std::vector<uint16_t>& data)
{
    // The byte count is twice the unit count: {0x0102} hashes the bytes 02 01.
    return HashBytes(reinterpret_cast<const BYTE*>(data.data()), data.size() * sizeof(uint16_t));
}

std::wstring Crypto::SHA256(const std::vector<uint32_t>& data)
{
    // Three values hash 12 bytes.
    return HashBytes(reinterpret_cast<const BYTE*>(data.data()), data.size() * sizeof(uint32_t));
}

std::wstring Crypto::SHA256(const std::wstring& text)
{
    // The count excludes the terminator.
    return HashBytes(reinterpret_cast<const BYTE*>(text.data()), text.size() * sizeof(wchar_t));
}

std::string Crypto::Base64Encode(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four characters per started group of three bytes: 4 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Whole groups first; each 24-bit group splits into four 6-bit indexes, highest first.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8)
            | static_cast<uint8_t>(bytes[i + 2]);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // left is 0, 1 or 2.
    const size_t left = bytes.size() - i;
    if (left == 0)
        return text;
    // A partial group is filled with zero bits: "Ma" is 0x4D6100 and gives "TWE=", while "M" alone
    // gives "TQ==".
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (left == 2)
        group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
    return text;
}

} // namespace qzdcom
