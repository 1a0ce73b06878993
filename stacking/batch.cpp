#include "variants.h"

namespace {
constexpr const char *kBatchPattern = "PileMore_%04d.raw";
}

StackHooks batch_hooks() {
    StackHooks h;
    h.frame = [](StackState &s, const std::string &) {
        merge_max_pass(s.AccImg.get(), s.WriteImg.get(), nullptr, s.ReadImg.get(), s.pixels);
        write_stack(s, kBatchPattern, s.FrameCount);
        ++s.FrameCount;
    };
    h.save = [](StackState &s, int n) { write_stack(s, kBatchPattern, n); };
    return h;
}
