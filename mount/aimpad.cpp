// Jog console in whole degrees.
#include "jog.h"

int main(int argc, char **argv) {
    return run_jog(argc, argv, {.name = "aimpad", .form = NumberForm::integer});
}
