// The single-frame RAW16 saver (snapBayer).
#include "snap.h"
#include "still_fits.h"

namespace {

class Raw16Saver : public SnapSaver {
  public:
    Raw16Saver(const char *name, const char *output) : name_(name), output_(output) {}

    void save(tova_handle_t handle, FrameRecord *frame, double arrived) override {
        int len = 0;
        // A frame of unknown length writes no file: an earlier file of that
        // name stays as it was.
        if (frame_length(frame, &len))
            save_still(handle, output_, frame->data, size_t(len), frame->width, frame->height, name_,
                       {arrived, frame_period_now(handle)}, 1, kFrameBlackLevel);
    }

  private:
    const char *name_;
    const char *output_;
};

} // namespace

std::unique_ptr<SnapSaver> raw16_snap_saver(const SnapRow &row, const char *output) {
    return std::make_unique<Raw16Saver>(row.name, output);
}
