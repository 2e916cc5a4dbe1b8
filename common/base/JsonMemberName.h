#pragma once

namespace qzdcom {

// Whether cJSON's member lookup takes the two names for one: ASCII letters
// match either case, every other byte only itself.
inline bool SameJsonMemberName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

} // namespace qzdcom
