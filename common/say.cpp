/*
 * Formats each message to stdout or, between say_capture_begin and say_capture_end, onto the end
 * of a string in memory. One mutex guards both the choice and the string.
 */
#include "say.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
std::string *g_sink = nullptr;
std::string g_buffer;
} // namespace

void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink) {
        // Measuring the length uses up a va_list, so the first pass works on a copy.
        va_list copy;
        va_copy(copy, ap);
        int n = std::vsnprintf(nullptr, 0, fmt, copy);
        va_end(copy);
        if (n > 0) {
            size_t old = g_sink->size();
            // One byte more than the text, for vsnprintf's closing zero; the next resize drops it.
            g_sink->resize(old + size_t(n) + 1);
            std::vsnprintf(&(*g_sink)[old], size_t(n) + 1, fmt, ap);
            g_sink->resize(old + size_t(n));
        }
    } else {
        std::vfprintf(stdout, fmt, ap);
        std::fflush(stdout);
    }
    va_end(ap);
}

void sayln(const char *text) { say("%s\n", text); }

void say_capture_begin() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_buffer.clear();
    g_sink = &g_buffer;
}

std::string say_capture_end() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = nullptr;
    return std::move(g_buffer);
}
