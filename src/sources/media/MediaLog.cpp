/*
 * Keeps the media libraries' console output to fatal errors unless KORVANE_MEDIA_LOG is non-empty.
 */
#include "sources/media/MediaLog.h"

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

namespace korvane {

void ConfigureMediaLibraryLog() {
    const char* verbose = std::getenv("KORVANE_MEDIA_LOG");
    av_log_set_level(verbose && *verbose ? AV_LOG_INFO : AV_LOG_FATAL);
}

} // namespace korvane
