// The usage banner every program prints when arguments are missing: the
// title line, the maker and web-address lines, the usage line.
#pragma once

// usage is a printf pattern with one %s for the invocation name.
void print_banner(const char *title, const char *usage, const char *argv0);
