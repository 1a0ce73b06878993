#include "viewer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

#include "band_copy.h"
#include "frame_release.h"
#include "gamma.h"
#include "lifecycle.h"
#include "overlay.h"
#include "say.h"
#include "servo_follow.h"
#include "viewer_aids.h"
#include "viewer_keys.h"
#include "window.h"

namespace {

const char kZoomWindow[] = "Zoom";

// Everything the callbacks share; the streaming library's callbacks carry
// no user data.
struct Viewer {
    ViewerVariant variant;
    cv::Mat BayerImg, RGBImg;
    OverlayFont font{};
    OverlayText overlay;
    BandCopier copier;
    ViewerKeyState keys;
    ZoomState zoom;
    ServoFollower servos;
    ViewerAids aids;      // all off at start
    double frm_start = 0; // the first rate is measured from time zero
};

Viewer *g_viewer = nullptr;

void onMouse(int event, int x, int y, int, void *param) {
    if (!param || std::strcmp(static_cast<const char *>(param), ui::kMainWindow) != 0) return;
    Viewer &v = *g_viewer;
    switch (zoom_mouse(v.zoom, v.variant.zoom.geometry, event, x, y)) {
    case MouseAction::OpenZoom:
        ui::named_window(kZoomWindow, ui::WINDOW_AUTOSIZE);
        break;
    case MouseAction::CloseZoom:
        ui::destroy_window(kZoomWindow);
        break;
    case MouseAction::None:
        break;
    }
}

int ProcKey(tova_handle_t handle) {
    Viewer &v = *g_viewer;
    const int key = ui::wait_key(2);
    if (v.aids.aids.handle_key(key)) return 0;
    if (viewer_key({handle, isregp, cam}, key, v.keys, v.variant.r_resets_zoom) == KeyAction::ResetZoom) {
        v.zoom.reset();
        ui::destroy_window(kZoomWindow);
    }
    return 0;
}

void show_zoom(Viewer &v, const aids::AidsFrame &f) {
    // Before the first release there is no zoom image: the window is empty.
    if (v.zoom.ZoomImg.empty())
        ui::named_window(kZoomWindow, ui::WINDOW_AUTOSIZE);
    else if (!f.zoom) // a new selection being dragged: the last zoom as it was
        ui::imshow(kZoomWindow, v.zoom.ZoomImg);
    else
        ui::imshow(kZoomWindow, v.aids.aids.zoom_view(v.zoom.ZoomImg, f));
}

void fame_preprocess(tova_handle_t handle, FrameRecord *frame) {
    OwnedFrame owned = own_frame(frame);
    Viewer &v = *g_viewer;
    v.aids.note_frame(frame);
    // Only a frame of the picture's size is copied: no band may read
    // outside the frame's data.
    if (frame->data && frame->width == v.BayerImg.cols && frame->height == v.BayerImg.rows)
        v.copier.run(static_cast<const uint8_t *>(frame->data), v.BayerImg.data, int(v.BayerImg.step[0]),
                     v.BayerImg.rows);
    const int frame_width = frame->width, frame_height = frame->height;
    owned.reset(); // the frame goes before the picture is developed

    cv::cvtColor(v.BayerImg, v.RGBImg, cv::COLOR_BayerBG2BGR);
    if (v.keys.GammaEnable == 1) GammaCorrection(v.RGBImg, v.RGBImg, 2.2);

    zoom_step(v.zoom, v.variant.zoom, v.RGBImg, handle, [&v](int dx, int dy) { v.servos.direction(dx, dy); });
    const aids::AidsFrame af = ViewerAids::frame(v.BayerImg, v.zoom);
    if (v.zoom.ZoomMode != ZoomOff) {
        if (v.variant.zoom_window_first) show_zoom(v, af);
        draw_rectangles(v.zoom, v.RGBImg, v.variant.search_rectangle);
        if (!v.variant.zoom_window_first) show_zoom(v, af);
    }

    char str[100];
    std::snprintf(str, sizeof str, "AGain:%d DGain:%d Exp:%d", cam.aGain, cam.dGain,
                  cam.coarse_integration_time);
    v.overlay.draw(v.RGBImg, str, v.font, overlay_origin(frame_width, frame_height));
    v.aids.live_score(af);
    v.aids.aids.draw_main(v.RGBImg, af);
    ui::imshow(ui::kMainWindow, v.RGBImg);

    ProcKey(handle);

    if (v.variant.frame_count_line) say("frame  count = %d\n", cam.frame_count.load());
    cam.frame_count += 1;
    const double frm_end = now_seconds();
    say("fps:%2.2f\n", 1.0 / (frm_end - v.frm_start));
    v.frm_start = now_seconds();
}

} // namespace

int run_viewer(int argc, char **argv, const ViewerVariant &variant) {
    static Viewer viewer;
    viewer.variant = variant;
    g_viewer = &viewer;

    CaptureProgram program{
        .title = "Tova library viewer sample program",
        .usage = "Usage: %s profile_file model AnalogGain DigitalGain Exposure\n",
        .usage_more = "\tmodel: IMX219 or IMX408 or IU233 or IMX378 or IMX397",
        .min_argc = 6,
        .arg_again = 3,
        .arg_dgain = 4,
        .arg_exposure = 5,
        .word0 = 2,
        .word1 = 4,
        .frame_format = TOVA_FORMAT_MOSAIC8,
        .end = run_end::ReportAll,
        .drain_sync = false,
        .read_frame_length = true,
    };

    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    hooks.on_camera_drop = viewer_camera_drop;
    hooks.on_preprocess_drop = viewer_preprocess_drop;
    if (variant.servo)
        hooks.parsed = [](int, char **) {
            viewer.servos.servoinit(); // before the model check: the servos centre whatever follows
            return kGoOn;
        };
    hooks.prepare = [] {
        Viewer &v = viewer;
        ui::named_window(ui::kMainWindow, ui::WINDOW_NORMAL);
        ui::set_mouse_callback(ui::kMainWindow, onMouse, const_cast<char *>(ui::kMainWindow));
        v.BayerImg = cv::Mat(cam.Height, cam.Width, CV_8UC1, cv::Scalar(0));
        v.RGBImg = cv::Mat(cam.Height, cam.Width, CV_8UC3, cv::Scalar::all(0));
        v.font = overlay_font(cam.Width, cam.Height);
        v.zoom.Width = cam.Width;
        v.zoom.Height = cam.Height;
        v.aids.setup(viewer_key_help(v.variant.zoom, v.variant.r_resets_zoom), cam.profile->fps, &cam.handle);
        install_drop_counters(&v.aids);
        return kGoOn;
    };
    hooks.started = [] {
        // The main thread's one key wait after the start: a mouse event it
        // took would run onMouse beside the frame callback, so the callback
        // is off for it (the same wait drops a key, as it always did).
        ui::set_mouse_callback(ui::kMainWindow, nullptr, nullptr);
        ui::wait_key(2);
        ui::set_mouse_callback(ui::kMainWindow, onMouse, const_cast<char *>(ui::kMainWindow));
    };
    hooks.release = [] {
        Viewer &v = viewer;
        v.RGBImg.release();
        v.BayerImg.release();
        ui::destroy_window(ui::kMainWindow);
        if (v.zoom.opened) {
            v.zoom.ZoomImg.release();
            v.zoom.SrchBGRImg.release();
            v.zoom.TempBGRImg.release();
            ui::destroy_window(kZoomWindow);
        }
    };
    return run_capture(argc, argv, program, hooks);
}
