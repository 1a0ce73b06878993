// libtova: the session calls of the simulated camera.
#include <mutex>
#include <set>

#include "internal.h"
#include "session.h"

namespace {

// Live sessions, so that a stale or foreign handle is refused instead of
// followed. Never destroyed: a session the program did not finalize stays
// reachable until the process ends.
std::mutex g_mutex;
std::set<tova::Session *> &live() {
    static auto *sessions = new std::set<tova::Session *>;
    return *sessions;
}

tova::Session *find(tova_handle_t handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = live().find(static_cast<tova::Session *>(handle));
    return it == live().end() ? nullptr : *it;
}

bool known_format(int format) {
    return format == TOVA_FORMAT_MOSAIC8 || format == TOVA_FORMAT_RGB24 || format == TOVA_FORMAT_RAW16;
}

} // namespace

extern "C" int tova_initialize(tova_handle_t *handle, SensorProfile *profile, StreamConfig *config) {
    if (!handle || !config || !config->on_frame) return tova::kErrArgument;
    const tova::Settings *settings = profile ? tova_profile_settings(profile) : nullptr;
    if (!settings) return tova::kErrProfile;
    if (!known_format(config->frame_format)) return tova::kErrFormat;
    if (settings->fail_initialize != 0) return settings->fail_initialize;
    const tova::SensorModel *model = tova::find_model(settings->sensor);
    if (!model) return tova::kErrProfile;
    auto *session = new tova::Session(*settings, *model, *config);
    if (int code = session->open(); code != 0) {
        delete session;
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        live().insert(session);
    }
    *handle = session;
    return 0;
}

namespace {
// The call on the live session behind handle; a stale or foreign handle is
// an argument error.
int on_session(tova_handle_t handle, int (tova::Session::*call)()) {
    tova::Session *s = find(handle);
    return s ? (s->*call)() : tova::kErrArgument;
}
} // namespace

extern "C" int tova_start_streaming(tova_handle_t handle) {
    return on_session(handle, &tova::Session::start);
}

extern "C" int tova_stop_streaming(tova_handle_t handle) { return on_session(handle, &tova::Session::stop); }

extern "C" int tova_flush_event(tova_handle_t handle) { return on_session(handle, &tova::Session::flush); }

// The simulated camera delivers in order on one thread: a sync is a flush.
extern "C" int tova_sync_event(tova_handle_t handle) { return on_session(handle, &tova::Session::flush); }

extern "C" int tova_finalize(tova_handle_t handle) {
    tova::Session *s = find(handle);
    if (!s) return tova::kErrArgument;
    if (s->on_delivery_thread()) return tova::kErrOwnThread;
    const int code = s->finish();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        live().erase(s);
    }
    delete s;
    return code;
}

extern "C" int tova_get_frame_size(FrameRecord *frame, int *len) {
    if (!frame || !len) return tova::kErrArgument;
    const int pixels = frame->width * frame->height; // bounded by the profile check
    switch (frame->type) {
    case TOVA_FORMAT_MOSAIC8:
        *len = pixels;
        return 0;
    case TOVA_FORMAT_RGB24:
        *len = pixels * 3;
        return 0;
    case TOVA_FORMAT_RAW16:
        *len = pixels * 2;
        return 0;
    default:
        return 1;
    }
}

extern "C" int tova_session_reg_read(tova_handle_t handle, int reg, uint32_t *byte) {
    std::lock_guard<std::mutex> lock(g_mutex); // keeps the session alive meanwhile
    auto it = live().find(static_cast<tova::Session *>(handle));
    if (it == live().end()) return 0;
    return (*it)->registers().read(reg, byte) ? 1 : 0;
}

extern "C" int tova_session_reg_write(tova_handle_t handle, int reg, int byte) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = live().find(static_cast<tova::Session *>(handle));
    if (it == live().end()) return 0;
    return (*it)->registers().write(reg, byte) ? 1 : 0;
}
