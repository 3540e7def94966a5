// Processor flags, prerequisites, the "CPUOption" values and the set choice.
#include "video/kernels/FuncSet.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {
// CPUID feature bit positions: MMX, SSE and SSE2 in the standard feature word, then extended MMX,
// 3DNow! extensions and 3DNow! in the extended word.
constexpr uint32_t kMMX = 1u << 23, kSSE = 1u << 25, kSSE2 = 1u << 26;
constexpr uint32_t kExtMMX = 1u << 22, k3DNowExt = 1u << 30, k3DNow = 1u << 31;
} // namespace

// Each case pairs a raw CPUID result with the flags detection must derive. With the first field
// false, the feature bits are ignored and nothing is detected. In the 3DNow case, MMX2 comes from
// the extended word without SSE.
TEST(Dispatch, DetectionFromCPUIDBits) {
    struct Case {
        const char* name;
        TCPUIDResult r;
        uint8_t detected;
    } cases[] = {
        {"no cpuid", {false, kMMX | kSSE | kSSE2, false, 0, true, 4, true}, 0},
        {"sse2 machine", {true, kMMX | kSSE | kSSE2, false, 0, true, 1, false},
         CPUFlag_MMX | CPUFlag_MMX2 | CPUFlag_SSE | CPUFlag_SSE2},
        // SSE in CPUID but the operating system faults on the test instruction.
        {"sse state off", {true, kMMX | kSSE, false, 0, false, 1, false}, CPUFlag_MMX | CPUFlag_MMX2},
        {"3dnow", {true, kMMX, true, kExtMMX | k3DNow | k3DNowExt, true, 2, false},
         CPUFlag_MultiProcessor | CPUFlag_MMX | CPUFlag_MMX2 | CPUFlag_3DNow | CPUFlag_3DNowExt},
        {"mmx only", {true, kMMX, true, 0, true, 1, false}, CPUFlag_MMX},
    };
    for (const Case& c : cases) {
        // Available is the detected flags plus MultiProcessor, and Defaults is the detected flags
        // minus it, even in the 3DNow case where MultiProcessor was detected.
        const TProcessorInfo info = ProcessorInfoFromCPUID(c.r);
        EXPECT_EQ(info.Detected, c.detected) << c.name;
        EXPECT_EQ(info.Available, c.detected | CPUFlag_MultiProcessor) << c.name;
        EXPECT_EQ(info.Defaults, c.detected & ~CPUFlag_MultiProcessor) << c.name;
    }
}

// A flag survives only with its base. SSE2 needs SSE, SSE needs MMX2, MMX2 needs MMX, and 3DNowExt
// is dropped where MMX2 is absent. MultiProcessor and the full 0x7F pass unchanged.
TEST(Dispatch, PrerequisitesClearFlagsMissingTheirBase) {
    struct Case {
        uint8_t in, out;
    } cases[] = {
        {CPUFlag_SSE2 | CPUFlag_MMX | CPUFlag_MMX2, CPUFlag_MMX | CPUFlag_MMX2}, // SSE2 without SSE: MMX2 set
        {CPUFlag_SSE | CPUFlag_MMX, CPUFlag_MMX},
        {CPUFlag_MMX2, 0},
        {CPUFlag_3DNow | CPUFlag_3DNowExt | CPUFlag_MMX, CPUFlag_3DNow | CPUFlag_MMX},
        {CPUFlag_MultiProcessor, CPUFlag_MultiProcessor},
        {0x7F, 0x7F},
    };
    // The byte is printed as an int so a failure shows a number, not a character.
    for (const Case& c : cases) EXPECT_EQ(ApplyPrerequisites(c.in), c.out) << int(c.in);
}

TEST(Dispatch, PrevEnvAndStartupOptions) {
    EXPECT_EQ(PrevEnvValue(0), 0x7000000u);
    EXPECT_EQ(PrevEnvValue(CPUFlag_MultiProcessor), 0x7000040u);
    EXPECT_EQ(PrevEnvValue(0x1F), 0x700007Cu);
    EXPECT_EQ(PrevEnvValue(CPUFlag_3DNowExt), 0x7000001u);

    // An SSE2 machine whose saved options keep only MMX, MMX2 and MultiProcessor. When the stored
    // value matches the processor, exactly those flags are requested.
    const TProcessorInfo info = ProcessorInfoFromCPUID({true, kMMX | kSSE | kSSE2, false, 0, true, 8, false});
    TCPUOptions saved;
    saved.UseMMX = saved.UseMMX2 = true; // user switched SSE and SSE2 off
    saved.UseMultiProcessor = true;
    const uint32_t same = PrevEnvValue(info.Detected);
    EXPECT_EQ(RequestedFlagsAtStartup(info, same, saved), CPUFlag_MMX | CPUFlag_MMX2 | CPUFlag_MultiProcessor);
    // A different processor: the saved choices are ignored.
    const uint8_t defaults = RequestedFlagsAtStartup(info, same ^ 1, saved);
    // A stored value one bit off falls back to the defaults. MultiProcessor is masked because only
    // the other flags are fixed here.
    EXPECT_EQ(defaults & ~CPUFlag_MultiProcessor, info.Defaults);
}

// This test changes the process-wide flags and override, so both are saved first and restored at
// the end. Every check is an EXPECT, so a failure still reaches the restore.
TEST(Dispatch, ActiveFlagsAndChosenSet) {
    InitKernels();
    const TProcessorInfo& info = DetectProcessor();
    const uint8_t before = ActiveFlags();
    const TKernelSet overrideBefore = KernelSetOverride();
    SetKernelSetOverride(TKernelSet::Auto);

    // Asking for every bit yields only what the processor offers, after prerequisites.
    EXPECT_EQ(SetActiveFlags(0x7F), ApplyPrerequisites(info.Available));
    SetActiveFlags(0);
    EXPECT_EQ(ChosenKernelSet(), TKernelSet::C);
    TMPEGVideoEncodeFuncSet fs;
    FillFuncSet(fs);
    EXPECT_FALSE(fs.UseFloatQuant);
    // With the default flags, AVX2 is chosen when present and SSE2 otherwise, and the float
    // quantisers are turned on. An override of C wins over the flags.
    if (info.Detected & CPUFlag_SSE2) {
        SetActiveFlags(info.Defaults);
        EXPECT_EQ(ChosenKernelSet(), info.HasAVX2 ? TKernelSet::AVX2 : TKernelSet::SSE2);
        FillFuncSet(fs);
        EXPECT_TRUE(fs.UseFloatQuant);
        EXPECT_TRUE(fs.UseFloatDequantNonIntraMPEG2);
        SetKernelSetOverride(TKernelSet::C);
        EXPECT_EQ(ChosenKernelSet(), TKernelSet::C);
    }
    TKernelSet parsed;
    // Upper-case AVX2 and lower-case c both parse, while mmx names no kernel set.
    EXPECT_TRUE(ParseKernelSet("AVX2", parsed));
    EXPECT_EQ(parsed, TKernelSet::AVX2);
    EXPECT_TRUE(ParseKernelSet("c", parsed));
    EXPECT_EQ(parsed, TKernelSet::C);
    EXPECT_FALSE(ParseKernelSet("mmx", parsed));
    SetActiveFlags(before);
    SetKernelSetOverride(overrideBefore);
}

// Each set is filled directly, whatever the processor supports. The test samples its slots: four
// variants per block kernel, all 4 x 2 converter slots in both directions, and single entries.
TEST(Dispatch, EveryEntryIsFilled) {
    for (TKernelSet set : {TKernelSet::C, TKernelSet::SSE2, TKernelSet::AVX2}) {
        TMPEGVideoEncodeFuncSet fs;
        FillFuncSetFor(fs, set, false);
        // Every pointer-sized slot of the record must be set (the flags are bytes).
        const TMPEGVideoEncodeFuncSet* p = &fs;
        EXPECT_NE(p->LeaveSIMD, nullptr);
        for (int v = 0; v < 4; ++v) {
            EXPECT_NE(p->SAD16x16[v], nullptr);
            EXPECT_NE(p->SADField16x8[v], nullptr);
            EXPECT_NE(p->PutLuma[v], nullptr);
            EXPECT_NE(p->AvgChroma[v], nullptr);
        }
        for (int f = 0; f < 4; ++f)
            for (int k = 0; k < 2; ++k) {
                EXPECT_NE(p->ToYUV[f][k], nullptr);
                EXPECT_NE(p->FromYUV[f][k], nullptr);
            }
        EXPECT_NE(p->IDCT, nullptr);
        EXPECT_NE(p->FDCTIntBlocks, nullptr);
        EXPECT_NE(p->QuantFloat, nullptr);
        EXPECT_NE(p->DequantSingleMPEG2, nullptr);
        EXPECT_NE(p->CopyPlane, nullptr);
    }
}
