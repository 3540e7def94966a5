// The frame image and the image cache.
#include "sources/DIB.h"
#include "sources/ImageCache.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvane {
namespace {

TEST(DIB, RowsAreBottomUpWithPaddedStride) {
    struct Case {
        int32_t width, height, rowBytes;
    };
    for (const Case c : {Case{1, 1, 4}, Case{3, 2, 12}, Case{5, 3, 16}, Case{720, 480, 2160}}) {
        TDIB image(c.width, c.height);
        EXPECT_EQ(image.RowBytes(), c.rowBytes);
        EXPECT_EQ(image.Stride(), -c.rowBytes);
        EXPECT_EQ(image.ImageSize(), int64_t(c.rowBytes) * c.height);
        // Row 0 (the top) is the last row of the buffer; each next row one stride on.
        EXPECT_EQ(image.ScanLine(0), image.Bits() + int64_t(c.height - 1) * c.rowBytes);
        EXPECT_EQ(image.Row0(), image.ScanLine(0));
        for (int32_t y = 1; y < c.height; ++y)
            EXPECT_EQ(image.ScanLine(y), image.ScanLine(y - 1) + image.Stride());
        EXPECT_EQ(image.ScanLine(c.height - 1), image.Bits());
    }
}

TEST(DIB, SizesAndErrors) {
    TDIB image(4, 4);
    image.ScanLine(2)[5] = 77;
    image.SetSize(4, 4); // unchanged: a no-op that keeps the pixels
    EXPECT_EQ(image.ScanLine(2)[5], 77);
    for (const int32_t row : {-1, 4}) {
        try {
            image.ScanLine(row);
            ADD_FAILURE();
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Index of scan line is out of range(" + std::to_string(row) + ")");
        }
    }
    TDIB copy;
    copy.Assign(image);
    image.ScanLine(2)[5] = 1;
    EXPECT_EQ(copy.ScanLine(2)[5], 77); // a deep copy
    copy.Clear();
    EXPECT_EQ(copy.ScanLine(2)[5], 0);
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, -1}}) {
        TDIB empty(3, 3);
        empty.SetSize(w, h);
        EXPECT_TRUE(empty.Empty());
        EXPECT_EQ(empty.Row0(), nullptr);
        EXPECT_THROW(empty.ScanLine(0), std::out_of_range);
    }
    EXPECT_THROW(TDIB(TDIB::MaxSide + 1, 1), std::length_error);
    EXPECT_THROW(TDIB(30000, 30000), std::length_error);
    EXPECT_THROW(image.SetSize(4, 4, 32), std::invalid_argument);
}

TEST(ImageCache, MostRecentlyUsedItemsAreKeptAndTheOldestFreeOneRecycled) {
    TImageCache cache(2);
    TImageCacheItem* a = cache.Get(1);
    EXPECT_TRUE(a->Invalid);
    EXPECT_TRUE(a->Failed);
    EXPECT_EQ(a->UseCount, 1);
    a->Invalid = a->Failed = false;
    a->Release();
    TImageCacheItem* b = cache.Get(2);
    b->Invalid = false;
    b->Release();
    // A hit returns the same item as it was left.
    TImageCacheItem* hit = cache.Get(1);
    EXPECT_EQ(hit, a);
    EXPECT_FALSE(hit->Invalid);
    hit->Release();
    // A miss in a full cache recycles the least recently used free item (key 2).
    TImageCacheItem* c = cache.Get(3);
    EXPECT_EQ(c, b);
    EXPECT_EQ(c->Key, 3);
    EXPECT_TRUE(c->Invalid);
    c->Release();
    c->Release(); // never below 0
    EXPECT_EQ(c->UseCount, 0);
    EXPECT_EQ(cache.Count(), 2);
}

TEST(ImageCache, GrowsWhileEveryItemIsInUse) {
    TImageCache cache(2);
    TImageCacheLock one(cache, 1), two(cache, 2);
    {
        TImageCacheLock three(cache, 3);
        EXPECT_NE(three.Item(), one.Item());
        EXPECT_NE(three.Item(), two.Item());
        EXPECT_EQ(cache.Count(), 3);
    }
    // Scratch requests never hit, and are never found by key.
    TImageCacheLock scratch(cache, 1, true);
    EXPECT_NE(scratch.Item(), one.Item());
    EXPECT_TRUE(scratch->Scratch);
    EXPECT_EQ(cache.Count(), 3); // the released item 3 was recycled
    TImageCacheLock again(cache, 1);
    EXPECT_EQ(again.Item(), one.Item());
    EXPECT_EQ(one->UseCount, 2);
}

TEST(ImageCache, ClearKeepsItemsStillInUse) {
    TImageCache cache(4);
    TImageCacheItem* held = cache.Get(5);
    held->Image.SetSize(2, 2);
    held->Invalid = false;
    cache.Get(6)->Release();
    cache.Clear();
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(held->Image.Width(), 2); // still usable by its holder
    TImageCacheItem* fresh = cache.Get(5);
    EXPECT_NE(fresh, held); // but never found again
    EXPECT_TRUE(fresh->Invalid);
    held->Release();
    fresh->Release();
}

} // namespace
} // namespace korvane
