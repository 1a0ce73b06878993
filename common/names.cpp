/*
 * Formats printf arguments in two passes, the first to measure and the second to write; an empty
 * or failed result is an empty string.
 */
#include "names.h"

#include <cstdarg>
#include <cstdio>

std::string format_name(const char *fmt, ...) {
    va_list ap, copy;
    va_start(ap, fmt);
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(size_t(n));
    }
    va_end(ap);
    return out;
}
