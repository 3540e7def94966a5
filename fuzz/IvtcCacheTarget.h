#pragma once
// The fuzz body for inverse-telecine cache blocks: the parser against a fixed key and
// against the input's own leading bytes taken as the key (so the array path runs).
#include "filters/Ivtc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvane::fuzz {

inline bool RunIvtcCacheInput(const uint8_t* data, size_t size) {
    TIvtcOldKey oldKey{};
    TIvtcNewKey newKey{};
    oldKey[0] = 4;
    newKey[0] = 5;
    bool any = false;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            std::memcpy(newKey.data(), data, std::min(size, newKey.size()));
            std::memcpy(oldKey.data(), data, std::min(size, oldKey.size()));
        }
        TIvtcCacheContent content;
        if (!ParseIvtcCache(data, size, oldKey, newKey, content)) continue;
        const int32_t f = IvtcKeyFieldCount(data);
        if (f < 0 || content.Flicker.size() != size_t(f) || content.Motion.size() != size_t(f)) std::abort();
        if (uint64_t(f) * 8 + oldKey.size() > size) std::abort();
        any = true;
    }
    return any;
}

} // namespace korvane::fuzz
