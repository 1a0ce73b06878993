// Live viewer that follows the selected object with a pan/tilt pair of servos.
#include "viewer.h"

constexpr ViewerVariant kSkyChase{
    .zoom = {.geometry = Geometry::Inner, .follow = Follow::Servo},
    .servo = true,
    .r_resets_zoom = true,
};

int main(int argc, char **argv) { return run_viewer(argc, argv, kSkyChase); }
