#include "video/planning/FieldFlags.h"
#include "video/planning/GOPPlanner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korvane {
namespace {

char Letter(uint8_t t) {
    return t == 0 ? 'I' : t == 1 ? 'P' : 'B';
}

struct TRun {
    std::string display;             // picture types in display order after forming
    std::string coded;               // picture types in coded order
    std::vector<int64_t> codedOrder; // display numbers in coded order
    std::vector<TMPEGVideoFrameInfoList> lists;
};

// Plans `count` pictures with optional per-frame requests, forms every list and
// returns the result.
TRun Plan(const TVideoPlannerSettings& s, int count,
          const std::map<int, TVideoPictureRequest>& requests = {}) {
    TVideoGOPPlanner planner(s);
    TVideoGOPFormer former(s);
    std::vector<TMPEGVideoFrameInfoList> handed;
    std::vector<TMPEGVideoFrameInfoPtr> all;
    for (int i = 0; i < count; ++i) {
        auto f = std::make_shared<TMPEGVideoFrameInfo>();
        f->DisplayNumber = i;
        all.push_back(f);
        auto it = requests.find(i);
        planner.Submit(f, it == requests.end() ? TVideoPictureRequest{} : it->second, handed);
    }
    planner.Flush(handed);
    TRun r;
    for (auto& l : handed) {
        former.Form(l, 0, 0, false);
        for (auto& f : l.Frames) {
            r.coded += Letter(f->PictureType);
            r.codedOrder.push_back(f->DisplayNumber);
        }
        r.lists.push_back(l);
    }
    for (auto& f : all)
        r.display += Letter(f->PictureType);
    return r;
}

TVideoPlannerSettings Settings(int i, int p, int b, bool closed) {
    TVideoPlannerSettings s;
    s.ICount = i;
    s.PCount = p;
    s.BCount = b;
    s.Closed = closed;
    s.GOPLength = std::max<int64_t>(7, i * (p * (b + 1) + 1) + (!closed && b >= 1 ? i * b : 0));
    return s;
}

struct TPatternCase {
    int i, p, b;
    bool closed;
    int count;
    const char* display;
    const char* coded;
};

TEST(GOPPlanner, PatternsFollowTheCounts) {
    const TPatternCase cases[] = {
        // The open GOP's trailing B pictures belong to the next list, coded after its I.
        {1, 4, 2, false, 20, "IBBPBBPBBPBBPBBIBBPP", "IPBBPBBPBBPBBIBBPBBP"},
        // Closed: every list starts with I and ends with P.
        {1, 4, 2, true, 20, "IBBPBBPBBPBBPIBBPBBP", "IPBBPBBPBBPBBIPBBPBB"},
        {1, 4, 2, true, 18, "IBBPBBPBBPBBPIBBPP", "IPBBPBBPBBPBBIPBBP"},
        {1, 0, 0, false, 5, "IIIII", "IIIII"},
        {2, 1, 1, false, 10, "IBPBIBPBIP", "IPBIBPBIBP"},
        {1, 3, 0, false, 9, "IPPPIPPPI", "IPPPIPPPI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.i << "/" << c.p << "/" << c.b << (c.closed ? " closed" : " open"));
        const TRun r = Plan(Settings(c.i, c.p, c.b, c.closed), c.count);
        EXPECT_EQ(r.display, c.display);
        EXPECT_EQ(r.coded, c.coded);
    }
}

TEST(GOPPlanner, CodedOrderAndReferences) {
    const TRun r = Plan(Settings(1, 4, 2, false), 20);
    const std::vector<int64_t> order = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 15, 13, 14, 18, 16, 17, 19};
    EXPECT_EQ(r.codedOrder, order);
    ASSERT_EQ(r.lists.size(), 2u);
    EXPECT_EQ(r.lists[0].SequenceNumber, 0);
    EXPECT_EQ(r.lists[1].SequenceNumber, 1);
    EXPECT_EQ(r.lists[0].InheritedReference, nullptr);
    // The second list's leading B pictures predict from the first list's last P.
    ASSERT_NE(r.lists[1].InheritedReference, nullptr);
    EXPECT_EQ(r.lists[1].InheritedReference->DisplayNumber, 12);
    const auto& l = r.lists[1].Frames;
    EXPECT_EQ(l[1]->DisplayNumber, 13);
    EXPECT_EQ(l[1]->Forward->DisplayNumber, 12);
    EXPECT_EQ(l[1]->Backward->DisplayNumber, 15);
    EXPECT_EQ(l[3]->DisplayNumber, 18);
    EXPECT_EQ(l[3]->Forward->DisplayNumber, 15);
    EXPECT_EQ(l[0]->Forward, nullptr);
    EXPECT_TRUE(r.lists[0].Frames[10]->KeptAsReference); // picture 12
    // Closed GOPs never reach back into the previous list.
    const TRun closed = Plan(Settings(1, 4, 2, true), 20);
    EXPECT_EQ(closed.lists[1].InheritedReference, nullptr);
}

TEST(GOPPlanner, ForcedTypes) {
    auto forced = [](uint8_t type, bool still = false) {
        TVideoPictureRequest q;
        q.ForcePictType = true;
        q.PictType = type;
        q.StillImage = still;
        return q;
    };
    // A forced I in the middle of the GOP turns the unforced B before it into P.
    TRun r = Plan(Settings(1, 4, 2, false), 18, {{5, forced(0)}});
    EXPECT_EQ(r.display, "IBBPPIBBPBBPBBPBBP");
    EXPECT_EQ(r.lists.size(), 1u);

    // Forced P and B land where asked; a copy needs a forced P or B.
    r = Plan(Settings(1, 4, 2, false), 10,
             {{1, forced(1, true)}, {3, forced(2, true)}, {6, forced(0, true)}});
    EXPECT_EQ(r.display[1], 'P');
    EXPECT_EQ(r.display[3], 'B');
    EXPECT_EQ(r.display[6], 'I');
    std::map<int64_t, bool> still;
    for (auto& l : r.lists)
        for (auto& f : l.Frames)
            still[f->DisplayNumber] = f->StillImage;
    EXPECT_TRUE(still[1]);
    EXPECT_TRUE(still[3]);
    EXPECT_FALSE(still[6]);
    EXPECT_FALSE(still[2]);

    // With a frame-rate divisor a forced B becomes P.
    TVideoPlannerSettings s = Settings(1, 4, 0, false);
    s.FrameRateDivisor = 2;
    r = Plan(s, 6, {{2, forced(2)}});
    EXPECT_EQ(r.display, "IPPPPP");

    // Real-time modes ignore forced types.
    s = Settings(1, 4, 2, false);
    s.Realtime = true;
    r = Plan(s, 4, {{2, forced(0)}});
    EXPECT_EQ(r.display[2], 'B');
}

TEST(GOPPlanner, NewGroupHandsTheListOver) {
    TVideoPictureRequest q;
    q.ForcePictType = true;
    q.PictType = 0;
    q.NewGroup = true;
    const TRun r = Plan(Settings(1, 4, 2, false), 12, {{5, q}});
    ASSERT_GE(r.lists.size(), 2u);
    EXPECT_EQ(r.lists[0].Frames.size(), 5u);
    EXPECT_EQ(r.lists[1].Frames.front()->DisplayNumber, 5);
    EXPECT_EQ(r.display.substr(0, 6), "IBBPPI"); // list end: the trailing B becomes P
}

TEST(GOPPlanner, BitRateChangeInManualVBR) {
    TVideoPlannerSettings s = Settings(1, 4, 2, false);
    s.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_Manual;
    s.AverageRate = 8000000;
    s.PeakRate = 8000000;
    s.FloorRate = 1000000;
    struct TCase {
        uint8_t type;
        double rate;
        uint8_t mode;
        int64_t bitRate;
        double quality;
    } cases[] = {
        {MPEGVideoEncoder_RateControlMode_CBR, 3000000, MPEGVideoEncoder_RateControlMode_VBR_Manual, 3000000,
         0},
        {MPEGVideoEncoder_RateControlMode_CBR, 20000000, MPEGVideoEncoder_RateControlMode_VBR_Manual, 8000000,
         0},
        {MPEGVideoEncoder_RateControlMode_CBR, 10, MPEGVideoEncoder_RateControlMode_VBR_Manual, 1000000, 0},
        {MPEGVideoEncoder_RateControlMode_CQ, 80, MPEGVideoEncoder_RateControlMode_CQ, 8000000, 80},
        {MPEGVideoEncoder_RateControlMode_CQ, 150, MPEGVideoEncoder_RateControlMode_CQ, 8000000, 100},
    };
    for (const auto& c : cases) {
        TVideoPictureRequest q;
        q.ForcePictType = true;
        q.ForceBitRate = true;
        q.BitRateType = c.type;
        q.BitRate = c.rate;
        const TRun r = Plan(s, 10, {{4, q}});
        ASSERT_EQ(r.lists.size(), 2u);
        EXPECT_EQ(r.lists[0].RateControlMode, MPEGVideoEncoder_RateControlMode_VBR_Manual);
        EXPECT_EQ(r.lists[0].BitRate, 8000000);
        EXPECT_EQ(r.lists[1].Frames.front()->DisplayNumber, 4);
        EXPECT_EQ(r.lists[1].RateControlMode, c.mode);
        EXPECT_EQ(r.lists[1].BitRate, c.bitRate);
        EXPECT_DOUBLE_EQ(r.lists[1].Quality, c.quality);
    }
    // Outside VBR_Manual the change does nothing.
    s.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    TVideoPictureRequest q;
    q.ForcePictType = true;
    q.ForceBitRate = true;
    q.BitRate = 3000000;
    const TRun r = Plan(s, 10, {{4, q}});
    EXPECT_EQ(r.lists.size(), 1u);
}

TEST(GOPPlanner, OverLongListsAreCut) {
    TVideoPlannerSettings s = Settings(1, 100, 0, false);
    s.GOPLength = 7;
    TRun r = Plan(s, 40);
    ASSERT_GE(r.lists.size(), 2u);
    EXPECT_EQ(r.lists[0].Frames.size(), 15u); // cut as soon as it grows beyond 2 x 7
    s.Unlimited = true;
    r = Plan(s, 40);
    EXPECT_EQ(r.lists.size(), 1u);

    // A forced I after a long run: the B pictures after the last reference of
    // the second half stay listed in front of it.
    s = Settings(1, 100, 10, false);
    s.GOPLength = 7;
    TVideoPictureRequest fb;
    fb.ForcePictType = true;
    fb.PictType = 2;
    TVideoPictureRequest fi;
    fi.ForcePictType = true;
    fi.PictType = 0;
    r = Plan(s, 21, {{17, fb}, {18, fb}, {19, fb}, {20, fi}});
    ASSERT_EQ(r.lists.size(), 2u);
    EXPECT_EQ(r.lists[0].Frames.size(), 12u); // I, ten B, P
    const auto& second = r.lists[1].Frames;
    EXPECT_EQ(second.front()->DisplayNumber, 20);
    EXPECT_EQ(second[1]->DisplayNumber, 12);
    EXPECT_EQ(second[1]->Forward->DisplayNumber, 11);
    EXPECT_EQ(second[1]->Backward->DisplayNumber, 20);
}

TEST(GOPPlanner, PreviewAndReconstructionMarks) {
    const TVideoPlannerSettings s = Settings(1, 0, 0, false);
    TVideoGOPPlanner planner(s);
    TVideoGOPFormer former(s);
    std::vector<TMPEGVideoFrameInfoList> lists;
    for (int i = 0; i < 10; ++i) {
        auto f = std::make_shared<TMPEGVideoFrameInfo>();
        f->DisplayNumber = i;
        planner.Submit(f, {}, lists);
    }
    std::string previews;
    for (auto& l : lists) {
        former.Form(l, 3, 0, false);
        previews += l.Frames[0]->Preview ? 'X' : '.';
    }
    EXPECT_EQ(previews, "X..X..X..X");
    // Interval 1 marks everything; without previews a picture is reconstructed
    // only as a reference (an all-I list's I picture is kept for the next list).
    TVideoGOPFormer all(s), none(s);
    TMPEGVideoFrameInfoList l, m;
    l.Frames = {std::make_shared<TMPEGVideoFrameInfo>()};
    all.Form(l, 1, 0, false);
    EXPECT_TRUE(l.Frames[0]->Preview && l.Frames[0]->Reconstruct);
    m.Frames = {std::make_shared<TMPEGVideoFrameInfo>()};
    none.Form(m, 0, 0, false);
    EXPECT_FALSE(m.Frames[0]->Preview);
    EXPECT_TRUE(m.Frames[0]->KeptAsReference);
    EXPECT_TRUE(m.Frames[0]->Reconstruct);
}

TEST(FieldFlags, PulldownCycle) {
    const int expect[8][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}};
    int fields = 0;
    for (int n = 0; n < 8; ++n) {
        TMPEGVideoFrameInfo f;
        AssignFieldFlags(MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown, false, n, f);
        EXPECT_EQ(f.TopFieldFirst, expect[n][0] == 1) << n;
        EXPECT_EQ(f.RepeatFirstField, expect[n][1] == 1) << n;
        EXPECT_TRUE(f.ProgressiveFrame);
        fields += 2 + f.RepeatFirstField;
    }
    EXPECT_EQ(fields, 20); // 8 pictures of 24 fps fill 10 frames of 30 fps
    TMPEGVideoFrameInfo f;
    AssignFieldFlags(MPEGVideoEncoder_VideoEncodeMode_Interlace, false, 1, f);
    EXPECT_FALSE(f.TopFieldFirst);
    EXPECT_FALSE(f.ProgressiveFrame);
    AssignFieldFlags(MPEGVideoEncoder_VideoEncodeMode_Progressive, false, 1, f);
    EXPECT_TRUE(f.TopFieldFirst && f.ProgressiveFrame && !f.RepeatFirstField);
}

TEST(FieldFlags, MergeOverrides) {
    TMPEGVideoEncoder_Picture a, b, into;
    a.ForcePictType = true;
    a.PictType = 2;
    a.FrameQuality = 1.5;
    b.ForcePictType = true;
    b.PictType = 1;
    b.NewGroup = true;
    b.FrameQuality = 1.2;
    MergePictureOverrides(into, a);
    MergePictureOverrides(into, b);
    EXPECT_EQ(into.PictType, 2); // first forced type kept
    EXPECT_TRUE(into.NewGroup);
    EXPECT_DOUBLE_EQ(into.FrameQuality, 1.5);
    TMPEGVideoEncoder_Picture i;
    i.ForcePictType = true;
    i.PictType = 0;
    MergePictureOverrides(into, i);
    EXPECT_EQ(into.PictType, 0); // a forced I always wins
}

} // namespace
} // namespace korvane
