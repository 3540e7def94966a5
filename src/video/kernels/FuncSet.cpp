// Processor detection, the active feature flags, the "CPUOption" values and the
// choice of kernel set.
#include "video/kernels/FuncSet.h"

#include "filters/kernels/ColorKernels.h"

#include "video/kernels/KernelSets.h"
#include "video/kernels/Tables.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Only x86 builds read CPUID; elsewhere ReadCPUID reports no CPUID, so no feature flags are set
// and ChosenKernelSet ends at C.
#define KORVANE_X86 1
#endif

namespace korvane {

namespace {

// Process-wide kernel choice; owned by this unit, written at start-up and from
// the options dialog while no encode runs.
struct TDispatchState {
    // Guards the single detection run; every caller of DetectProcessor waits on it.
    std::once_flag detectOnce;
    TProcessorInfo info;
    // Active flags as one atomic byte, so a reading thread sees either the old set or the new one
    // whole.
    std::atomic<uint8_t> active{0};
    // The TKernelSet override held as its integer value; Auto means no override.
    std::atomic<int> override{static_cast<int>(TKernelSet::Auto)};
};

TDispatchState& State() {
    static TDispatchState state;
    return state;
}

TCPUIDResult ReadCPUID() {
    TCPUIDResult r;
    // hardware_concurrency may return 0 when unknown; the max keeps the count at least 1.
    r.ProcessorCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#ifdef KORVANE_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid returns 0 when the processor does not report the leaf; then no flags are
    // derived.
    if (!__get_cpuid(1, &a, &b, &c, &d)) {
        r.HasCPUID = false;
        return r;
    }
    r.Leaf1EDX = d;
    // The extended leaf is read only when the processor reports 0x80000001 or higher as its
    // maximum.
    const unsigned maxExt = __get_cpuid_max(0x80000000u, nullptr);
    if (maxExt >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
        r.HasExtendedLeaf = true;
        r.ExtLeafEDX = d;
    }
    // On x86-64 the operating system always keeps SSE state, so the guarded
    // instruction cannot fault.
    r.SSEInstructionWorks = true;
    // __builtin_cpu_supports needs __builtin_cpu_init first when it may run before the runtime's
    // own initialisation. AVX2 counts only together with FMA and BMI2.
    __builtin_cpu_init();
    r.AVX2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
#else
    r.HasCPUID = false;
#endif
    return r;
}

} // namespace

// Maps the standard CPUID bits to the one-byte flags: leaf 1 EDX bit 23 MMX, 25 SSE and 26 SSE2;
// extended EDX bit 22 MMX extensions, 31 3DNow! and 30 3DNow! extensions. MMX2 follows SSE, SSE2
// or that extension bit. Without CPUID every flag stays zero.
TProcessorInfo ProcessorInfoFromCPUID(const TCPUIDResult& r) {
    TProcessorInfo info;
    uint8_t f = 0;
    if (r.HasCPUID) {
        const uint32_t d = r.Leaf1EDX;
        const uint32_t e = r.HasExtendedLeaf ? r.ExtLeafEDX : 0;
        // Needs more than one logical processor, so the fallback count of 1 leaves the bit clear.
        if (r.ProcessorCount > 1) f |= CPUFlag_MultiProcessor;
        if (d & (1u << 23)) f |= CPUFlag_MMX;
        if ((d & (1u << 25)) || (d & (1u << 26)) || (e & (1u << 22))) f |= CPUFlag_MMX2;
        if ((d & (1u << 25)) && r.SSEInstructionWorks) f |= CPUFlag_SSE;
        if ((d & (1u << 26)) && r.SSEInstructionWorks) f |= CPUFlag_SSE2;
        if (e & (1u << 31)) f |= CPUFlag_3DNow;
        if (e & (1u << 30)) f |= CPUFlag_3DNowExt;
    }
    info.Detected = f;
    // Available always allows MultiProcessor and Defaults never carries it, so the start-up active
    // set has it clear while SetActiveFlags may still turn it on.
    info.Available = f | CPUFlag_MultiProcessor;
    info.Defaults = f & ~CPUFlag_MultiProcessor;
    // HasAVX2 also requires SSE2 detected, so the AVX2 set is never chosen where SSE2 is missing.
    info.HasAVX2 = r.HasCPUID && r.AVX2 && (f & CPUFlag_SSE2);
    return info;
}

// Concurrent first callers block until detection finishes. That first run also makes Defaults,
// after prerequisites, the active flags.
const TProcessorInfo& DetectProcessor() {
    auto& s = State();
    std::call_once(s.detectOnce, [&s] {
        s.info = ProcessorInfoFromCPUID(ReadCPUID());
        s.active = ApplyPrerequisites(s.info.Defaults);
    });
    return s.info;
}

// Every rule is tested against the original flags, and each needs mask lists all prerequisites, so
// one pass suffices. For example, MMX|SSE2 (0x12) lacks MMX2, so SSE2 is cleared and the result is
// 0x02. MultiProcessor has no rule and passes through.
uint8_t ApplyPrerequisites(uint8_t flags) {
    struct Rule {
        uint8_t flag, needs;
    };
    static constexpr Rule rules[] = {
        {CPUFlag_MMX, CPUFlag_MMX},
        {CPUFlag_MMX2, CPUFlag_MMX | CPUFlag_MMX2},
        {CPUFlag_SSE, CPUFlag_MMX | CPUFlag_MMX2 | CPUFlag_SSE},
        {CPUFlag_SSE2, CPUFlag_MMX | CPUFlag_MMX2 | CPUFlag_SSE | CPUFlag_SSE2},
        {CPUFlag_3DNow, CPUFlag_MMX | CPUFlag_3DNow},
        {CPUFlag_3DNowExt, CPUFlag_MMX | CPUFlag_MMX2 | CPUFlag_3DNow | CPUFlag_3DNowExt},
    };
    uint8_t result = flags;
    for (const Rule& r : rules)
        if ((flags & r.needs) != r.needs) result &= static_cast<uint8_t>(~r.flag);
    return result;
}

uint8_t SetActiveFlags(uint8_t requested) {
    const TProcessorInfo& info = DetectProcessor();
    // Requests for features that were not detected are dropped before the prerequisite rules.
    const uint8_t active = ApplyPrerequisites(requested & info.Available);
    State().active = active;
    return active;
}

uint8_t ActiveFlags() {
    DetectProcessor();
    return State().active;
}

void SetKernelSetOverride(TKernelSet set) { State().override = static_cast<int>(set); }
TKernelSet KernelSetOverride() { return static_cast<TKernelSet>(State().override.load()); }

// Lower-cases a copy so the match ignores case; on no match set is left unchanged and false is
// returned.
bool ParseKernelSet(const std::string& text, TKernelSet& set) {
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "auto") set = TKernelSet::Auto;
    else if (t == "c") set = TKernelSet::C;
    else if (t == "sse2") set = TKernelSet::SSE2;
    else if (t == "avx2") set = TKernelSet::AVX2;
    else return false;
    return true;
}

const char* KernelSetName(TKernelSet set) {
    switch (set) {
    case TKernelSet::Auto: return "auto";
    case TKernelSet::C: return "c";
    case TKernelSet::SSE2: return "sse2";
    case TKernelSet::AVX2: return "avx2";
    }
    // Reached only for values outside the enum, which are named "auto".
    return "auto";
}

bool KernelSetSupported(TKernelSet set) {
    const TProcessorInfo& info = DetectProcessor();
    switch (set) {
    case TKernelSet::C: return true;
    // Tests Detected, not the active flags, so a forced SSE2 override still runs where the user
    // turned SSE2 off.
    case TKernelSet::SSE2: return (info.Detected & CPUFlag_SSE2) != 0;
    case TKernelSet::AVX2: return info.HasAVX2;
    case TKernelSet::Auto: return true;
    }
    return false;
}

// Auto picks AVX2 or SSE2 when SSE2 is active, else C. The checks below step an unsupported choice
// down in turn, so an AVX2 override on a machine without SSE2 ends at C.
TKernelSet ChosenKernelSet() {
    const TProcessorInfo& info = DetectProcessor();
    TKernelSet set = KernelSetOverride();
    if (set == TKernelSet::Auto) {
        if (ActiveFlags() & CPUFlag_SSE2) set = info.HasAVX2 ? TKernelSet::AVX2 : TKernelSet::SSE2;
        else set = TKernelSet::C;
    }
    if (set == TKernelSet::AVX2 && !KernelSetSupported(TKernelSet::AVX2)) set = TKernelSet::SSE2;
    if (set == TKernelSet::SSE2 && !KernelSetSupported(TKernelSet::SSE2)) set = TKernelSet::C;
    return set;
}

// Bit i of detected moves to bit 6 − i and bit 7 is ignored; e.g. detected 0x1B (bits 0, 1, 3, 4)
// gives 0x6C and the value 0x700006C.
uint32_t PrevEnvValue(uint8_t detected) {
    uint32_t reversed = 0;
    for (int i = 0; i < 7; ++i)
        if (detected & (1u << i)) reversed |= 1u << (6 - i);
    return 0x7000000u + reversed;
}

TCPUOptions DefaultCPUOptions(const TProcessorInfo& info) {
    TCPUOptions o;
    o.UseMMX = info.Defaults & CPUFlag_MMX;
    o.UseMMX2 = info.Defaults & CPUFlag_MMX2;
    o.UseSSE = info.Defaults & CPUFlag_SSE;
    o.UseSSE2 = info.Defaults & CPUFlag_SSE2;
    o.Use3DNow = info.Defaults & CPUFlag_3DNow;
    // Taken from Detected, because Defaults never carries the multiprocessor bit.
    o.UseMultiProcessor = info.Detected & CPUFlag_MultiProcessor;
    return o;
}

uint8_t FlagsFromCPUOptions(const TCPUOptions& o) {
    uint8_t f = 0;
    if (o.UseMMX) f |= CPUFlag_MMX;
    if (o.UseMMX2) f |= CPUFlag_MMX2;
    if (o.UseSSE) f |= CPUFlag_SSE;
    if (o.UseSSE2) f |= CPUFlag_SSE2;
    // Use3DNow requests both 3DNow! bits; ApplyPrerequisites later drops the extension bit unless
    // MMX2 is also requested.
    if (o.Use3DNow) f |= CPUFlag_3DNow | CPUFlag_3DNowExt;
    if (o.UseMultiProcessor) f |= CPUFlag_MultiProcessor;
    return f;
}

uint8_t RequestedFlagsAtStartup(const TProcessorInfo& info, uint32_t prevEnv, const TCPUOptions& saved) {
    // Saved options count only when the stored value matches this processor's detected bits; any
    // other value yields the defaults.
    if (prevEnv == PrevEnvValue(info.Detected)) return FlagsFromCPUOptions(saved);
    return FlagsFromCPUOptions(DefaultCPUOptions(info));
}

// Builds both tables and detects first. KORVANE_KERNELS is read once per process, and a value
// ParseKernelSet rejects leaves the override unchanged.
void InitKernels() {
    KernelTables();
    RingTable();
    DetectProcessor();
    static std::once_flag envOnce;
    std::call_once(envOnce, [] {
        // Lets test runs and benchmarks pin a set for the whole process.
        if (const char* env = std::getenv("KORVANE_KERNELS")) {
            TKernelSet set;
            if (ParseKernelSet(env, set)) SetKernelSetOverride(set);
        }
    });
}

void FillFuncSetFor(TMPEGVideoEncodeFuncSet& fs, TKernelSet set, bool floatVariants) {
    KernelTables();
    // Zeroing leaves every entry that no installer sets as null and every selection flag false
    // until set below.
    std::memset(&fs, 0, sizeof fs);
    // The C kernels go in first; SSE2 and then AVX2 overwrite the entries they provide, so any
    // entry a vector set lacks keeps its C version.
    InstallSad_C(fs);
    InstallMc_C(fs);
    InstallPixel_C(fs);
    InstallQuant_C(fs);
    InstallDct_C(fs);
    InstallColor_C(fs);
    // The source-picture conversion: vector loops, bit-exact with the tables above.
    InstallColorConversion(fs, set);
    // AVX2 also takes the SSE2 layer, since the AVX2 step adds only SAD and DCT kernels.
    if ((set == TKernelSet::SSE2 || set == TKernelSet::AVX2) && KernelSetSupported(TKernelSet::SSE2)) {
        InstallSad_SSE2(fs);
        InstallMc_SSE2(fs);
        InstallPixel_SSE2(fs);
        InstallQuant_SSE2(fs);
        InstallDct_SSE2(fs);
    }
    if (set == TKernelSet::AVX2 && KernelSetSupported(TKernelSet::AVX2)) {
        InstallSad_AVX2(fs);
        InstallDct_AVX2(fs);
    }
    // All six selection flags follow floatVariants together.
    fs.UseFloatSmallestQuant = floatVariants;
    fs.UseFloatQuant = floatVariants;
    fs.UseFloatDequantIntraMPEG1 = floatVariants;
    fs.UseFloatDequantIntraMPEG2 = floatVariants;
    fs.UseFloatDequantNonIntraMPEG1 = floatVariants;
    fs.UseFloatDequantNonIntraMPEG2 = floatVariants;
}

// InitKernels runs first, so detection and any environment override are in place before the set is
// chosen.
void FillFuncSet(TMPEGVideoEncodeFuncSet& fs) {
    InitKernels();
    // The float quantiser family follows the SSE flag, whatever set runs it, so
    // every set produces the same stream for the same options.
    FillFuncSetFor(fs, ChosenKernelSet(), (ActiveFlags() & CPUFlag_SSE) != 0);
}

} // namespace korvane
