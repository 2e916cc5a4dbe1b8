// Speed of the runtime library's narrow printf engine and UTF converters
// next to the C runtime's _vsnprintf and Windows' code-page conversions, on
// the same inputs. Run by hand: tools/wine-run.sh BUILD_DIR lib_bench.exe
// Prints nanoseconds per call for both and the ratio (ours / theirs).

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/string/fmtEngine.h"
#include "lib/string/utfConv.h"

namespace {

using VsnprintfFn = int(__cdecl*)(char*, size_t, const char*, va_list);

VsnprintfFn CrtVsnprintf()
{
    // The runtime's own function, not a replacement the compiler's headers may map to.
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    // GetModuleHandleW finds msvcrt.dll only if it is already mapped, and takes no reference to
    // it. LoadLibraryW maps it otherwise. If the lookup still fails, main stops on the null
    // result.
    if (crt == nullptr) {
        crt = LoadLibraryW(L"msvcrt.dll");
    }
    return reinterpret_cast<VsnprintfFn>(reinterpret_cast<void*>(GetProcAddress(crt, "_vsnprintf")));
}

double NowNs()
{
    // The static initializer runs once, on the first call, so the counter frequency is queried
    // only once.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Ticks times 1e9, divided by ticks per second, gives nanoseconds: 30,000 ticks at 10,000,000
    // per second is 3,000,000 ns. Doing this in double keeps the product from overflowing a 64-bit
    // integer.
    return static_cast<double>(counter.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

template <typename F>
double NsPerCall(int iterations, F&& f)
{
    // Keeps the fastest of five rounds, which discounts rounds slowed by other work. With 200000
    // iterations, a best round of 40 ms gives 200 ns per call.
    double best = 1e300;
    for (int round = 0; round < 5; round++) {
        double start = NowNs();
        for (int i = 0; i < iterations; i++) {
            f();
        }
        // iterations must be positive, or this divides by zero.
        double perCall = (NowNs() - start) / iterations;
        if (perCall < best) {
            best = perCall;
        }
    }
    return best;
}

// Both engines write into this one buffer, so each call overwrites the last output. Every format
// here produces fewer than 512 bytes, the 300-byte string included.
char g_out[512];
// Set once in main before any benchmark runs. Theirs calls through it without checking for null.
VsnprintfFn g_crt;

// Ours and Theirs are variadic wrappers, so each engine gets a real va_list, and both sides pay
// the same wrapper cost.
int Ours(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* buf = g_out;
    // buf holds a copy of g_out's address and is passed by pointer. Whatever the engine does to
    // buf, g_out stays put for the next call.
    int n = FmtEngine_NarrowLocale(&buf, sizeof g_out, fmt, args);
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

void Report(const char* name, double ours, double theirs)
{
    // A ratio above 1 means ours is slower: 120 ns against 80 ns prints 1.50.
    std::printf("%-44s %9.1f ns %9.1f ns   ratio %.2f\n", name, ours, theirs, ours / theirs);
}

void BenchFormat()
{
    const int n = 200000;
    std::printf("printf engine (ours) vs msvcrt _vsnprintf\n");
    Report("literal text, 40 bytes",
           NsPerCall(n, [] { Ours("The quick brown fox jumps over a lazy dog"); }),
           NsPerCall(n, [] { Theirs("The quick brown fox jumps over a lazy dog"); }));
    Report("%d %u %x",
           NsPerCall(n, [] { Ours("%d %u %x", -12345, 4000000000u, 0xBEEF); }),
           NsPerCall(n, [] { Theirs("%d %u %x", -12345, 4000000000u, 0xBEEF); }));
    Report("%s:%d log line",
           NsPerCall(n, [] { Ours("%s:%d Buffer too small 0x%x\n", "lib/string/str.c", 321, 0x1234abcd); }),
           NsPerCall(n, [] { Theirs("%s:%d Buffer too small 0x%x\n", "lib/string/str.c", 321, 0x1234abcd); }));
    Report("%-20s|%08.3d|%I64d",
           NsPerCall(n, [] { Ours("%-20s|%08.3d|%I64d", "name", 42, -1234567890123LL); }),
           NsPerCall(n, [] { Theirs("%-20s|%08.3d|%I64d", "name", 42, -1234567890123LL); }));
    // The floating-point case runs n / 4 = 50000 calls per round, which keeps those rounds
    // shorter.
    Report("%.3f %e %g",
           NsPerCall(n / 4, [] { Ours("%.3f %e %g", 3.14159, 12345.678, 0.0001); }),
           NsPerCall(n / 4, [] { Theirs("%.3f %e %g", 3.14159, 12345.678, 0.0001); }));
    // longText must outlive both lambdas, which capture text by reference.
    std::string longText(300, 'x');
    const char* text = longText.c_str();
    Report("%s of 300 bytes",
           NsPerCall(n, [&] { Ours("%s", text); }),
           NsPerCall(n, [&] { Theirs("%s", text); }));
}

void BenchUtf(const char* name, const std::string& utf8)
{
    const int n = 2000;
    // UTF-16 needs at most one unit per UTF-8 byte, plus one spare. Each UTF-16 unit turns back
    // into at most 3 bytes, so utf8.size() * 3 + 4 bytes always fits.
    std::vector<uint16_t> utf16(utf8.size() + 1);
    std::vector<uint8_t> back(utf8.size() * 3 + 4);
    const uint8_t* begin8 = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* end8 = begin8 + utf8.size();
    // The exact UTF-16 length is measured once. The reverse direction then converts only the real
    // text, not the spare tail of utf16.
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);

    double ours = NsPerCall(n, [&] {
        const uint8_t* from = begin8;
        uint16_t* to = utf16.data();
        // from and to are reset on every call because the converter advances them.
        UtfConv_Utf8ToUtf16(&from, end8, &to, utf16.data() + utf16.size(), UTFCONV_STRICT);
    });
    double theirs = NsPerCall(n, [&] {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                            reinterpret_cast<wchar_t*>(utf16.data()), static_cast<int>(utf16.size()));
    });
    std::string label = std::string("UTF-8 to UTF-16, ") + name;
    Report(label.c_str(), ours, theirs);

    ours = NsPerCall(n, [&] {
        const uint16_t* from = utf16.data();
        uint8_t* to = back.data();
        // utf16 holds the text left by the last forward run, which MultiByteToWideChar made. Both
        // directions convert the same units.
        UtfConv_Utf16ToUtf8(&from, utf16.data() + units, &to, back.data() + back.size(), UTFCONV_STRICT);
    });
    theirs = NsPerCall(n, [&] {
        WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<wchar_t*>(utf16.data()), units,
                            reinterpret_cast<char*>(back.data()), static_cast<int>(back.size()), nullptr, nullptr);
    });
    label = std::string("UTF-16 to UTF-8, ") + name;
    Report(label.c_str(), ours, theirs);
}

}  // namespace

int main()
{
    // Resolved before any benchmark, because Theirs calls g_crt unchecked.
    g_crt = CrtVsnprintf();
    if (g_crt == nullptr) {
        std::printf("msvcrt _vsnprintf not found\n");
        return 1;
    }
    BenchFormat();

    std::printf("\nUTF converters (ours) vs MultiByteToWideChar / WideCharToMultiByte, 16 KiB inputs\n");
    std::string ascii;
    std::string european;
    std::string cjk;
    std::string mixed;
    // The loop ends once ascii reaches 16384 bytes. The other strings get the same number of
    // pieces, so their sizes differ with the lengths of their pieces.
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
