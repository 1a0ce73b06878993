/*
 * Tests for help before counting arguments, so that help works without the angles, and checks the
 * divisor last; divisor is written only when the run goes on.
 */
#include "mount_args.h"

#include <cstring>
#include <string>

#include "program_help.h"
#include "say.h"
#include "servo_model.h"

std::optional<int> read_mount_args(int argc, char **argv, const char *name, const char *args,
                                   int32_t &divisor) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        // A name without a help text ends with status 2.
        const char *help = program_help(name);
        say("%s", help ? help : "no help text for this program\n");
        return help ? 0 : 2;
    }
    if (argc < 4) {
        say("usage: %s <clock divisor> %s\n", name, args);
        return 2;
    }
    std::string error;
    if (!servo::parse_divisor(argv[1], divisor, error)) {
        say("%s: %s\n", name, error.c_str());
        return 2;
    }
    return std::nullopt;
}
