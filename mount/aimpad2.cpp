// Jog console in float degrees.
#include "jog.h"

int main(int argc, char **argv) {
    return run_jog(argc, argv, {.name = "aimpad2", .form = NumberForm::single});
}
