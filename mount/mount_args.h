// The start of every mount program's command line: --help, the usage line
// when an argument is missing, and the clock divisor.
#pragma once

#include <cstdint>
#include <optional>

// Reads argv[1] as the clock divisor. Returns the exit status when the run
// ends here (--help: the program's help, 0; too few arguments: the usage
// line "usage: NAME <clock divisor> ARGS", 2; a bad divisor: one line, 2),
// nothing when the run goes on.
std::optional<int> read_mount_args(int argc, char **argv, const char *name, const char *args,
                                   int32_t &divisor);
