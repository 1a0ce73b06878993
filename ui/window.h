// The suite's window layer on GTK 3, in place of OpenCV's highgui (whose
// Qt build drops modifier state and swallows Control combinations).
//
// Key codes follow the GTK convention: key value | modifier state << 16
// (Shift 1, Lock 2, Control 4, Alt 8, Num Lock 16); arrows 0xff51..0xff54,
// Escape 27, Return '\n', Tab '\t'; -1 when the wait times out.
// Mouse events use OpenCV's numbers (0 move, 1 left down, 4 left up) with
// coordinates in picture pixels (also outside the picture during a drag).
//
// All calls may come from any one thread at a time: main creates the
// windows, then the streaming library's thread shows, waits and handles
// the mouse. Mouse callbacks run on the thread that is in wait_key.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace ui {

// The live picture of every camera program.
inline constexpr const char *kMainWindow = "Tova Viewer";

enum WindowFlags { WINDOW_NORMAL = 0, WINDOW_AUTOSIZE = 1 };
enum MouseEvent { EVENT_MOUSEMOVE = 0, EVENT_LBUTTONDOWN = 1, EVENT_LBUTTONUP = 4 };
// Further mouse events, with OpenCV's numbers as well.
enum MouseEventMore {
    EVENT_RBUTTONDOWN = 2,
    EVENT_MBUTTONDOWN = 3,
    EVENT_RBUTTONUP = 5,
    EVENT_MBUTTONUP = 6
};
// Bits of a mouse callback's flags argument (OpenCV's values).
enum MouseEventFlags {
    EVENT_FLAG_LBUTTON = 1,
    EVENT_FLAG_RBUTTON = 2,
    EVENT_FLAG_MBUTTON = 4,
    EVENT_FLAG_CTRLKEY = 8,
    EVENT_FLAG_SHIFTKEY = 16,
    EVENT_FLAG_ALTKEY = 32,
};

using MouseCallback = void (*)(int event, int x, int y, int flags, void *userdata);

// Resizable windows scale the picture to the window; auto-size ones take
// the picture's size. Creating an existing window does nothing.
void named_window(const std::string &name, int flags = WINDOW_NORMAL);
void destroy_window(const std::string &name);
void destroy_all_windows();

// CV_8UC1 (grey) or CV_8UC3 (B, G, R). Creates the window if needed.
void imshow(const std::string &name, const cv::Mat &image);

// Waits up to delay_ms (0: forever) for a key, delivering mouse events to
// the callbacks meanwhile. Returns the key code or -1.
int wait_key(int delay_ms);

void set_mouse_callback(const std::string &name, MouseCallback callback, void *userdata = nullptr);

// False when no display could be opened: then every call above does
// nothing, and wait_key only sleeps for its delay and returns -1.
bool has_display();

} // namespace ui
