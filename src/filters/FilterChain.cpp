/*
 * Turns an output frame number into a finished output picture. GetOutputPicture maps the number to
 * a source position, then produces one source picture or, under pulldown, produces two and weaves
 * them. ProduceSource takes the current picture, plus its neighbours when the filter wants them,
 * from a cache that Cached fills through Fetch. It runs the filter and places the result in the
 * output frame with ArrangeImage. Fetch reads plain frames, or goes through the provider's field
 * read for field-rate and inverse telecine sources, where ReadFieldFrame weaves and deinterlaces.
 */
#include "filters/FilterChain.h"

#include <cstring>

namespace korvane {

void WeaveRows(TDIB& out, const TDIB& earlier, const TDIB* later, int32_t rowParity) {
    // out may be earlier itself, which is then kept without copying. With rowParity 1, rows 1, 3,
    // 5, ... come from later, each copied as width × 3 bytes.
    if (&out != &earlier) out.Assign(earlier);
    if (!later || later->Width() != earlier.Width() || later->Height() != earlier.Height()) return;
    const size_t bytes = size_t(earlier.Width()) * 3;
    for (int32_t r = rowParity & 1; r < out.Height(); r += 2)
        std::memcpy(out.ScanLine(r), later->ScanLine(r), bytes);
}

bool ReadFieldFrame(TFrameProvider& provider, TVideoFilter_DeinterlaceType type, TDIB& image, bool noFilter,
                    int64_t field) {
    // The plan gives the frame to read, whether to weave it with the next frame, the method and
    // the field order to deinterlace with.
    const TFieldRead plan = PlanFieldRead(type, field, noFilter, provider.TopFieldFirst);
    if (!provider.GetFrame(image, plan.Frame)) return false;
    if (plan.Weave) {
        TDIB next, woven;
        // If the next frame cannot be read the call fails, with image still holding the unwoven
        // frame.
        if (!provider.GetFrame(next, plan.Frame + 1)) return false;
        // The field after a frame's first field: rows of the field-order parity come
        // from the earlier frame, the others from the next one.
        WeaveRows(woven, next, &image, provider.TopFieldFirst ? 1 : 0);
        image = std::move(woven);
    }
    if (plan.Type != VideoFilter_Deinterlace_None && provider.Deinterlacer) {
        TDIB previous, following;
        const bool adaptive = IsAdaptiveDeinterlace(plan.Type);
        // Neighbours are read only for adaptive methods. They are the unwoven frames before and
        // after plan.Frame, and one that cannot be read is passed as null.
        const bool havePrevious = adaptive && plan.Frame > 0 && provider.GetFrame(previous, plan.Frame - 1);
        const bool haveNext = adaptive && provider.GetFrame(following, plan.Frame + 1);
        provider.Deinterlacer(image, plan.Type, plan.TopFieldFirst, havePrevious ? &previous : nullptr,
                              haveNext ? &following : nullptr);
    }
    return true;
}

bool TFrameProvider::GetFieldFrame(TVideoFilter_DeinterlaceType type, TDIB& image, bool noFilter,
                                   int64_t field) {
    return ReadFieldFrame(*this, type, image, noFilter, field);
}

TFilterChain::TFilterChain(const TFilterChainSettings& settings, TFrameProvider& provider)
    : settings_(settings), provider_(provider), mapping_(settings.Rates) {
    // Thrown before any member is configured, so no half-built chain is left.
    if (settings_.Rates.FieldRate && settings_.InverseTelecine)
        throw EFrameMappingError(
            "Field-rate deinterlacing can not be used with Inverse telecine at the same time.");
    TVideoFilterSettings f = settings_.Filter;
    f.InterlacedSource = settings_.InterlaceImage;
    f.TopFieldFirst = settings_.TopFieldFirst;
    // The field read applies a field-rate method itself.
    if (settings_.Rates.FieldRate) f.Deinterlace = VideoFilter_Deinterlace_None;
    filter_.Configure(f);
    // With field rate a position counts fields, so the range is the mapping's position limit (2c -
    // 1) and not the source count.
    sourceLimit_ = settings_.Rates.FieldRate ? mapping_.PositionLimit() : mapping_.SourceCount();
    const int32_t neighbours = (filter_.NeedsPrevious() ? 1 : 0) + (filter_.NeedsNext() ? 1 : 0);
    // One slot for the current picture plus one per neighbour the filter reads: three items when
    // it needs both.
    sourceCache_ = std::make_unique<TImageCache>(neighbours + 1);
    // Two items, one for each picture woven into a pulldown picture.
    if (mapping_.Pulldown()) pulldownCache_ = std::make_unique<TImageCache>(2);
    // The field read's weave parity and deinterlace order follow the job's field order.
    provider_.TopFieldFirst = settings_.TopFieldFirst;
}

bool TFilterChain::Fetch(int64_t s, TDIB& image, bool& interlaced) {
    interlaced = settings_.InterlaceImage;
    if (settings_.InverseTelecine) {
        int64_t field = 0;
        TVideoFilter_DeinterlaceType type = VideoFilter_Deinterlace_None;
        interlaced = false;
        // The callback gives the field position and method for source picture s; a false from the
        // callback or from the read reports a failed fetch. The result is progressive.
        return settings_.InverseTelecine(s, field, type) &&
               provider_.GetFieldFrame(type, image, false, field);
    }
    if (settings_.Rates.FieldRate) {
        interlaced = false;
        return provider_.GetFieldFrame(settings_.FieldRateType, image, false, s);
    }
    return provider_.GetFrame(image, s);
}

TImageCacheItem* TFilterChain::Cached(int64_t s) {
    TImageCacheItem* item = sourceCache_->Get(s);
    // Each item is fetched once and keeps its outcome, with an empty picture counted as failed.
    // User carries the interlaced flag to ProduceSource. The caller releases every item it gets.
    if (item->Invalid) {
        bool interlaced = false;
        item->Failed = !Fetch(s, item->Image, interlaced) || item->Image.Empty();
        item->User = interlaced;
        item->Invalid = false;
    }
    return item;
}

void TFilterChain::ProduceSource(int64_t s, TDIB& out, TOutputPictureInfo& info) {
    // Items taken from the cache are given back on every path.
    struct Held {
        TImageCacheItem* item;
        ~Held() {
            if (item) item->Release();
        }
        TImageCacheItem* operator->() const { return item; }
    };
    const Held current{Cached(s)};
    // Neighbours outside the source are absent (not a copy of this picture), and so
    // is a neighbour of another size.
    auto neighbour = [&](int64_t k) -> TImageCacheItem* {
        if (!InRange(k)) return nullptr;
        TImageCacheItem* item = Cached(k);
        if (item->Failed || item->Image.Width() != current->Image.Width() ||
            item->Image.Height() != current->Image.Height()) {
            // A rejected item is released here, since the caller gets null and never releases it.
            item->Release();
            return nullptr;
        }
        return item;
    };
    // A failed picture is not filtered, so its neighbours are not read.
    const Held previous{filter_.NeedsPrevious() && !current->Failed ? neighbour(s - 1) : nullptr};
    const Held next{filter_.NeedsNext() && !current->Failed ? neighbour(s + 1) : nullptr};

    bool interlaced = current->User;
    // These values stay -1, -1 and 0 whenever the filter does not run.
    info.PreviousDifference = info.NextDifference = -1;
    info.BlockArea = 0;
    if (current->Failed) {
        // A black stand-in is neither filtered nor measured.
        scratch_.SetSize(settings_.OutputWidth, settings_.OutputHeight);
        scratch_.Clear();
        info.Black = true;
    } else {
        scratch_.Assign(current->Image);
        if (!settings_.NoFilter) {
            TFilterRequest request;
            request.FrameNumber = s;
            request.Previous = previous.item ? &previous->Image : nullptr;
            request.Next = next.item ? &next->Image : nullptr;
            filter_.Process(scratch_, request);
            info.PreviousDifference = request.PreviousDifference;
            info.NextDifference = request.NextDifference;
            info.BlockArea = request.BlockArea;
            // A filter that deinterlaces passes the picture on as progressive.
            if (filter_.Settings().Deinterlace != VideoFilter_Deinterlace_None) interlaced = false;
        }
    }
    info.SourceInterlaced = interlaced;
    ArrangeImage(out, settings_.OutputWidth, settings_.OutputHeight, settings_.Clip, settings_.Arrange,
                 settings_.SourceAspect, interlaced, scratch_, settings_.OutputAspect);
}

void TFilterChain::GetOutputPicture(int64_t n, TDIB& image, TOutputPictureInfo& info) {
    // Reset on each call so nothing carries over from the previous picture.
    info = TOutputPictureInfo();
    const int64_t p = mapping_.Map(n);
    info.SourcePosition = p;
    if (!mapping_.Pulldown()) {
        info.SourcePicture = p;
        ProduceSource(p, image, info);
        return;
    }
    const TPulldownPicture pd = PulldownPicture(p);
    info.SourcePicture = pd.First;
    info.OverrideLookup = pd.OverrideLookup();
    auto produce = [&](int64_t s, TImageCacheItem* item, TOutputPictureInfo& pictureInfo) {
        if (item->Invalid) {
            ProduceSource(s, item->Image, pictureInfo);
            item->Invalid = false;
            item->Failed = pictureInfo.Black;
            // Keeps what each produced picture reported so a cache hit can report it again.
            // Erasing from begin drops the lowest source number.
            pulldownInfo_[s] = pictureInfo;
            // Only recent pictures can still be in the two-picture cache.
            while (pulldownInfo_.size() > 8)
                pulldownInfo_.erase(pulldownInfo_.begin());
        } else if (auto known = pulldownInfo_.find(s); known != pulldownInfo_.end()) {
            pictureInfo.Black = known->second.Black;
            pictureInfo.SourceInterlaced = known->second.SourceInterlaced;
            pictureInfo.PreviousDifference = known->second.PreviousDifference;
            pictureInfo.NextDifference = known->second.NextDifference;
            pictureInfo.BlockArea = known->second.BlockArea;
        }
    };
    const TImageCacheLock first(*pulldownCache_, pd.First);
    produce(pd.First, first.Item(), info);
    // A second picture past the source count is skipped and the first is shown alone.
    if (pd.Second >= 0 && pd.Second < mapping_.SourceCount()) {
        TOutputPictureInfo secondInfo;
        const TImageCacheLock second(*pulldownCache_, pd.Second);
        produce(pd.Second, second.Item(), secondInfo);
        // Rows of the top-field-first parity come from the later picture.
        WeaveRows(image, first->Image, secondInfo.Black ? nullptr : &second->Image,
                  settings_.TopFieldFirst ? 1 : 0);
    } else {
        // A single-picture phase shows the first picture unwoven.
        image.Assign(first->Image);
    }
}

} // namespace korvane
