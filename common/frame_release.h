// Owning a frame the camera library delivered. A frame callback takes the
// frame into an OwnedFrame on its first line; the frame is released (its
// data, then the record, both from malloc as the contract in tova.h says)
// when the owner goes, on every path out.
//
//   void on_frame(tova_handle_t, FrameRecord *raw) {
//       OwnedFrame frame = own_frame(raw);
//       if (!usable(*frame)) return; // released here
//       ...
//   }
#pragma once

#include <memory>

#include "tova.h"

struct FrameRelease {
    void operator()(FrameRecord *frame) const noexcept;
};

using OwnedFrame = std::unique_ptr<FrameRecord, FrameRelease>;

inline OwnedFrame own_frame(FrameRecord *frame) { return OwnedFrame(frame); }
