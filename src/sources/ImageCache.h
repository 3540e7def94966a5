#pragma once
// A small most-recently-used cache of frame images keyed by frame or field number,
// shared by the readers, the encode source pipeline and the filter previews. The
// cache guards its list and use counts; the image inside a taken item belongs to
// its holder until the item is released.
#include "sources/DIB.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace korvane {

class TImageCache;

class TImageCacheItem {
public:
    TDIB Image;
    int64_t Key = 0;
    bool Scratch = false;
    bool Invalid = true; // the image must still be filled
    bool Failed = true;
    bool User = false;   // free for the holder (the pipeline keeps "source is interlaced" here)
    int32_t UseCount = 0;

    // Lowers the use count (never below 0).
    void Release();

private:
    friend class TImageCache;
    TImageCache* owner_ = nullptr;
};

class TImageCache {
public:
    explicit TImageCache(int32_t capacity);
    ~TImageCache();
    TImageCache(const TImageCache&) = delete;
    TImageCache& operator=(const TImageCache&) = delete;

    // Takes the item for key (a fresh scratch item when scratch is set). A miss
    // recycles the least recently used free item once the cache is full, else
    // grows; a recycled or new item is marked invalid and failed. The item moves to
    // the front and its use count rises; the caller releases it.
    TImageCacheItem* Get(int64_t key, bool scratch = false);
    void Release(TImageCacheItem* item);
    // Frees every item not in use. Items still held stay valid for their holders but
    // are never found again (they become scratch items, recycled once released).
    void Clear();
    int32_t Capacity() const { return capacity_; }
    int32_t Count();

private:
    friend class TImageCacheItem;
    int32_t capacity_;
    std::mutex lock_;
    std::list<std::unique_ptr<TImageCacheItem>> items_; // front = newest
};

// Holds one taken item and releases it on every path.
class TImageCacheLock {
public:
    TImageCacheLock(TImageCache& cache, int64_t key, bool scratch = false)
        : item_(cache.Get(key, scratch)) {}
    ~TImageCacheLock() {
        if (item_) item_->Release();
    }
    TImageCacheLock(const TImageCacheLock&) = delete;
    TImageCacheLock& operator=(const TImageCacheLock&) = delete;
    TImageCacheItem* operator->() const { return item_; }
    TImageCacheItem* Item() const { return item_; }

private:
    TImageCacheItem* item_;
};

} // namespace korvane
