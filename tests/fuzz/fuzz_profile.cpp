// Profile files as a user may write them, or not: the parser must never
// crash, and its answer is either settings or one message line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const tova::ParseResult r = tova::parse_profile(text, "fuzz.profile");
    if (r.ok != r.error.empty()) std::abort();                 // settings xor a message
    if (r.error.find('\n') != std::string::npos) std::abort(); // one line
    if (r.ok && (r.settings.width <= 0 || r.settings.height <= 0)) std::abort();
    return 0;
}
