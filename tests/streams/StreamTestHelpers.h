#pragma once
// Small fixtures shared by the stream tests.
#include "streams/LargeStream.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvane::test {

// A folder beside the build (a disk file system, unlike a memory-backed /tmp),
// removed with its files on destruction.
class DiskDir {
public:
    DiskDir() {
        char name[] = "streams-test-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~DiskDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    bool Ok() const { return !path_.empty(); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// A memory stream whose writes stop after a budget of bytes, like a full disk.
class BudgetStream : public TLargeMemoryStream {
public:
    explicit BudgetStream(int64_t budget) : budget_(budget) {}
    int32_t Write(const void* buffer, int32_t count) override {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, budget_));
        if (n <= 0) return 0;
        const int32_t put = TLargeMemoryStream::Write(buffer, n);
        budget_ -= put;
        return put;
    }
    void SetBudget(int64_t budget) { budget_ = budget; }

private:
    int64_t budget_;
};

// A memory stream that records the size of every Write and Read call.
class RecordingStream : public TLargeMemoryStream {
public:
    int32_t Write(const void* buffer, int32_t count) override {
        writes.push_back(count);
        return TLargeMemoryStream::Write(buffer, count);
    }
    int32_t Read(void* buffer, int32_t count) override {
        reads.push_back(count);
        return TLargeMemoryStream::Read(buffer, count);
    }
    std::vector<int32_t> writes;
    std::vector<int32_t> reads;
};

inline std::vector<uint8_t> Contents(TLargeMemoryStream& s) {
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

inline void Fill(TLargeMemoryStream& s, const std::vector<uint8_t>& bytes) {
    s.SetSize(0);
    s.SetPosition(0);
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
}

} // namespace korvane::test
