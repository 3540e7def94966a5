/*
 * Keeps a bounded, most-recently-used list of image items under one mutex. Get either finds a
 * non-scratch item by key or reuses the least recently used item nobody holds. If every item is
 * held, it appends a new one. It then moves the item to the front and counts one more holder.
 * Release undoes one Get. Clear drops unheld items and turns held ones into scratch items.
 */
#include "sources/ImageCache.h"

#include <algorithm>

namespace korvane {

void TImageCacheItem::Release() {
    if (owner_) owner_->Release(this);
}

// A capacity below 1 is raised to 1, so a cache built with 0 still keeps one item.
TImageCache::TImageCache(int32_t capacity) : capacity_(std::max(capacity, 1)) {}

TImageCache::~TImageCache() = default;

TImageCacheItem* TImageCache::Get(int64_t key, bool scratch) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = items_.end();
    // A scratch request never searches, so each one gets its own item instead of sharing one.
    if (!scratch)
        found = std::find_if(items_.begin(), items_.end(),
                             [&](const auto& item) { return !item->Scratch && item->Key == key; });
    if (found == items_.end()) {
        if (static_cast<int32_t>(items_.size()) >= capacity_) {
            // Walks from the back, the oldest end, and takes the first item with no holders. When
            // every item is held, found stays at end and the list grows past capacity.
            for (auto it = items_.end(); it != items_.begin();) {
                --it;
                if ((*it)->UseCount == 0) {
                    found = it;
                    break;
                }
            }
        }
        if (found == items_.end()) {
            items_.push_back(std::make_unique<TImageCacheItem>());
            found = std::prev(items_.end());
            (*found)->owner_ = this;
        }
        TImageCacheItem& item = **found;
        item.Key = key;
        item.Scratch = scratch;
        item.Invalid = true;
        item.Failed = true;
        item.User = false;
    }
    // splice moves the node itself, so pointers already handed out for other items stay valid.
    items_.splice(items_.begin(), items_, found);
    TImageCacheItem* item = items_.front().get();
    ++item->UseCount;
    return item;
}

void TImageCache::Release(TImageCacheItem* item) {
    std::lock_guard<std::mutex> hold(lock_);
    if (item->UseCount > 0) --item->UseCount;
}

void TImageCache::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = items_.begin(); it != items_.end();) {
        if ((*it)->UseCount == 0) {
            it = items_.erase(it);
        } else {
            (*it)->Scratch = true;
            ++it;
        }
    }
}

int32_t TImageCache::Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int32_t>(items_.size());
}

} // namespace korvane
