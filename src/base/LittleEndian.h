#pragma once
// Fixed-size numbers stored least significant byte first, as the project, batch,
// cut-stream and two-pass files keep them, whatever the machine's own order.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace korvane {

template <typename T> void PutLE(uint8_t* out, T value) {
    static_assert(std::is_arithmetic_v<T>);
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(out, bytes, sizeof(T));
}

template <typename T> T GetLE(const uint8_t* in) {
    static_assert(std::is_arithmetic_v<T>);
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, in, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T> void AppendLE(std::vector<uint8_t>& out, T value) {
    uint8_t bytes[sizeof(T)];
    PutLE(bytes, value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

} // namespace korvane
