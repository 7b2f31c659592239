// What a harness asserts: a broken invariant is a crash that libFuzzer
// keeps as an input and the corpus replay fails on, with what was wrong
// said first.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace talvex::fuzz {

[[noreturn]] inline void broken(const char* file, int line, const char* what,
                                const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Bytes as a message can show them: printable ASCII as it is, the rest as \xHH.
inline std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace talvex::fuzz

// The detail is built only when the check fails.
#define FUZZ_CHECK(cond, detail)                                                  \
    do {                                                                          \
        if (!(cond)) ::talvex::fuzz::broken(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)
