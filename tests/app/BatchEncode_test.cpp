// The batch runner with a fake encoder: results per item, the log's blocks and
// closing lines, the log file appended as each item ends, stop and finish-after-this.
#include "app/BatchEncode.h"
#include "app/Messages.h"
#include "base/MPEGError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane {
namespace {

// The rule line that opens each item block and closes the log.
const std::string kRule = "-------------------------------------------------------------";

// Three items named out1..out3, reading in1..in3.
TBatchEncodeList ThreeItems() {
    TBatchEncodeList list;
    for (int i = 1; i <= 3; ++i) {
        TBatchEncodeItem& item = list.Add();
        item.Job.OutputFileName = "/videos/out" + std::to_string(i) + ".mpg";
        item.Job.SourceList[0].Video.SourceFileName = "/videos/in" + std::to_string(i) + ".avi";
    }
    return list;
}

// Index of the block whose second line is name (-1 when missing).
std::vector<std::string> BlockOf(const std::vector<std::string>& log, const std::string& name) {
    for (size_t i = 1; i + 1 < log.size(); ++i)
        if (log[i - 1] == kRule && log[i] == name) {
            std::vector<std::string> block;
            for (size_t j = i; j < log.size() && log[j] != kRule; ++j)
                block.push_back(log[j]);
            return block;
        }
    return {};
}

int CountRules(const std::vector<std::string>& log) {
    return static_cast<int>(std::count(log.begin(), log.end(), kRule));
}

TEST(BatchDuration, TruncatesToWholeSecondsAndSignsNegatives) {
    // Fractions truncate toward zero, so -0.5 prints unsigned zeros; hours go past two digits.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00"},      {59.99, "00:00:59"}, {61, "00:01:01"}, {3600 * 100 + 5, "100:00:05"},
        {-61.5, "-00:01:01"}, {-0.5, "00:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(BatchDurationText(seconds), text) << seconds;
}

// An item's CR LF message shows in the log and in InformationText with each line break turned into
// a space, hence two spaces.
TEST(BatchRunner, SecondItemFailsTheOthersSucceedAndARerunTakesOnlyIt) {
    SelectLanguage(kLanguageEnglish);
    TBatchEncodeList list = ThreeItems();
    std::vector<std::string> taken, statuses;
    const TBatchEncoder encoder = [&](const TMPEGEncodeJob& job) {
        taken.push_back(job.OutputFileName);
        if (job.OutputFileName == "/videos/out2.mpg")
            return TBatchItemResult{TBatchItemOutcome::Failed,
                                    "File \"/videos/in2.avi\" can not open,\r\nor unsupported."};
        return TBatchItemResult{};
    };
    TBatchRunOptions options;
    options.OnStatus = [&](const std::string& s) { statuses.push_back(s); };
    const TBatchRunResult r = RunBatch(list, encoder, options);
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(r.Taken, 3);
    EXPECT_EQ(r.Succeeded, 2);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_FALSE(r.AllSucceeded());
    EXPECT_EQ(statuses, (std::vector<std::string>{"Outputting to /videos/out1.mpg ... (Remaining 2)",
                                                  "Outputting to /videos/out2.mpg ... (Remaining 1)",
                                                  "Outputting to /videos/out3.mpg ... (Remaining 0)"}));
    // The log opens with start, end and dealing-time lines; a rule precedes each block and one
    // more closes the log, so three items give four rules.
    EXPECT_EQ(r.Log[0].rfind("Start: ", 0), 0u);
    EXPECT_GT(r.Log[1].size(), std::string("End: ").size());
    EXPECT_EQ(r.Log[2].rfind("Dealing time: ", 0), 0u);
    EXPECT_EQ(r.Log.back(), kRule);
    EXPECT_EQ(CountRules(r.Log), 4);
    const auto second = BlockOf(r.Log, "/videos/out2.mpg");
    // Seven block lines: the name, a second line, video, audio, a blank, result and dealing time.
    ASSERT_EQ(second.size(), 7u);
    EXPECT_EQ(second[2], "  Video: /videos/in2.avi");
    EXPECT_EQ(second[3], "  Audio: none");
    EXPECT_EQ(second[4], "");
    EXPECT_EQ(second[5], "  Result: File \"/videos/in2.avi\" can not open,  or unsupported.");
    EXPECT_EQ(second[6].rfind("  Dealing time: ", 0), 0u);
    EXPECT_EQ(BlockOf(r.Log, "/videos/out1.mpg")[5], "  Result: Succeeded");
    EXPECT_TRUE(list[0].Encoded);
    EXPECT_FALSE(list[1].Encoded);
    EXPECT_TRUE(list[2].Encoded);
    EXPECT_EQ(list[1].InformationText, "File \"/videos/in2.avi\" can not open,  or unsupported.");

    taken.clear();
    // Without All a rerun takes only items not yet Encoded, here the failed one, giving two rules.
    const TBatchRunResult again = RunBatch(list,
                                           [&](const TMPEGEncodeJob& job) {
                                               taken.push_back(job.OutputFileName);
                                               return TBatchItemResult{};
                                           },
                                           {});
    EXPECT_EQ(taken, std::vector<std::string>{"/videos/out2.mpg"});
    EXPECT_TRUE(again.AllSucceeded());
    EXPECT_EQ(CountRules(again.Log), 2);

    taken.clear();
    TBatchRunOptions all;
    // With All every item is taken again.
    all.All = true;
    RunBatch(
        list,
        [&](const TMPEGEncodeJob& job) {
            taken.push_back(job.OutputFileName);
            return TBatchItemResult{};
        },
        all);
    EXPECT_EQ(taken.size(), 3u);
}

// A stop during item two, reported by the encoder or thrown: item two is "Aborted by
// user" with a duration, item three "It was not encoded." without one.
TEST(BatchRunner, StopDuringItemTwoLeavesItemThreeUntaken) {
    SelectLanguage(kLanguageEnglish);
    // The abort comes once as a returned Aborted outcome and once as a thrown EAbort; both must
    // give the same log.
    for (const bool thrown : {false, true}) {
        SCOPED_TRACE(thrown);
        TBatchEncodeList list = ThreeItems();
        std::atomic<bool> stop{false};
        int calls = 0;
        const TBatchEncoder encoder = [&](const TMPEGEncodeJob&) {
            if (++calls == 2) {
                stop = true;
                if (thrown) throw EAbort();
                return TBatchItemResult{TBatchItemOutcome::Aborted, {}};
            }
            return TBatchItemResult{};
        };
        TBatchRunOptions options;
        options.Abort = &stop;
        const TBatchRunResult r = RunBatch(list, encoder, options);
        // Two calls prove item three never reached the encoder.
        EXPECT_EQ(calls, 2);
        EXPECT_TRUE(r.Aborted);
        EXPECT_FALSE(r.AllSucceeded());
        EXPECT_EQ(r.NotEncoded, 1);
        const auto second = BlockOf(r.Log, "/videos/out2.mpg");
        ASSERT_EQ(second.size(), 7u);
        EXPECT_EQ(second[5], "  Result: Aborted by user");
        const auto third = BlockOf(r.Log, "/videos/out3.mpg");
        // The untaken item's block has six lines, lacking the dealing-time line.
        ASSERT_EQ(third.size(), 6u);
        EXPECT_EQ(third[5], "  Result: It was not encoded.");
        EXPECT_EQ(list[2].InformationText, "It was not encoded.");
        EXPECT_FALSE(list[1].Encoded);
    }
}

TEST(BatchRunner, FinishAfterThisCompletesTheCurrentItemOnly) {
    SelectLanguage(kLanguageEnglish);
    TBatchEncodeList list = ThreeItems();
    std::atomic<bool> finish{false};
    TBatchRunOptions options;
    options.FinishAfterThis = &finish;
    const TBatchRunResult r = RunBatch(
        list,
        [&](const TMPEGEncodeJob&) {
            // The flag set during item one lets that item finish; the other two stay not encoded.
            finish = true;
            return TBatchItemResult{};
        },
        options);
    EXPECT_EQ(r.Taken, 1);
    EXPECT_FALSE(r.Aborted);
    EXPECT_EQ(r.NotEncoded, 2);
    EXPECT_TRUE(list[0].Encoded);
    EXPECT_EQ(BlockOf(r.Log, "/videos/out3.mpg")[5], "  Result: It was not encoded.");
}

// Items added while the run goes on are taken in the same run.
TEST(BatchRunner, ItemAddedDuringTheRunIsTaken) {
    TBatchEncodeList list = ThreeItems();
    std::vector<std::string> taken;
    RunBatch(list,
             [&](const TMPEGEncodeJob& job) {
                 taken.push_back(job.OutputFileName);
                 // Adding during the first item's encode must still be taken before the run ends.
                 if (taken.size() == 1) list.Add().Job.OutputFileName = "/videos/late.mpg";
                 return TBatchItemResult{};
             },
             {});
    EXPECT_EQ(taken.back(), "/videos/late.mpg");
    EXPECT_EQ(taken.size(), 4u);
}

// The log file holds each block as soon as its item ends, and the whole log at the end.
TEST(BatchRunner, LogFileIsAppendedAfterEachItem) {
    SelectLanguage(kLanguageEnglish);
    test::ScratchDir dir;
    TBatchEncodeList list = ThreeItems();
    TBatchRunOptions options;
    options.LogFileName = dir.File("ResultLog.txt");
    std::vector<std::vector<std::string>> seen;
    const TBatchRunResult r = RunBatch(
        list,
        [&](const TMPEGEncodeJob&) {
            // Each read happens inside the encoder call, so it sees the blocks of items already
            // finished.
            seen.push_back(ReadLogFile(options.LogFileName));
            return TBatchItemResult{};
        },
        options);
    ASSERT_EQ(seen.size(), 3u);
    // Before any item ends the file holds only the three header lines.
    EXPECT_EQ(seen[0].size(), 3u); // the header only
    EXPECT_FALSE(BlockOf(seen[1], "/videos/out1.mpg").empty());
    EXPECT_TRUE(BlockOf(seen[1], "/videos/out2.mpg").empty());
    EXPECT_FALSE(BlockOf(seen[2], "/videos/out2.mpg").empty());
    // At the end the file equals the returned log exactly.
    EXPECT_EQ(ReadLogFile(options.LogFileName), r.Log);
}

TEST(Messages, JapaneseCatalogueAndFallback) {
    SelectLanguage(kLanguageJapanese);
    EXPECT_STREQ(Msg("Succeeded"), "成功");
    EXPECT_EQ(BatchStatusText("/a.mpg", 2), "/a.mpg に出力中 ... (残り 2)");
    // A key without a translation comes back unchanged.
    EXPECT_STREQ(Msg("a text without a translation"), "a text without a translation");
    // Switching back to English keeps later tests independent of this one.
    SelectLanguage(kLanguageEnglish);
    EXPECT_STREQ(Msg("Succeeded"), "Succeeded");
}

TEST(Messages, LanguageZeroFollowsTheLocale) {
    struct Case {
        const char* lcAll;
        const char* lang;
        int32_t expected;
    };
    // LC_ALL wins over LANG when set; empty lets LANG decide, and C resolves to English.
    const Case cases[] = {{"", "ja_JP.UTF-8", kLanguageJapanese},
                          {"", "en_US.UTF-8", kLanguageEnglish},
                          {"C", "ja_JP.UTF-8", kLanguageEnglish},
                          {"ja_JP.eucJP", "en_US.UTF-8", kLanguageJapanese}};
    for (const Case& c : cases) {
        setenv("LC_ALL", c.lcAll, 1);
        // LC_MESSAGES is unset so it cannot sway the locale choice.
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(ResolveLanguage(0), c.expected) << c.lcAll << " " << c.lang;
        // An explicit language ignores the environment.
        EXPECT_EQ(ResolveLanguage(kLanguageEnglish), kLanguageEnglish);
        EXPECT_EQ(ResolveLanguage(kLanguageJapanese), kLanguageJapanese);
    }
    // LANG stays as the last case left it; only LC_ALL is removed.
    unsetenv("LC_ALL");
}

} // namespace
} // namespace korvane
