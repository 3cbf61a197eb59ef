// Thresholds that turn the detection stages' float square-root tests into
// plain comparisons. Each is found once per call and answers exactly as the
// square root would, because a correctly rounded square root never decreases.
#pragma once

#include <cstdint>

namespace halvory {

// The largest integer squared colour distance q (0 .. 3 x 255 x 255) whose
// float square root lies below `tolerance`; -1 when none does.
int32_t LargestMatchingSquaredDistance(float tolerance);

// The largest float s whose float square root lies below `distance`
// (distance > 0), so that sqrt(s) < distance exactly when s <= the result.
float LargestSquareBelow(float distance);

}  // namespace halvory
