// Plays a clip in a loop until q.
#include "clip_player.h"

int main(int argc, char **argv) { return clip_player_main(argc, argv); }
