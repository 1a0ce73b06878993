// Live viewer that tracks the whole zoom area inside a larger search area.
#include "viewer.h"

constexpr ViewerVariant kGlance3{
    .zoom = {.geometry = Geometry::WholeZoom, .follow = Follow::Shift, .match_lines = true},
    .frame_count_line = true,
    .zoom_window_first = true,
    .search_rectangle = true,
};

int main(int argc, char **argv) { return run_viewer(argc, argv, kGlance3); }
