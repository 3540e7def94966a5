#pragma once
// Row bands of one picture filter pass spread over a few worker threads. A band
// computes its rows exactly as a single pass would, so results never depend on the
// split or on the number of threads.
#include <cstdint>
#include <functional>

namespace korvane {

// Runs body(y0, y1) over the rows 0..h - 1, split into bands, on the calling thread
// and the workers, and returns when every band is done (an exception from a band is
// raised here). Runs as one band on the calling thread when threads are off or
// parallel is false, the picture is short, or another pass has the workers.
void ForEachRowBand(int32_t h, const std::function<void(int32_t y0, int32_t y1)>& body, bool parallel = true);

// Worker threads the passes use besides the caller (0: single-threaded). The default
// is one less than the processors, at most 3. Not while a pass runs.
void SetPictureFilterThreads(int32_t workers);
int32_t PictureFilterThreads();

} // namespace korvane
