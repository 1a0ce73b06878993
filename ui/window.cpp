// The window layer on GTK 3.
//
// GTK is touched from one thread only: the layer's own, started on first
// use, which runs the GTK main loop. The callers (main, then the streaming
// library's thread) post their requests to it and wait for them to be
// done; key and mouse events travel the other way through one queue that
// wait_key empties on the caller's thread, so mouse callbacks run there.
//
// Pictures are handed over without waiting for the GTK thread: the caller
// converts into a spare buffer of the window and publishes it; the GTK
// thread swaps it in and paints it when it gets round to it. A frame shown
// before the previous one was painted replaces it.
#include "window.h"

#include "convert.h"
#include "geometry.h"
#include "keycode.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace ui {

namespace {

struct Picture {
    int w = 0, h = 0, stride = 0;
    std::unique_ptr<std::uint8_t[]> data;
};

struct Window {
    std::uint64_t id = 0;
    std::string name;
    bool autosize = false;

    // Shared between the caller and the GTK thread, under m.
    std::mutex m;
    std::unique_ptr<Picture> pending; // published, not yet taken by the GTK thread
    std::unique_ptr<Picture> spare;   // free for the caller to fill
    bool present_scheduled = false;
    std::atomic<bool> counted{false}; // counts in open_windows (has been shown)
    MouseCallback callback = nullptr;
    void *userdata = nullptr;

    // GTK thread only.
    GtkWidget *top = nullptr;
    GtkWidget *area = nullptr;
    std::unique_ptr<Picture> shown;
    bool mapped = false;
    Rect placed;
};

struct Event {
    enum Kind { Key, Mouse, Wake } kind = Wake;
    int code = -1; // key code
    std::uint64_t window = 0;
    int event = 0, x = 0, y = 0, flags = 0;
};

// Mouse events waiting for a wait_key are capped so that a program that
// never waits cannot grow the queue without end; keys are never dropped.
constexpr std::size_t kMaxQueuedMouseEvents = 1 << 16;

// The layer's state lives on the heap and is never destroyed: threads may
// still be in a call while the process exits, and the GTK thread is shut
// down from an exit handler, after which nothing here is used any more.
struct Layer {
    std::once_flag started;
    bool display = false;
    std::thread gtk;
    std::thread::id gtk_id;
    std::atomic<bool> closing{false}; // shut down at exit
    std::atomic<bool> lost{false};    // the display went away during the run
    std::atomic<bool> gone{false};    // the GTK thread has ended: nothing runs there any more
    std::mutex call_m;                // completion of calls made on the GTK thread
    std::condition_variable call_cv;

    std::mutex reg_m; // windows, next_id
    std::map<std::string, std::shared_ptr<Window>> windows;
    std::uint64_t next_id = 1;
    std::mutex create_m; // one creation or destruction at a time

    std::mutex q_m;
    std::condition_variable q_cv;
    std::deque<Event> queue;
    std::size_t queued_mouse = 0;
    std::atomic<int> open_windows{0}; // windows that were shown and not destroyed yet

    std::mutex task_m; // work posted to the GTK thread
    std::deque<std::function<void()>> tasks;
    bool drain_scheduled = false;
};

Layer &layer() {
    static Layer *l = new Layer;
    return *l;
}

void push_event(const Event &e) {
    Layer &L = layer();
    {
        std::lock_guard lk(L.q_m);
        if (e.kind == Event::Mouse) {
            if (L.queued_mouse >= kMaxQueuedMouseEvents) return;
            ++L.queued_mouse;
        }
        L.queue.push_back(e);
    }
    L.q_cv.notify_all();
}

// --- running code on the GTK thread --------------------------------------

// Work for the GTK thread goes through a queue of our own; GLib only gets
// a wake-up. One idle source drains everything posted so far, in order.
gboolean drain_tasks(gpointer) {
    Layer &L = layer();
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lk(L.task_m);
        tasks.swap(L.tasks);
        L.drain_scheduled = false;
    }
    for (auto &t : tasks)
        t();
    return G_SOURCE_REMOVE;
}

void post(std::function<void()> fn) {
    Layer &L = layer();
    std::lock_guard lk(L.task_m);
    L.tasks.push_back(std::move(fn));
    if (!L.drain_scheduled) {
        L.drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_tasks, nullptr, nullptr);
    }
}

void run_on_gtk(std::function<void()> fn) {
    Layer &L = layer();
    if (std::this_thread::get_id() == L.gtk_id) {
        fn();
        return;
    }
    if (L.closing || L.gone) return;
    bool done = false;
    post([&] {
        fn();
        // Notified under the lock: the waiter cannot return (and take done
        // off its stack) before this is finished with it.
        std::lock_guard lk(L.call_m);
        done = true;
        L.call_cv.notify_all();
    });
    // A call the GTK thread will never run (it has ended) is given up.
    std::unique_lock lk(L.call_m);
    L.call_cv.wait(lk, [&] { return done || L.gone; });
}

// --- GTK side --------------------------------------------------------------

std::shared_ptr<Window> *window_of(gpointer data) { return static_cast<std::shared_ptr<Window> *>(data); }

Rect screen_area(GtkWidget *w) {
    GdkDisplay *d = gtk_widget_get_display(w);
    GdkMonitor *m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return Rect{0, 0, 1 << 14, 1 << 14};
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    return Rect{r.x, r.y, r.width, r.height};
}

View view_of(const Window &w) {
    if (!w.shown || !w.area) return View{};
    return fit_view(gtk_widget_get_allocated_width(w.area), gtk_widget_get_allocated_height(w.area),
                    w.shown->w, w.shown->h, !w.autosize);
}

gboolean on_draw(GtkWidget *, cairo_t *cr, gpointer data) {
    Window &w = **window_of(data);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (!w.shown) return TRUE;
    View v = view_of(w);
    cairo_surface_t *s = cairo_image_surface_create_for_data(w.shown->data.get(), CAIRO_FORMAT_RGB24,
                                                             w.shown->w, w.shown->h, w.shown->stride);
    cairo_translate(cr, v.x0, v.y0);
    cairo_scale(cr, v.scale, v.scale);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr),
                             v.scale == 1.0 ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr, 0, 0, w.shown->w, w.shown->h);
    cairo_fill(cr);
    cairo_surface_destroy(s);
    return TRUE;
}

void queue_mouse(Window &w, int event, double wx, double wy, unsigned state) {
    {
        std::lock_guard lk(w.m);
        if (!w.callback) return;
    }
    Event e;
    e.kind = Event::Mouse;
    e.window = w.id;
    e.event = event;
    to_picture(view_of(w), wx, wy, e.x, e.y);
    e.flags = mouse_flags(state);
    push_event(e);
}

unsigned button_mask(unsigned button) { return button >= 1 && button <= 5 ? 1u << (7 + button) : 0; }

gboolean on_button(GtkWidget *, GdkEventButton *ev, gpointer data) {
    // Double and triple clicks also arrive as single presses: those count.
    if (ev->type != GDK_BUTTON_PRESS && ev->type != GDK_BUTTON_RELEASE) return TRUE;
    bool press = ev->type == GDK_BUTTON_PRESS;
    int event = mouse_event(ev->button, press);
    if (event < 0) return TRUE;
    // The state is the one before the event: the flags tell the one after it.
    unsigned state = press ? (ev->state | button_mask(ev->button)) : (ev->state & ~button_mask(ev->button));
    queue_mouse(**window_of(data), event, ev->x, ev->y, state);
    return TRUE;
}

gboolean on_motion(GtkWidget *, GdkEventMotion *ev, gpointer data) {
    queue_mouse(**window_of(data), EVENT_MOUSEMOVE, ev->x, ev->y, ev->state);
    return TRUE;
}

gboolean on_key(GtkWidget *, GdkEventKey *ev, gpointer) {
    int code = key_code(ev->keyval, ev->state, ev->is_modifier);
    if (code != -1) {
        Event e;
        e.kind = Event::Key;
        e.code = code;
        push_event(e);
    }
    return TRUE; // nothing else (focus moves, mnemonics) sees the keys
}

void on_realize(GtkWidget *area, gpointer) {
    // Every position of a drag is reported, not only the latest of a frame.
    gdk_window_set_event_compression(gtk_widget_get_window(area), FALSE);
}

void on_destroy(GtkWidget *, gpointer data) {
    std::shared_ptr<Window> w = *window_of(data);
    w->top = w->area = nullptr;
    Layer &L = layer();
    {
        std::lock_guard lk(L.reg_m);
        auto it = L.windows.find(w->name);
        if (it != L.windows.end() && it->second == w) L.windows.erase(it);
    }
    if (w->counted) L.open_windows--;
    push_event(Event{}); // wakes a wait_key(0) that has no window left
}

void free_window_ref(gpointer data, GClosure *) { delete window_of(data); }

template <class F>
void connect(GtkWidget *widget, const char *signal, F handler, const std::shared_ptr<Window> &w) {
    g_signal_connect_data(widget, signal, G_CALLBACK(handler), new std::shared_ptr<Window>(w),
                          free_window_ref, GConnectFlags(0));
}

void create_gtk_window(const std::shared_ptr<Window> &w) {
    w->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->top), w->name.c_str());
    gtk_window_set_resizable(GTK_WINDOW(w->top), !w->autosize);
    w->area = gtk_drawing_area_new();
    gtk_widget_add_events(w->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    gtk_container_add(GTK_CONTAINER(w->top), w->area);
    connect(w->area, "draw", on_draw, w);
    connect(w->area, "button-press-event", on_button, w);
    connect(w->area, "button-release-event", on_button, w);
    connect(w->area, "motion-notify-event", on_motion, w);
    connect(w->area, "realize", on_realize, w);
    connect(w->top, "key-press-event", on_key, w);
    connect(w->top, "destroy", on_destroy, w);
}

// The window opens with its first picture, at the picture's size.
void map_window(Window &w) {
    Rect screen = screen_area(w.top);
    Rect size =
        w.autosize ? Rect{0, 0, w.shown->w, w.shown->h} : initial_size(w.shown->w, w.shown->h, screen);
    std::vector<Rect> open;
    {
        std::lock_guard lk(layer().reg_m);
        for (auto &[name, o] : layer().windows)
            if (o.get() != &w && o->mapped) open.push_back(o->placed);
    }
    w.placed = place_window(open, size.w, size.h, screen);
    if (w.autosize)
        gtk_widget_set_size_request(w.area, size.w, size.h);
    else
        gtk_window_set_default_size(GTK_WINDOW(w.top), size.w, size.h);
    gtk_window_move(GTK_WINDOW(w.top), w.placed.x, w.placed.y);
    gtk_widget_show_all(w.top);
    w.mapped = true;
}

void present(const std::shared_ptr<Window> &w) {
    int old_w = w->shown ? w->shown->w : 0, old_h = w->shown ? w->shown->h : 0;
    {
        std::lock_guard lk(w->m);
        w->present_scheduled = false;
        if (w->pending) {
            w->spare = std::move(w->shown);
            w->shown = std::move(w->pending);
        }
    }
    if (!w->top || !w->shown) return;
    if (!w->mapped)
        map_window(*w);
    else if (w->autosize && (w->shown->w != old_w || w->shown->h != old_h))
        gtk_widget_set_size_request(w->area, w->shown->w, w->shown->h);
    gtk_widget_queue_draw(w->area);
}

// --- start and shutdown ----------------------------------------------------

void shutdown() {
    Layer &L = layer();
    if (!L.display || L.closing.exchange(true)) return;
    if (L.gone) {
        if (L.gtk.joinable()) L.gtk.join();
        return;
    }
    post([] {
        std::vector<GtkWidget *> tops;
        {
            std::lock_guard lk(layer().reg_m);
            for (auto &[name, w] : layer().windows)
                if (w->top) tops.push_back(w->top);
        }
        for (GtkWidget *t : tops)
            gtk_widget_destroy(t);
        gtk_main_quit();
    });
    if (L.gtk.joinable()) {
        if (std::this_thread::get_id() == L.gtk_id)
            L.gtk.detach();
        else
            L.gtk.join();
    }
}

#if defined(GDK_WINDOWING_X11) && defined(UI_HAVE_IO_ERROR_EXIT_HANDLER)
// GDK ends the whole process when the X connection breaks (a remote
// display that went away, a stopped X server). A capture must not die with
// its preview: the GTK thread ends instead and the layer carries on as if
// there had never been a display.
int on_x_io_error(Display *) {
    layer().lost = true;
    gtk_main_quit();
    return 0; // Xlib goes on to the exit handler below
}

void on_x_io_exit(Display *, void *) {} // returning keeps the process; the connection is dead from now on

void keep_running_without_display() {
    GdkDisplay *d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return;
    XSetIOErrorHandler(on_x_io_error);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(d), on_x_io_exit, nullptr);
}
#else
void keep_running_without_display() {}
#endif

void start() {
    Layer &L = layer();
    std::mutex m;
    std::condition_variable cv;
    int result = -1; // -1 waiting, 0 no display, 1 ready

    // The picture windows offer nothing to assistive tools, and the
    // accessibility bridge would open a D-Bus connection of its own (and
    // never free what it keeps). NO_AT_BRIDGE=0 in the environment keeps it.
    setenv("NO_AT_BRIDGE", "1", 0);
    // Nor do they paint with OpenGL. Left on, GDK has the GL library hook
    // into the X connection, and after a lost display that library's exit
    // code waits forever on the dead connection.
    setenv("GDK_GL", "disable", 0);

    // The GTK thread takes no signals: SIGINT and friends go to the
    // program's own threads and handlers.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    L.gtk = std::thread([&] {
        // GTK would switch the process to the user's locale, and with it
        // the decimal point of every number the programs print.
        gtk_disable_setlocale();
        gdk_set_allowed_backends("x11,*");
        bool ok = gtk_init_check(nullptr, nullptr);
        {
            std::lock_guard lk(m);
            result = ok ? 1 : 0;
            cv.notify_all(); // under the lock: m and cv live on the starter's stack
        }
        if (!ok) return;
        keep_running_without_display();
        gtk_main();
        // After a lost display the windows are left as they are: any
        // further X call would only fail again.
        Layer &G = layer();
        {
            std::lock_guard lk(G.call_m);
            G.gone = true;
            G.call_cv.notify_all();
        }
        push_event(Event{}); // a wait_key(0) must not wait for keys that cannot come
        if (G.lost) {
            std::fputs("ui: lost the display; windows are no longer shown\n", stderr);
            std::fflush(stderr);
        }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    L.gtk_id = L.gtk.get_id();
    {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return result != -1; });
    }
    L.display = result == 1;
    if (!L.display) {
        L.gtk.join();
        std::fputs("ui: cannot open display; windows are not shown\n", stderr);
        std::fflush(stderr);
        return;
    }
    std::atexit(shutdown);
}

bool ready() {
    Layer &L = layer();
    std::call_once(L.started, start);
    return L.display && !L.closing && !L.gone;
}

std::shared_ptr<Window> find(const std::string &name) {
    Layer &L = layer();
    std::lock_guard lk(L.reg_m);
    auto it = L.windows.find(name);
    return it == L.windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> find(std::uint64_t id) {
    Layer &L = layer();
    std::lock_guard lk(L.reg_m);
    for (auto &[name, w] : L.windows)
        if (w->id == id) return w;
    return nullptr;
}

std::shared_ptr<Window> create(const std::string &name, int flags) {
    Layer &L = layer();
    std::lock_guard create_lock(L.create_m);
    if (auto w = find(name)) return w;
    auto w = std::make_shared<Window>();
    w->name = name;
    w->autosize = (flags & WINDOW_AUTOSIZE) != 0;
    {
        std::lock_guard lk(L.reg_m);
        w->id = L.next_id++;
    }
    run_on_gtk([&] { create_gtk_window(w); });
    if (!w->top) return nullptr; // the layer shut down meanwhile
    std::lock_guard lk(L.reg_m);
    L.windows[name] = w;
    return w;
}

} // namespace

bool has_display() { return ready(); }

void named_window(const std::string &name, int flags) {
    if (!ready()) return;
    create(name, flags);
}

void destroy_window(const std::string &name) {
    if (!ready()) return;
    Layer &L = layer();
    std::lock_guard create_lock(L.create_m);
    std::shared_ptr<Window> w = find(name);
    if (!w) return;
    run_on_gtk([&] {
        if (w->top) gtk_widget_destroy(w->top);
    });
}

void destroy_all_windows() {
    if (!ready()) return;
    Layer &L = layer();
    std::lock_guard create_lock(L.create_m);
    run_on_gtk([&] {
        std::vector<GtkWidget *> tops;
        {
            std::lock_guard lk(L.reg_m);
            for (auto &[name, w] : L.windows)
                if (w->top) tops.push_back(w->top);
        }
        for (GtkWidget *t : tops)
            gtk_widget_destroy(t);
    });
}

void imshow(const std::string &name, const cv::Mat &image) {
    if (!ready() || image.empty() || image.dims != 2) return;
    int cn = image.channels();
    if (cn != 1 && cn != 3 && cn != 4) return;
    std::shared_ptr<Window> w = find(name);
    if (!w) w = create(name, WINDOW_NORMAL);
    if (!w) return;
    if (!w->counted.exchange(true)) layer().open_windows++;

    // A published picture that was not taken yet is simply overwritten.
    std::unique_ptr<Picture> pic;
    {
        std::lock_guard lk(w->m);
        pic = w->pending ? std::move(w->pending) : std::move(w->spare);
    }
    int stride = rgb24_stride(image.cols);
    if (!pic || pic->w != image.cols || pic->h != image.rows) {
        pic = std::make_unique<Picture>();
        pic->w = image.cols;
        pic->h = image.rows;
        pic->stride = stride;
        pic->data.reset(new std::uint8_t[static_cast<std::size_t>(stride) * image.rows]);
    }
    to_rgb24(image, pic->data.get(), pic->stride);

    bool schedule;
    {
        std::lock_guard lk(w->m);
        w->pending = std::move(pic);
        schedule = !w->present_scheduled;
        w->present_scheduled = true;
    }
    if (schedule) post([w] { present(w); });
}

void set_mouse_callback(const std::string &name, MouseCallback callback, void *userdata) {
    if (!ready()) return;
    std::shared_ptr<Window> w = find(name);
    if (!w) return;
    std::lock_guard lk(w->m);
    w->callback = callback;
    w->userdata = userdata;
}

int wait_key(int delay_ms) {
    using clock = std::chrono::steady_clock;
    if (!ready()) {
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        return -1;
    }
    Layer &L = layer();
    bool forever = delay_ms <= 0;
    auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : delay_ms);
    for (;;) {
        Event e;
        {
            std::unique_lock lk(L.q_m);
            while (L.queue.empty()) {
                if (forever) {
                    // Nothing can ever arrive without a window: do not hang.
                    if (L.open_windows <= 0 || L.closing || L.gone) return -1;
                    L.q_cv.wait(lk);
                } else if (L.q_cv.wait_until(lk, deadline) == std::cv_status::timeout && L.queue.empty()) {
                    return -1;
                }
            }
            e = L.queue.front();
            L.queue.pop_front();
            if (e.kind == Event::Mouse) --L.queued_mouse;
        }
        if (e.kind == Event::Key) return e.code;
        if (e.kind == Event::Mouse) {
            MouseCallback cb = nullptr;
            void *ud = nullptr;
            if (std::shared_ptr<Window> w = find(e.window)) {
                std::lock_guard lk(w->m);
                cb = w->callback;
                ud = w->userdata;
            }
            if (cb) cb(e.event, e.x, e.y, e.flags, ud);
        }
        // A flood of mouse events must not stretch a short wait: the rest
        // are delivered by the next one.
        if (!forever && clock::now() >= deadline) return -1;
    }
}

} // namespace ui
