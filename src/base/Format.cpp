/*
 * Turns whole seconds into zero-padded hours:minutes:seconds, treating negative durations as zero.
 */
#include "base/Format.h"

namespace korvane {

std::string DurationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return Format("%.2d:%.2d:%.2d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

} // namespace korvane
