/*
 * Only usage is expanded, with argv0; the other lines take no arguments.
 */
#include "banner.h"

#include "say.h"

void print_banner(const char *title, const char *usage, const char *argv0) {
    sayln(title);
    sayln("Skyward Imaging Works");
    sayln("https://skyward-imaging.example/suite");
    say(usage, argv0);
}
