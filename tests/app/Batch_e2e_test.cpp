// korvane-cli batch with the real encode run: a failing item and reruns, a stop
// during item two, the GNU Parallel recipe against a one-machine batch, and the
// Japanese texts under a Japanese locale.
#include "job/BatchEncodeList.h"
#include "job/MPEGEncodeJob.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane {
namespace {

using test::Tool;

// Each search restarts one character past the last hit, so overlapping matches count too: "aa" in
// "aaa" gives 2.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class BatchE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The result log lives in the configuration folder: keep it private to the test.
        setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
        // LC_ALL and LC_MESSAGES take precedence over LANG for message texts, so both are cleared
        // before LANG is set to C; the English "Result:" lines the tests count depend on that.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "C", 1);
    }

    std::string F(const std::string& name) const { return dir_.File(name); }

    void Video(const std::string& name, int frames) {
        const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=64x48:rate=25", "-frames:v", std::to_string(frames), "-c:v",
                                  "rawvideo", "-pix_fmt", "bgr24", F(name)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    void Project(const std::string& video, const std::string& output, const std::string& project) {
        const auto r = test::Run({Tool("korvane-cli"), "project", "new", "-i", F(video), "--settings",
                                  "MPEG-1", "-o", F(output), F(project)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // Three projects p1..p3 to out1..out3.mpg in list L.kvb; item two reads b.avi.
    void ThreeItemList(int secondFrames = 8) {
        // Projects p1 and p3 both read a.avi, so hiding b.avi fails only item two, and a large
        // secondFrames makes only item two long.
        Video("a.avi", 8);
        Video("b.avi", secondFrames);
        Project("a.avi", "out1.mpg", "p1.kvp");
        Project("b.avi", "out2.mpg", "p2.kvp");
        Project("a.avi", "out3.mpg", "p3.kvp");
        for (const char* p : {"p1.kvp", "p2.kvp", "p3.kvp"}) {
            const auto r = test::Run({Tool("korvane-cli"), "batch", "add", F("L.kvb"), F(p)});
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
    }

    int Frames(const std::string& file) {
        const std::string out = test::Probe(
            file, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"});
        const size_t at = out.find("nb_read_frames=");
        // 15 is the length of "nb_read_frames=". A probe without that entry, such as one of a
        // missing file, gives -1, so a check for 8 frames fails rather than matching.
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 15);
    }

    test::ScratchDir dir_;
};

TEST_F(BatchE2E, SecondItemFailsThenARerunWithSavedStateTakesOnlyIt) {
    ThreeItemList();
    // Hiding the source makes item two fail when it is opened, while items one and three still
    // run.
    ASSERT_EQ(rename(F("b.avi").c_str(), F("b.hidden").c_str()), 0);
    auto r = test::Run({Tool("korvane-cli"), "batch", F("L.kvb"), "--save-state"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // Items one and three succeed and each result block appears twice, giving 2 * 2 = 4.
    EXPECT_EQ(Count(r.output, "  Result: Succeeded"), 2 * 2)
        << r.output; // each block on stderr and in the log
    EXPECT_EQ(Count(r.output, "  Result: File \"" + F("b.avi") + "\" can not open"), 2) << r.output;
    // "(Remaining 1)" shows item two was announced with one item still after it, so the run went
    // on past the failure.
    EXPECT_NE(r.output.find("Outputting to " + F("out2.mpg") + " ... (Remaining 1)"), std::string::npos);
    EXPECT_EQ(Frames(F("out1.mpg")), 8);
    EXPECT_EQ(Frames(F("out3.mpg")), 8);
    EXPECT_FALSE(std::ifstream(F("out2.mpg")).good());
    // The log was shown, then deleted.
    EXPECT_FALSE(std::ifstream(F("config/korvane/ResultLog.txt")).good());

    // With the state saved, only the failed item is still pending, so it is the only item taken,
    // with "(Remaining 0)". It fails again because b.avi is still hidden.
    r = test::Run({Tool("korvane-cli"), "batch", F("L.kvb"), "--save-state"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(Count(r.output, "Outputting to "), 1) << r.output;
    EXPECT_NE(r.output.find("Outputting to " + F("out2.mpg") + " ... (Remaining 0)"), std::string::npos);

    ASSERT_EQ(rename(F("b.hidden").c_str(), F("b.avi").c_str()), 0);
    // With the source back, the one pending item succeeds and the run exits 0.
    r = test::Run({Tool("korvane-cli"), "batch", F("L.kvb"), "--save-state"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Count(r.output, "Outputting to "), 1) << r.output;
    EXPECT_EQ(Frames(F("out2.mpg")), 8);
    // Reading the list back shows the saved state: after the third run all three items are marked
    // encoded.
    TBatchEncodeList list;
    list.LoadFromFile(F("L.kvb"));
    ASSERT_EQ(list.Count(), 3u);
    for (size_t i = 0; i < list.Count(); ++i)
        EXPECT_TRUE(list[i].Encoded) << i;

    // Nothing is left, so nothing runs; --all runs every item again.
    r = test::Run({Tool("korvane-cli"), "batch", F("L.kvb")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Count(r.output, "Outputting to "), 0) << r.output;
    r = test::Run({Tool("korvane-cli"), "batch", F("L.kvb"), "--all"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Count(r.output, "Outputting to "), 3) << r.output;
}

TEST_F(BatchE2E, ListEditingAndUsageErrors) {
    ThreeItemList();
    // Item numbers start at 1: "2" removes the p2 item, and the old third item moves up to number
    // 2.
    auto r = test::Run({Tool("korvane-cli"), "batch", "remove", F("L.kvb"), "2"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = test::Run({Tool("korvane-cli"), "batch", "list", F("L.kvb")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("2. [pending] " + F("out3.mpg")), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(F("out2.mpg")), std::string::npos) << r.output;
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    // A zero-byte file and a valid list with no items are different inputs; both must fail with
    // exit 1.
    test::WriteFileBytes(F("empty.kvb"), {});
    TBatchEncodeList empty;
    empty.SaveToFile(F("none.kvb"));
    // Exit 2 marks a usage error: an unknown option, a second list, an index that is not a number,
    // or an unknown output kind. Exit 1 marks a well-formed command that fails: an index past the
    // end, a missing, empty or item-less list, or a file of another kind.
    const Case cases[] = {
        {{"batch", F("L.kvb"), "--bogus"}, 2},
        {{"batch", F("L.kvb"), F("L.kvb")}, 2},
        {{"batch", "remove", F("L.kvb"), "9"}, 1},
        {{"batch", "remove", F("L.kvb"), "x"}, 2},
        {{"batch", "add", F("L.kvb"), F("p1.kvp"), "--output-kind", "movie"}, 2},
        {{"batch", F("missing.kvb")}, 1},
        {{"batch", F("empty.kvb")}, 1},
        {{"batch", F("none.kvb")}, 1},
        {{"batch", F("p1.kvp")}, 1},                     // a project is not taken as a list
        {{"batch", "add", F("p1.kvp"), F("p2.kvp")}, 1}, // never saved over a file that is no list
    };
    // The project's bytes are kept so the check after the loop shows the refused add left p1.kvp
    // untouched.
    const auto project = test::ReadFileBytes(F("p1.kvp"));
    for (const Case& c : cases) {
        std::vector<std::string> argv{Tool("korvane-cli")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = test::Run(argv);
        // args[1] is the list or the subcommand, which tells the failing case apart.
        EXPECT_EQ(result.exitCode, c.exit) << c.args[1] << " " << result.output;
    }
    EXPECT_EQ(test::ReadFileBytes(F("p1.kvp")), project);
}

// SIGINT during item two: it stops with a complete shorter output, item three is not taken.
TEST_F(BatchE2E, StopDuringItemTwo) {
    // 3000 pictures make item two long enough for the signal to land while it is still being
    // encoded.
    ThreeItemList(3000);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error both go to the one pipe, so progress and result lines
    // arrive in the order the child writes them. The child gets no copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string cli = Tool("korvane-cli"), list = F("L.kvb");
    std::vector<char*> argv{const_cast<char*>(cli.c_str()), const_cast<char*>("batch"),
                            const_cast<char*>(list.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 once the child exits, which ends the
    // loop below.
    close(pipeFds[1]);
    std::string output;
    bool sent = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
        // Stop once item two has made progress.
        const size_t two = output.find("(Remaining 1)");
        // The search for "  10%" starts at item two's announcement, so item one's progress cannot
        // trigger it. sent limits this to a single SIGINT however much output follows.
        if (!sent && two != std::string::npos && output.find("  10%", two) != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(sent) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    // Item two's abort and item three's "not encoded" each appear twice: on stderr and in the log
    // that is shown.
    EXPECT_EQ(Count(output, "  Result: Aborted by user"), 2) << output;
    EXPECT_EQ(Count(output, "  Result: It was not encoded."), 2) << output;
    // No "(Remaining 0)" means item three was never started.
    EXPECT_EQ(output.find("(Remaining 0)"), std::string::npos) << output;
    const int frames = Frames(F("out2.mpg"));
    EXPECT_GT(frames, 0);
    // The stopped output has some pictures but fewer than the source's 3000, and it must still
    // decode cleanly.
    EXPECT_LT(frames, 3000);
    std::string errors;
    EXPECT_FALSE(test::DecodeToRaw(F("out2.mpg"), "yuv420p", &errors).empty()) << errors;
    // "rror" matches both "Error" and "error" in the decoder's messages.
    EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
    EXPECT_FALSE(std::ifstream(F("out3.mpg")).good());
}

// The scaling recipe: split the list, run the projects with GNU Parallel two at a
// time; the outputs equal those of the one-machine batch byte for byte.
TEST_F(BatchE2E, GnuParallelRecipeMatchesTheOneMachineBatch) {
    ThreeItemList();
    auto r = test::Run({Tool("korvane-cli"), "batch", F("L.kvb")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<uint8_t>> reference;
    // Each reference is read and then deleted, so the parallel run must write all three outputs
    // again instead of leaving the old files in place.
    for (const char* out : {"out1.mpg", "out2.mpg", "out3.mpg"}) {
        reference.push_back(test::ReadFileBytes(F(out)));
        ASSERT_FALSE(reference.back().empty());
        ASSERT_EQ(std::remove(F(out).c_str()), 0);
    }
    // The split writes one project per item into this existing directory, as item001.kvp to
    // item003.kvp. Each one keeps its item's output path, which is why the outputs are read back
    // from out1..out3.mpg.
    ASSERT_EQ(mkdir(F("jobs").c_str(), 0700), 0);
    r = test::Run({Tool("korvane-cli"), "batch", "split", F("L.kvb"), F("jobs")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // --halt now,fail=1 stops everything at the first failing job, -j 2 runs two encodes at once,
    // and {} is replaced by each project path listed after ":::".
    r = test::Run({"parallel", "--will-cite", "--halt", "now,fail=1", "-j", "2", Tool("korvane-cli"),
                   "encode", "{}", ":::", F("jobs/item001.kvp"), F("jobs/item002.kvp"),
                   F("jobs/item003.kvp")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    int i = 0;
    for (const char* out : {"out1.mpg", "out2.mpg", "out3.mpg"})
        EXPECT_EQ(test::ReadFileBytes(F(out)), reference[static_cast<size_t>(i++)]) << out;
}

TEST_F(BatchE2E, JapaneseLocaleShowsJapaneseTexts) {
    TBatchEncodeList empty;
    empty.SaveToFile(F("none.kvb"));
    // LANG reaches only the child started below. SetUp cleared LC_ALL and LC_MESSAGES, so LANG
    // alone decides the message language.
    setenv("LANG", "ja_JP.UTF-8", 1);
    auto r = test::Run({Tool("korvane-cli"), "batch", F("none.kvb")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("プロジェクトが登録されていません。"), std::string::npos) << r.output;
    // Back under C the same failure gives the English text, which shows the Japanese text came
    // from the locale alone.
    setenv("LANG", "C", 1);
    r = test::Run({Tool("korvane-cli"), "batch", F("none.kvb")});
    EXPECT_NE(r.output.find("No project has registered."), std::string::npos) << r.output;
}

} // namespace
} // namespace korvane
