// Output names from printf patterns, held in full whatever their length.
#pragma once

#include <string>

std::string format_name(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
