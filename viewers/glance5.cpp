// Live viewer that tracks the selected object and stops short of the
// picture's edges.
#include "viewer.h"

constexpr ViewerVariant kGlance5{
    .zoom = {.geometry = Geometry::Inner, .follow = Follow::EdgeLimited},
    .r_resets_zoom = true,
};

int main(int argc, char **argv) { return run_viewer(argc, argv, kGlance5); }
