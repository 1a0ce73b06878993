// Live viewer with a zoom window and no tracking.
#include "viewer.h"

constexpr ViewerVariant kGlance2{
    .zoom = {.geometry = Geometry::None, .follow = Follow::None},
    .frame_count_line = true,
    .zoom_window_first = true,
};

int main(int argc, char **argv) { return run_viewer(argc, argv, kGlance2); }
