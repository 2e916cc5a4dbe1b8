// Speed of the runtime library's narrow printf engine and UTF converters
// next to the C runtime's _vsnprintf and Windows' code-page conversions, on
// the same inputs. Run by hand: tools/bench.sh lib
// [--rounds N] [--variants] [--identity N]. Prints the median nanoseconds per call of both
// and the median of the rounds' ratios (ours / theirs).

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lib/string/fmtEngine.h"
#include "lib/string/utfConv.h"
#include "lib/tests/FloatFormatCompare.h"

namespace {

using VsnprintfFn = int(__cdecl*)(char*, size_t, const char*, va_list);

VsnprintfFn CrtVsnprintf()
{
    // The runtime's own function, not a replacement the compiler's headers may map to.
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    if (crt == nullptr) {
        crt = LoadLibraryW(L"msvcrt.dll");
    }
    return reinterpret_cast<VsnprintfFn>(reinterpret_cast<void*>(GetProcAddress(crt, "_vsnprintf")));
}

double NowNs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

// Per-call times of one pair, both measured in the same rounds: the two
// batches of a round run back to back (in alternating order), so a change
// in the machine's load between rounds touches both sides alike. The
// medians over the rounds discard rounds a neighbour's build disturbed.
struct Pair {
    double ours;
    double theirs;
    double ratio;
};

int g_rounds = 15;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <typename F>
double TimeBatch(int iterations, F& f)
{
    double start = NowNs();
    for (int i = 0; i < iterations; i++) {
        f();
    }
    return (NowNs() - start) / iterations;
}

template <typename F, typename G>
Pair Compare(int iterations, F&& ours, G&& theirs)
{
    std::vector<double> oursTimes;
    std::vector<double> theirsTimes;
    std::vector<double> ratios;
    // Warm both up (caches, lazily bound imports) before timing.
    TimeBatch(iterations / 10 + 1, ours);
    TimeBatch(iterations / 10 + 1, theirs);
    for (int round = 0; round < g_rounds; round++) {
        double a;
        double b;
        if (round % 2 == 0) {
            a = TimeBatch(iterations, ours);
            b = TimeBatch(iterations, theirs);
        } else {
            b = TimeBatch(iterations, theirs);
            a = TimeBatch(iterations, ours);
        }
        oursTimes.push_back(a);
        theirsTimes.push_back(b);
        ratios.push_back(a / b);
    }
    return {Median(oursTimes), Median(theirsTimes), Median(ratios)};
}

char g_out[512];
VsnprintfFn g_crt;

int Ours(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* buf = g_out;
    int n = FmtEngine_NarrowLocale(&buf, sizeof g_out, fmt, args);
    va_end(args);
    return n;
}

int OursC(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* buf = g_out;
    int n = FmtEngine_NarrowC(&buf, sizeof g_out, fmt, args);
    va_end(args);
    return n;
}

int Theirs(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = g_crt(g_out, sizeof g_out, fmt, args);
    va_end(args);
    return n;
}

void Report(const char* name, const Pair& pair)
{
    std::printf("%-44s %9.1f ns %9.1f ns   ratio %.2f\n", name, pair.ours, pair.theirs, pair.ratio);
}

void BenchFormat()
{
    const int n = 20000;
    std::printf("printf engine (ours) vs msvcrt _vsnprintf\n");
    Report("literal text, 40 bytes",
           Compare(n, [] { Ours("The quick brown fox jumps over a lazy dog"); },
                   [] { Theirs("The quick brown fox jumps over a lazy dog"); }));
    Report("%d %u %x",
           Compare(n, [] { Ours("%d %u %x", -12345, 4000000000u, 0xBEEF); },
                   [] { Theirs("%d %u %x", -12345, 4000000000u, 0xBEEF); }));
    Report("%s:%d log line",
           Compare(n, [] { Ours("%s:%d Buffer too small 0x%x\n", "lib/string/str.c", 321, 0x1234abcd); },
                   [] { Theirs("%s:%d Buffer too small 0x%x\n", "lib/string/str.c", 321, 0x1234abcd); }));
    Report("%-20s|%08.3d|%I64d",
           Compare(n, [] { Ours("%-20s|%08.3d|%I64d", "name", 42, -1234567890123LL); },
                   [] { Theirs("%-20s|%08.3d|%I64d", "name", 42, -1234567890123LL); }));
    Report("%.3f %e %g",
           Compare(n / 4, [] { Ours("%.3f %e %g", 3.14159, 12345.678, 0.0001); },
                   [] { Theirs("%.3f %e %g", 3.14159, 12345.678, 0.0001); }));
    std::string longText(300, 'x');
    const char* text = longText.c_str();
    Report("%s of 300 bytes",
           Compare(n, [&] { Ours("%s", text); }, [&] { Theirs("%s", text); }));
}

// The float conversions over corpora of doubles: each call formats the next
// value of the corpus, so the digit generators see every kind of value.
void BenchFloatCorpus(const char* corpusName, const std::vector<double>& corpus)
{
    const int n = 20000;
    for (const char* format : floatcompare::CoreFormats()) {
        size_t next = 0;
        size_t nextTheirs = 0;
        std::string label = std::string(format) + ", " + corpusName;
        Report(label.c_str(),
               Compare(n, [&] { Ours(format, corpus[next++ % corpus.size()]); },
                       [&] { Theirs(format, corpus[nextTheirs++ % corpus.size()]); }));
    }
}

void BenchFloats()
{
    std::mt19937_64 random(20261215);
    std::vector<double> bits;
    std::vector<double> everyday;
    std::uniform_real_distribution<double> exponent(-6, 9);
    std::uniform_real_distribution<double> unit(1, 10);
    for (int i = 0; i < 4096; i++) {
        bits.push_back(floatcompare::RandomValue(random));
        // Measurements, prices, durations: a few significant digits, magnitudes 1e-6 to 1e9.
        everyday.push_back(std::round(unit(random) * 1e4) / 1e4 * std::pow(10.0, std::floor(exponent(random))));
    }
    std::printf("\nfloat conversions, printf engine (ours) vs msvcrt _vsnprintf, 4096-value corpora\n");
    BenchFloatCorpus("random bits", bits);
    BenchFloatCorpus("everyday values", everyday);
}

// Every edge value with every format of both engines, `random` random
// doubles with "%f", "%e", "%g" and "%.17g" and a tenth of them with every
// format, against the C runtime. Returns the number of differences.
long long CheckIdentity(long long random)
{
    floatcompare::Result result;
    const double start = NowNs();
    for (double value : floatcompare::EdgeValues()) {
        floatcompare::CompareValue(value, &result);
        floatcompare::CompareValue(-value, &result);
    }
    std::mt19937_64 generator(1215);
    for (long long i = 0; i < random; i++) {
        floatcompare::CompareValue(floatcompare::RandomValue(generator), &result, i % 10 != 0);
    }
    std::printf("identity with msvcrt: %lld conversions (%zu edge values and %lld random doubles), "
                "%lld differences, %lld beyond the generator's 348 digits, %.1f s\n",
                result.compared, floatcompare::EdgeValues().size() * 2, random, result.mismatches,
                result.beyondGenerator, (NowNs() - start) / 1e9);
    for (const std::string& line : result.firstMismatches) {
        std::printf("  %s\n", line.c_str());
    }
    return result.mismatches;
}

// Where the engine's time goes: each line times a piece of a call (or a
// call that leaves a step out) against the same reference call, so the
// differences between lines show what each step costs.
void BenchVariants()
{
    const int n = 20000;
    const char* literal = "The quick brown fox jumps over a lazy dog";
    std::string longText(300, 'x');
    const char* text = longText.c_str();
    std::printf("\nvariants (left) vs msvcrt _vsnprintf of the same format (right)\n");
    Report("localeconv() alone / literal",
           Compare(n, [] { volatile void* p = localeconv(); (void)p; }, [&] { Theirs(literal); }));
    Report("engine, C numerics (no localeconv) / literal",
           Compare(n, [&] { OursC(literal); }, [&] { Theirs(literal); }));
    Report("engine, locale numerics / literal",
           Compare(n, [&] { Ours(literal); }, [&] { Theirs(literal); }));
    Report("strlen of 300 / %s",
           Compare(n, [&] { volatile size_t k = std::strlen(text); (void)k; }, [&] { Theirs("%s", text); }));
    Report("memcpy of 300 / %s",
           Compare(n, [&] { std::memcpy(g_out, text, 300); }, [&] { Theirs("%s", text); }));
    Report("engine %.300s / %s",
           Compare(n, [&] { Ours("%.300s", text); }, [&] { Theirs("%s", text); }));
    Report("engine %s:%d / same",
           Compare(n, [] { Ours("%s:%d", "lib/string/str.c", 321); },
                   [] { Theirs("%s:%d", "lib/string/str.c", 321); }));
    Report("engine %s of 16 bytes / same",
           Compare(n, [] { Ours("%s", "lib/string/str.c"); }, [] { Theirs("%s", "lib/string/str.c"); }));
    Report("engine %d / same", Compare(n, [] { Ours("%d", 321); }, [] { Theirs("%d", 321); }));
    Report("engine %s%s / same",
           Compare(n, [] { Ours("%s%s", "ab", "cd"); }, [] { Theirs("%s%s", "ab", "cd"); }));
    Report("engine 0x%x / same",
           Compare(n, [] { Ours("0x%x", 0x1234abcd); }, [] { Theirs("0x%x", 0x1234abcd); }));
}

void BenchUtf(const char* name, const std::string& utf8)
{
    const int n = 500;
    std::vector<uint16_t> utf16(utf8.size() + 1);
    std::vector<uint8_t> back(utf8.size() * 3 + 4);
    const uint8_t* begin8 = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* end8 = begin8 + utf8.size();
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);

    std::string label = std::string("UTF-8 to UTF-16, ") + name;
    Report(label.c_str(),
           Compare(n,
                   [&] {
                       const uint8_t* from = begin8;
                       uint16_t* to = utf16.data();
                       UtfConv_Utf8ToUtf16(&from, end8, &to, utf16.data() + utf16.size(), UTFCONV_STRICT);
                   },
                   [&] {
                       MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           reinterpret_cast<wchar_t*>(utf16.data()),
                                           static_cast<int>(utf16.size()));
                   }));

    label = std::string("UTF-16 to UTF-8, ") + name;
    Report(label.c_str(),
           Compare(n,
                   [&] {
                       const uint16_t* from = utf16.data();
                       uint8_t* to = back.data();
                       UtfConv_Utf16ToUtf8(&from, utf16.data() + units, &to, back.data() + back.size(),
                                           UTFCONV_STRICT);
                   },
                   [&] {
                       WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<wchar_t*>(utf16.data()), units,
                                           reinterpret_cast<char*>(back.data()), static_cast<int>(back.size()),
                                           nullptr, nullptr);
                   }));
}

}  // namespace

// Arguments: [--rounds N] [--variants] [--identity N]
int main(int argc, char** argv)
{
    bool variants = false;
    long long identity = -1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            g_rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--variants") == 0) {
            variants = true;
        } else if (std::strcmp(argv[i], "--identity") == 0 && i + 1 < argc) {
            identity = std::atoll(argv[++i]);
        }
    }
    if (identity >= 0) {
        return CheckIdentity(identity) == 0 ? 0 : 1;
    }
    g_crt = CrtVsnprintf();
    if (g_crt == nullptr) {
        std::printf("msvcrt _vsnprintf not found\n");
        return 1;
    }
    std::printf("medians of %d interleaved rounds\n", g_rounds);
    BenchFormat();
    BenchFloats();
    if (variants) {
        BenchVariants();
    }

    std::printf("\nUTF converters (ours) vs MultiByteToWideChar / WideCharToMultiByte, 16 KiB inputs\n");
    std::string ascii;
    std::string european;
    std::string cjk;
    std::string mixed;
    while (ascii.size() < 16384) {
        ascii += "C:\\Program Files\\Dovuzor\\client.log ";
        european += "Gr\xC3\xBC\xC3\x9F" "e, d\xC3\xA9j\xC3\xA0 vu ";
        cjk += "\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
        mixed += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    }
    BenchUtf("ASCII", ascii);
    BenchUtf("European", european);
    BenchUtf("CJK", cjk);
    BenchUtf("mixed with emoji", mixed);
    return 0;
}
