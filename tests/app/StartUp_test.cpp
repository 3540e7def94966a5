// The start-up switches as a table: parsing, usage errors, what runs and the exit code,
// with fake windows and a fake encoder.
#include "app/Messages.h"
#include "app/StartUp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Parameter, SwitchesAreCaseBlindAndOnlyMinusStartsOne) {
    // Arguments starting with a minus are switches; the empty string and the rest are file
    // parameters, kept in order. SwitchIndex counts among switches only, so -ENCODE is 0, -Close
    // is 1 and the lone minus is 2.
    const TParameter p({"-ENCODE", "/videos/a.kvp", "-Close", "", "-", "second"});
    EXPECT_TRUE(p.HasSwitch("encode"));
    EXPECT_TRUE(p.HasSwitch("close"));
    EXPECT_EQ(p.SwitchIndex("Close"), 1);
    EXPECT_EQ(p.SwitchIndex("batch"), -1);
    EXPECT_EQ(p.SwitchIndex(""), 2); // "-" alone: the switch with the empty name
    EXPECT_EQ(p.FileParameters(), (std::vector<std::string>{"/videos/a.kvp", "", "second"}));
    EXPECT_EQ(p.FileParameter(0), "/videos/a.kvp");
    // An index past the end of the file parameters gives an empty string rather than failing.
    EXPECT_EQ(p.FileParameter(3), "");
}

// Stands in for the windows and the encoder: each hook records what it was asked to do and returns
// success, except an encode whose output is failOutput.
struct TFakeDesktop {
    std::vector<std::string> errors, encoded, shownLogs;
    std::string infoTitle, infoText;
    int mainWindowRuns = 0, toolRuns = 0;
    std::string failOutput; // the encode of this output fails

    // The lambdas capture this, so the desktop must outlive the returned hooks. The current job,
    // batch and result log files point into the scratch directory so tests can inspect them.
    TStartUpHooks Hooks(const test::ScratchDir& dir) {
        TStartUpHooks h;
        h.ShowError = [this](const std::string& t) { errors.push_back(t); };
        h.ShowInformation = [this](const std::string& title, const std::string& text) {
            infoTitle = title;
            infoText = text;
        };
        h.ShowLog = [this](const std::string& title, const std::vector<std::string>&) {
            shownLogs.push_back(title);
        };
        h.RunMainWindow = [this] {
            ++mainWindowRuns;
            return 0;
        };
        h.RunMPEGTool = [this] {
            ++toolRuns;
            return 0;
        };
        h.Encode = [this](const TMPEGEncodeJob& job) {
            // Outputs are recorded in call order before the failure check, so a failed encode
            // still counts as attempted.
            encoded.push_back(job.OutputFileName);
            if (job.OutputFileName == failOutput)
                return TBatchItemResult{TBatchItemOutcome::Failed,
                                        "File \"in.avi\" can not open, or unsupported."};
            return TBatchItemResult{};
        };
        h.CurrentJobFile = dir.File("CurrentCfg.kvp");
        h.CurrentBatchFile = dir.File("CurrentBatch.kvb");
        h.ResultLogFile = dir.File("ResultLog.txt");
        return h;
    }
};

TEST(StartUp, SwitchTable) {
    SelectLanguage(kLanguageEnglish);
    test::ScratchDir dir;
    TMPEGEncodeJob job;
    // p.kvp is a valid project; bad.kvp is a copy whose output is the failing one, so its encode
    // reports failure.
    job.OutputFileName = dir.File("p.mpg");
    job.SaveToFile(dir.File("p.kvp"));
    TMPEGEncodeJob bad = job;
    bad.OutputFileName = dir.File("bad.mpg");
    bad.SaveToFile(dir.File("bad.kvp"));
    TBatchEncodeList list;
    // A two-job batch list saved to l.kvb, expected to encode b1.mpg and then b2.mpg.
    list.Add().Job.OutputFileName = dir.File("b1.mpg");
    list.Add().Job.OutputFileName = dir.File("b2.mpg");
    list.SaveToFile(dir.File("l.kvb"));
    // Three bytes that are not a project file, for the load-failure row.
    test::WriteFileBytes(dir.File("junk.kvp"), {'n', 'o', 't'});
    // The saved current job must never be encoded by a switch.
    TMPEGEncodeJob current;
    current.OutputFileName = dir.File("current.mpg");
    // current.mpg appears in no expected list, so encoding the saved current job would fail the
    // encoded check.
    current.SaveToFile(dir.File("CurrentCfg.kvp"));

    struct Case {
        std::vector<std::string> args;
        // exit is the return of RunStartUp, mainWindowRuns counts RunMainWindow calls, and error
        // means at least one ShowError call.
        int exit;
        std::vector<std::string> encoded; // outputs, in order
        int mainWindowRuns;
        bool error;
    };
    // Traced: -encode -close p.kvp encodes p.mpg and exits 0 with no window; without -close the
    // window runs once after the encode. A failed encode, or a missing, junk or wrong-kind file
    // with -close, exits 1. A misspelt switch, a lone minus or two file parameters give kExitUsage
    // with nothing encoded. A bare project path only opens the window.
    const Case cases[] = {
        {{"-encode", "-close", dir.File("p.kvp")}, 0, {dir.File("p.mpg")}, 0, false},
        {{"-encode", "-close", dir.File("bad.kvp")}, 1, {dir.File("bad.mpg")}, 0, true},
        {{"-BATCH", "-Close", dir.File("l.kvb")}, 0, {dir.File("b1.mpg"), dir.File("b2.mpg")}, 0, false},
        {{"-close"}, 0, {}, 0, false},
        {{"-encode"}, 0, {}, 1, true}, // no project: error shown, the window stays
        {{"-encode", "-close"}, 1, {}, 0, true},
        {{"-encode", dir.File("p.kvp")}, 0, {dir.File("p.mpg")}, 1, false},
        {{"-encdoe", "-close", dir.File("p.kvp")}, kExitUsage, {}, 0, true},
        {{"-", "-close"}, kExitUsage, {}, 0, true},
        {{"-close", dir.File("p.kvp"), dir.File("l.kvb")}, kExitUsage, {}, 0, true},
        {{"-encode", "-close", dir.File("junk.kvp")}, 1, {}, 0, true},
        {{"-encode", "-close", dir.File("missing.kvp")}, 1, {}, 0, true},
        {{"-batch", "-close", dir.File("p.kvp")}, 1, {}, 0, true}, // a project is not a batch list
        {{dir.File("p.kvp")}, 0, {}, 1, false},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        // A fresh desktop and state for each row keep counts from leaking between rows; failOutput
        // makes bad.mpg the failing encode.
        TFakeDesktop desktop;
        desktop.failOutput = dir.File("bad.mpg");
        TStartUpState state;
        EXPECT_EQ(RunStartUp(TParameter(c.args), desktop.Hooks(dir), state), c.exit);
        EXPECT_EQ(desktop.encoded, c.encoded);
        EXPECT_EQ(desktop.mainWindowRuns, c.mainWindowRuns);
        EXPECT_EQ(!desktop.errors.empty(), c.error);
        // No switch in the table reaches the MPEG tool.
        EXPECT_EQ(desktop.toolRuns, 0);
    }
    // A list named on the command line never becomes the current batch.
    EXPECT_FALSE(test::ReadFileBytes(dir.File("l.kvb")).empty());
    // No row wrote the current batch file, so it still reads empty.
    EXPECT_TRUE(test::ReadFileBytes(dir.File("CurrentBatch.kvb")).empty());
}

TEST(StartUp, CommentAndMPEGToolNeverOpenTheMainWindow) {
    // English is selected so the shown text can be compared with the English message.
    SelectLanguage(kLanguageEnglish);
    test::ScratchDir dir;
    // 64 zero bytes carry no MPEG headers, so the comment lookup reports the file as illegal,
    // titled with the base name only.
    test::WriteFileBytes(dir.File("plain.mpg"), std::vector<uint8_t>(64, 0));
    TFakeDesktop desktop;
    TStartUpState state;
    EXPECT_EQ(RunStartUp(TParameter({"-comment", dir.File("plain.mpg")}), desktop.Hooks(dir), state), 0);
    EXPECT_EQ(desktop.infoTitle, "plain.mpg");
    EXPECT_EQ(desktop.infoText, "Illegal MPEG file");
    // The same desktop is reused, so toolRuns counts only this call and mainWindowRuns stays 0
    // across both calls.
    EXPECT_EQ(RunStartUp(TParameter({"-MPEGTool"}), desktop.Hooks(dir), state), 0);
    EXPECT_EQ(desktop.toolRuns, 1);
    EXPECT_EQ(desktop.mainWindowRuns, 0);
    // -comment needs a file parameter; without one it is a usage error.
    EXPECT_EQ(RunStartUp(TParameter({"-comment"}), desktop.Hooks(dir), state), kExitUsage);
}

// "-batch" alone runs the current batch and saves its state; a damaged current batch
// is reported and never saved over; a left-behind result log is shown and deleted.
TEST(StartUp, CurrentBatchAndLeftBehindLog) {
    SelectLanguage(kLanguageEnglish);
    test::ScratchDir dir;
    TBatchEncodeList list;
    list.Add().Job.OutputFileName = dir.File("c1.mpg");
    list.Add().Job.OutputFileName = dir.File("c2.mpg");
    // The two-job batch is saved as the current batch, with c2.mpg set to fail below.
    list.SaveToFile(dir.File("CurrentBatch.kvb"));
    test::WriteFileBytes(dir.File("ResultLog.txt"), {'o', 'l', 'd', '\n'});
    TFakeDesktop desktop;
    desktop.failOutput = dir.File("c2.mpg");
    TStartUpState state;
    // Exit is 1 because one job failed, even though the other succeeded.
    EXPECT_EQ(RunStartUp(TParameter({"-batch", "-close"}), desktop.Hooks(dir), state), 1);
    EXPECT_EQ(desktop.encoded.size(), 2u);
    // Two logs with the same title: one for the left-behind log and one for this run's result.
    EXPECT_EQ(desktop.shownLogs,
              (std::vector<std::string>{"Result of batch encode", "Result of batch encode"}));
    // The old result log reads empty afterwards.
    EXPECT_TRUE(test::ReadFileBytes(dir.File("ResultLog.txt")).empty());
    TBatchEncodeList saved;
    saved.LoadFromFile(dir.File("CurrentBatch.kvb"));
    ASSERT_EQ(saved.Count(), 2u);
    // The saved state marks only the successful job as encoded.
    EXPECT_TRUE(saved[0].Encoded);
    EXPECT_FALSE(saved[1].Encoded);

    // Bytes that do not parse as a batch list.
    const std::vector<uint8_t> damaged{'o', 'b', 'j', 'e', 'c', 't', ' ', 'X'};
    test::WriteFileBytes(dir.File("CurrentBatch.kvb"), damaged);
    TFakeDesktop again;
    TStartUpState state2;
    EXPECT_EQ(RunStartUp(TParameter({"-batch", "-close"}), again.Hooks(dir), state2), 1);
    // state2 records the damage for the caller, and the file keeps exactly the damaged bytes.
    EXPECT_TRUE(state2.CurrentBatchDamaged);
    EXPECT_EQ(test::ReadFileBytes(dir.File("CurrentBatch.kvb")), damaged);
}

} // namespace
} // namespace korvane
