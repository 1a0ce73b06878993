// Template matching shared by the viewers and the stacking programs.
#pragma once

#include <opencv2/core.hpp>

struct MatchResult {
    double maxval = 0; // best normalised cross-correlation
    cv::Point loc;     // top-left of the best match in the search image
};

// TM_CCORR_NORMED of templ over search; the first maximum in row-major
// order. Both must be non-empty with templ no larger than search.
MatchResult best_match(const cv::Mat &search, const cv::Mat &templ);

// What a template match found: the object moved (a non-zero, even offset),
// stayed where expected, or was not found (the offset is kept).
namespace detect {
enum Result : int { Moved = 0, InPlace = 1, NotFound = 2 };
} // namespace detect

// A match counts only above this score (strictly).
constexpr double kMatchThreshold = 0.7;

// Displacement rounded toward zero to an even number: 3 gives 2, -3 gives -2.
inline int even_toward_zero(int d) { return d / 2 * 2; }

// Copies the block of dst's size whose top-left corner is (x, y) in src.
// Returns false, copying nothing, when the block is not wholly inside src.
bool imageCopy(int x, int y, const cv::Mat &src, cv::Mat &dst);
