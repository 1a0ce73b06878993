// One viewer pipeline for SkyChase and glance2..glance5: each program's
// main names its variant as data and hands it to run_viewer.
#pragma once

#include "zoom.h"

struct ViewerVariant {
    ZoomVariant zoom;               // tracking geometry, follow rule, match lines
    bool servo = false;             // pan/tilt servos set up at start and following
    bool r_resets_zoom = false;     // the r key resets the zoom
    bool frame_count_line = false;  // "frame  count = %d" each frame
    bool zoom_window_first = false; // show "Zoom" before drawing the rectangles
    bool search_rectangle = false;  // draw the search rectangle too
};

// The whole program: the capture life cycle with the viewer's frame callback,
// key commands and zoom window. Returns the exit status.
int run_viewer(int argc, char **argv, const ViewerVariant &variant);
