// Live viewer that follows the selected object by moving the sensor's
// readout window when it nears the picture's edges.
#include "viewer.h"

constexpr ViewerVariant kGlance4{
    .zoom = {.geometry = Geometry::Inner, .follow = Follow::ReadoutWindow},
    .r_resets_zoom = true,
};

int main(int argc, char **argv) { return run_viewer(argc, argv, kGlance4); }
