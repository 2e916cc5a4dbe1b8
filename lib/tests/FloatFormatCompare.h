// The printf engines' floating conversions against the C runtime's own
// (msvcrt's _vsnprintf and _vsnwprintf, looked up by name so that no
// replacement from the compiler's headers stands in), on a corpus of
// doubles: random bit patterns, and values the digits are most often wrong
// for. Shared by lib_tests (a sample) and lib_bench (a million and more).
#pragma once

#include <windows.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <cwchar>

#include "lib/string/fmtEngine.h"

namespace floatcompare {

using NarrowFn = int(__cdecl*)(char*, size_t, const char*, va_list);
using WideFn = int(__cdecl*)(wchar_t*, size_t, const wchar_t*, va_list);

inline HMODULE Crt()
{
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    return crt != nullptr ? crt : LoadLibraryW(L"msvcrt.dll");
}

inline NarrowFn CrtNarrow()
{
    return reinterpret_cast<NarrowFn>(reinterpret_cast<void*>(GetProcAddress(Crt(), "_vsnprintf")));
}

inline WideFn CrtWide()
{
    return reinterpret_cast<WideFn>(reinterpret_cast<void*>(GetProcAddress(Crt(), "_vsnwprintf")));
}

// The narrow formats carry no width on a conversion that can print an
// exponent: the narrow engine writes at least two exponent digits where the
// runtime writes three, which the comparison evens out by dropping a zero,
// and a width would pad the two differently. The wide engine writes three,
// as the runtime does, and gets every width.
inline const std::vector<const char*>& NarrowFormats()
{
    static const std::vector<const char*> formats = {"%f", "%e", "%g", "%.17g", "%.0f", "%.1f", "%.2f", "%.15f",
        "%.0e", "%.3e", "%.16e", "%#g", "%#.0f", "%#.0e", "%+e", "% g", "%E", "%G", "%#.17G", "%.1g", "%.40f",
        "%.100e", "%.300f", "%-+f|", "%012.4f", "% -20.6f|"};
    return formats;
}

inline const std::vector<const wchar_t*>& WideFormats()
{
    static const std::vector<const wchar_t*> formats = {L"%f", L"%e", L"%g", L"%.17g", L"%015e", L"%-20.10g|",
        L"%+020.3E", L"% 012g", L"%#015.0e", L"%#-12.3G|", L"%.25e", L"%.5f"};
    return formats;
}

inline int CallOurs(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* buffer = out;
    const int n = FmtEngine_NarrowC(&buffer, size, format, args);
    va_end(args);
    return n;
}

inline int CallOursWide(wchar_t* out, size_t size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    wchar_t* buffer = out;
    const int n = FmtEngine_Wide(&buffer, size, format, args);
    va_end(args);
    return n;
}

inline int CallCrt(NarrowFn crt, char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = crt(out, size, format, args);
    va_end(args);
    return n;
}

inline int CallCrtWide(WideFn crt, wchar_t* out, size_t size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = crt(out, size, format, args);
    va_end(args);
    return n;
}

// The runtime's exponent with its leading zero dropped ("e+005" to "e+05"),
// as the narrow engine writes it.
inline std::string TwoDigitExponent(std::string text)
{
    for (size_t i = 0; i + 4 < text.size(); i++) {
        if ((text[i] == 'e' || text[i] == 'E') && (text[i + 1] == '+' || text[i + 1] == '-') && text[i + 2] == '0' &&
            std::isdigit(static_cast<unsigned char>(text[i + 3])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 4]))) {
            text.erase(i + 2, 1);
            break;
        }
    }
    return text;
}

// Digits in a text: the runtime prints any number of them, the engines
// refuse more than their generator's 348.
template <typename Char>
size_t CountDigits(const Char* text)
{
    size_t count = 0;
    for (; *text != 0; text++) {
        count += *text >= '0' && *text <= '9';
    }
    return count;
}

struct Result {
    long long compared = 0;
    long long beyondGenerator = 0;
    long long mismatches = 0;
    std::vector<std::string> firstMismatches;
};

inline void Note(Result* result, const std::string& what)
{
    result->mismatches++;
    if (result->firstMismatches.size() < 10)
        result->firstMismatches.push_back(what);
}

inline std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text != 0; text++)
        out += static_cast<char>(*text);
    return out;
}

// The conversions the speed goal names, for the largest corpora.
inline const std::vector<const char*>& CoreFormats()
{
    static const std::vector<const char*> formats = {"%f", "%e", "%g", "%.17g"};
    return formats;
}

// Every format of both engines for one value, or the core formats of the
// narrow engine alone.
inline void CompareValue(double value, Result* result, bool core = false)
{
    static const NarrowFn crt = CrtNarrow();
    static const WideFn crtWide = CrtWide();
    char ours[1024];
    char theirs[1024];
    for (const char* format : core ? CoreFormats() : NarrowFormats()) {
        const int n = CallOurs(ours, sizeof ours, format, value);
        CallCrt(crt, theirs, sizeof theirs, format, value);
        theirs[sizeof theirs - 1] = 0;
        result->compared++;
        if (n < 0 && CountDigits(theirs) > 348) {
            result->beyondGenerator++;
            continue;
        }
        if (n < 0 || TwoDigitExponent(theirs) != ours) {
            char shown[64];
            CallCrt(crt, shown, sizeof shown, "%.17g", value);
            Note(result, std::string(format) + " of " + shown + ": ours " + (n < 0 ? "(failed)" : ours) +
                    ", runtime " + theirs);
        }
    }
    if (core)
        return;
    wchar_t oursWide[512];
    wchar_t theirsWide[512];
    for (const wchar_t* format : WideFormats()) {
        const int n = CallOursWide(oursWide, 512, format, value);
        CallCrtWide(crtWide, theirsWide, 512, format, value);
        theirsWide[511] = 0;
        result->compared++;
        if (n < 0 || std::wcscmp(oursWide, theirsWide) != 0) {
            char shown[64];
            CallCrt(crt, shown, sizeof shown, "%.17g", value);
            Note(result, Narrow(format) + " of " + shown + ": ours " + (n < 0 ? std::string("(failed)") : Narrow(oursWide)) +
                    ", runtime " + Narrow(theirsWide));
        }
    }
}

// Values whose digits are most often wrong: zeros, subnormals, the ends of
// the range, powers of ten and their neighbours, values exactly halfway
// between two results at some precision, integers near 2^53.
inline std::vector<double> EdgeValues()
{
    std::vector<double> values = {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072009e-308, DBL_MIN, DBL_MAX, -DBL_MAX,
        DBL_EPSILON, 1.0, -1.0, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 0.5, 1.5, 2.5, 9.5, 99.5, 999.5, 0.25, 0.75, 0.125,
        0.375, 0.05, 0.95, 1.005, 2.675, 1.0005, 125.0, 1250.0, 12345.0, 9007199254740991.0, 9007199254740992.0,
        9007199254740993.0, 1e23, 8.5e22, 4.35, 0.000123, 0.0049, 0.0051, 9.9999, 999.9999999999999, 1e-5, 1e-4,
        123456789.0, 0.9999995, 0.99999949999999995, 9.9999999999999995e22, 5e-1, 5e-2, 0.015625, 3.0517578125e-05};
    for (int exponent = -323; exponent <= 308; exponent++) {
        const double power = std::pow(10.0, exponent);
        if (!std::isfinite(power) || power == 0)
            continue;
        values.push_back(power);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(std::nextafter(power, DBL_MAX));
    }
    for (int bits = 1; bits <= 1074; bits += 7)
        values.push_back(std::ldexp(1.0, -bits));
    for (int bits = 1; bits <= 1023; bits += 5)
        values.push_back(std::ldexp(1.0, bits));
    // Odd multiples of a power of two end in a 5 at the place of that power:
    // halfway at one place fewer.
    for (int places = 1; places <= 30; places++) {
        for (int odd = 1; odd < 400; odd += 2)
            values.push_back(std::ldexp(static_cast<double>(odd), -places));
    }
    // Integers that end in 5 after their significant digits: halfway in e and g.
    for (int value = 5; value < 100000; value += 10)
        values.push_back(value);
    for (int value = 5; value < 100000; value += 1000)
        values.push_back(value * 1e10);
    return values;
}

// A finite double, its bits drawn at random (so every exponent alike), one
// of the short binary fractions that make halfway cases, or a value written
// with a few decimal digits.
inline double RandomValue(std::mt19937_64& random)
{
    const uint64_t bits = random();
    if ((bits & 7) == 1) {
        // A value written with a few decimal digits, as people write them.
        const double digits = static_cast<double>((bits >> 9) % 10000000);
        const int exponent = static_cast<int>((bits >> 40) % 40) - 20;
        return digits * std::pow(10.0, exponent) * ((bits >> 63) ? -1 : 1);
    }
    if ((bits & 7) == 0) {
        const int places = static_cast<int>((bits >> 3) % 60);
        const double odd = static_cast<double>(((bits >> 9) % (uint64_t{1} << 40)) | 1);
        return std::ldexp(odd, -places) * ((bits >> 63) ? -1 : 1);
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value))
        value = std::ldexp(static_cast<double>(bits >> 12), -60);
    return value;
}

}  // namespace floatcompare
