// The property-description layer: enumeration names, locks, collections.
#include "job/MPEGConfig.h"
#include "job/MPEGEncodeJob.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Find compares whole names regardless of case and returns the ordinal. A bare prefix, a short
// name or an empty text all give -1.
TEST(Persistent, EnumerationNamesAndDisplayNames) {
    const TEnumInfo& rc = cfg::RateControlModeInfo();
    struct Case {
        const char* name;
        int ordinal;
    };
    const Case cases[] = {{"MPEGVideoEncoder_RateControlMode_CBR", 0},
                          {"mpegvideoencoder_ratecontrolmode_vbr_2pass", 1},
                          {"MPEGVideoEncoder_RateControlMode_Realtime_CQ", 6},
                          {"MPEGVideoEncoder_RateControlMode_", -1},
                          {"CBR", -1},
                          {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(rc.Find(c.name), c.ordinal) << c.name;
    EXPECT_EQ(rc.DisplayName(4), "Constant quality (CQ)");
    // Asking for the name of ordinal 7 is expected to give an empty string.
    EXPECT_EQ(rc.Name(7), "");
    // Here DisplayName is expected to return the internal name itself.
    EXPECT_EQ(cfg::MotionSearchSpeedInfo().DisplayName(5), "MPEGVideoEncoder_MotionSearchSpeed_MotionEstimate");
    EXPECT_EQ(jobenum::ColorMethodInfo().Name(9), "VideoFilter_ColorCorrection_Method_0_255_Map");
    EXPECT_EQ(jobenum::AutoDeinterlaceTypeInfo().Name(0), "MPEGEncodeJob_Source_Video_DeinterlaceEx_Auto_Deinterlace_Force");
    EXPECT_EQ(jobenum::DeinterlaceTypeInfo().names.size(), 17u);
    EXPECT_EQ(jobenum::AutoTypeLongName(jobenum::AutoType::T60fps_24_30fps), "Convert to 60 fps : 24/30fps source");
    EXPECT_EQ(jobenum::AutoTypeInfo().DisplayName(2), "24 fps (Non-interlace source)");
}

// IsLocked looks up the lock by the locked property's name, ignoring case. A property with no
// lock, or an unknown name, gives false.
TEST(Persistent, LocksAreFoundByTheLockedName) {
    TMPEGVideoConfig video;
    video.GOP_B_FrameCount_ReadOnly = true;
    video.QuantizeMatrix_Intra_ReadOnly = true;
    const std::pair<const char*, bool> cases[] = {{"GOP_B_FrameCount", true}, {"gop_b_framecount", true},
                                                  {"QuantizeMatrix_Intra", true}, {"GOP_P_FrameCount", false},
                                                  {"CBR_BitRate", false}, {"NoSuchThing", false}};
    for (const auto& [name, locked] : cases) EXPECT_EQ(IsLocked(video, name), locked) << name;
    TMPEGAudioConfig audio;
    audio.EmphasisType_ReadOnly = true;
    EXPECT_TRUE(IsLocked(audio, "EmphasisType"));
    EXPECT_FALSE(IsLocked(audio, "CantUseMono"));
}

// Find ignores case. declaredDefault is optional and is empty for FrameNumber. FindDefined finds
// QuantizeMatrix_NonIntra, while Find does not.
TEST(Persistent, PropertyTablesFindByNameWithoutCase) {
    const TClassInfo& info = TMPEGEncodeJob_Source_Video_ForceIPictItem().ClassInfo();
    const TPropInfo* p = info.Find("forcepicttype");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->declaredDefault, 1);
    EXPECT_EQ(info.Find("BitRate")->declaredDefault, 0);
    EXPECT_FALSE(info.Find("FrameNumber")->declaredDefault.has_value());
    EXPECT_NE(info.Find("BitRateType")->stored, nullptr);
    EXPECT_NE(info.FindDefined("QuantizeMatrix_NonIntra"), nullptr);
    EXPECT_EQ(info.Find("QuantizeMatrix_NonIntra"), nullptr);
    // Compatibility properties are read-only: no writer.
    const TClassInfo& video = TMPEGVideoConfig().ClassInfo();
    for (const char* name : {"Interlace", "Interlace_ReadOnly", "PullDown32", "PullDown32_ReadOnly"}) {
        const TDefinedPropInfo* d = video.FindDefined(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->writeData, nullptr) << name;
    }
}

// Move(0, 3) takes the first item to the end: ids 0,1,2,3 become 1,2,3,0. Delete(1) then removes
// id 2, leaving 1,3,0. The copy keeps its 3 items after the original is cleared.
TEST(Persistent, CollectionsOwnAndReorderTheirItems) {
    TMPEGEncodeJob_Source_Video_GhostReduction list;
    for (int i = 0; i < 4; ++i) list.Add().UniqueID = i;
    list.Move(0, 3);
    std::vector<int> ids;
    for (size_t i = 0; i < list.Count(); ++i) ids.push_back(list[i].UniqueID);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 0}));
    list.Move(9, 0); // out of range: nothing happens
    list.Delete(1);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[1].UniqueID, 3);
    TMPEGEncodeJob_Source_Video_GhostReduction copy(list);
    list.Clear();
    EXPECT_EQ(copy.Count(), 3u);
    EXPECT_EQ(copy[2].UniqueID, 0);
}

} // namespace
} // namespace korvane
