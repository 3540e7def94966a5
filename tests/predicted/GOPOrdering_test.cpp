// Coded order and references of GOP lists.
#include "video/GOPOrdering.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

std::vector<TMPEGVideoFrameInfoPtr> Pictures(const std::string& types, int64_t firstDisplay) {
    std::vector<TMPEGVideoFrameInfoPtr> v;
    for (size_t i = 0; i < types.size(); ++i) {
        auto f = std::make_shared<TMPEGVideoFrameInfo>();
        f->DisplayNumber = firstDisplay + static_cast<int64_t>(i);
        f->PictureType = types[i] == 'I' ? 0 : types[i] == 'P' ? 1 : 2;
        v.push_back(f);
    }
    return v;
}

std::string Describe(const std::vector<TMPEGVideoFrameInfoPtr>& v) {
    // type, display number, forward and backward display numbers (- for none)
    std::string s;
    for (const auto& f : v) {
        s += "IPB"[f->PictureType];
        s += std::to_string(f->DisplayNumber);
        s += "(" + (f->Forward ? std::to_string(f->Forward->DisplayNumber) : std::string("-")) + "," +
             (f->Backward ? std::to_string(f->Backward->DisplayNumber) : std::string("-")) + ") ";
    }
    return s;
}

TEST(GOPOrdering, ReferencesComeBeforeTheirBPictures) {
    struct Case {
        const char* display;
        bool inherited;
        const char* coded;
        int64_t lastReference;
    } cases[] = {
        {"IBBPBBP", false, "I0(-,-) P3(0,-) B1(0,3) B2(0,3) P6(3,-) B4(3,6) B5(3,6) ", 6},
        {"IPPP", false, "I0(-,-) P1(0,-) P2(1,-) P3(2,-) ", 3},
        // Leading B pictures lean on the previous list's last reference (display -1).
        {"BBIBBP", true, "I2(-,-) B0(-1,2) B1(-1,2) P5(2,-) B3(2,5) B4(2,5) ", 5},
        // Nothing follows the last B pictures: they become P pictures.
        {"IBBPBB", false, "I0(-,-) P3(0,-) B1(0,3) B2(0,3) P4(3,-) P5(4,-) ", 5},
        // A P picture without any reference cannot be predicted.
        {"PBP", false, "I0(-,-) P2(0,-) B1(0,2) ", 2},
    };
    for (const Case& c : cases) {
        auto frames = Pictures(c.display, 0);
        TMPEGVideoFrameInfoPtr previous;
        if (c.inherited) {
            previous = std::make_shared<TMPEGVideoFrameInfo>();
            previous->DisplayNumber = -1;
            previous->PictureType = 1;
        }
        const auto last = OrderGOPForCoding(frames, previous);
        EXPECT_EQ(Describe(frames), c.coded) << c.display;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->DisplayNumber, c.lastReference) << c.display;
        for (const auto& f : frames)
            EXPECT_EQ(f->UsedAsReference, f->PictureType != 2) << c.display;
    }
}

} // namespace
} // namespace korvane
