/*
 * Checks how per-session audio records are merged into one entry per process and ordered, and how
 * process names are derived from paths and UTF-16 text. The summary tests pass literal session
 * lists and compare ids in sequence, so they pin the sort order as well as the contents.
 */
#include "../../src/sessions/audio_processes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vrin {
namespace {

std::vector<std::uint32_t> idsOf(const std::vector<AudioProcess>& list) {
    std::vector<std::uint32_t> ids;
    for (const AudioProcess& process : list) ids.push_back(process.processId);
    return ids;
}

TEST(SummarizeSessions, OneEntryPerProcessPlayingWhenAnySessionPlays) {
    // A process with a session on each of two devices, one of them playing, and one unnamed.
    const auto list = summarizeSessions({
        {7, "", false, 0.1f},
        {7, "player.exe", true, 0.4f},
        {7, "other.exe", false, 0.2f},
    });
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].processId, 7u);
    EXPECT_EQ(list[0].name, "player.exe");
    EXPECT_TRUE(list[0].active);
    EXPECT_FLOAT_EQ(list[0].peak.value_or(0), 0.4f);
}

// Playing 3 and 2 come first, by peak, ahead of the louder but idle 1. The rest tie at 0: name
// puts 4 and 6 before 5, and id puts 4 before 6.
TEST(SummarizeSessions, PlayingFirstThenLoudestThenNameThenId) {
    const auto list = summarizeSessions({
        {1, "b", false, 0.9f},
        {2, "a", true, 0.2f},
        {3, "z", true, 0.7f},
        {4, "a", false, 0.0f},
        {5, "b", false, 0.0f},
        {6, "a", false, 0.0f},
    });
    EXPECT_EQ(idsOf(list), (std::vector<std::uint32_t>{3, 2, 1, 4, 6, 5}));
}

// Out-of-range peaks are clamped and NaN counts as 0, so 2 and 3 tie and their names decide the
// order.
TEST(SummarizeSessions, KeepsPeaksWithinZeroToOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto list =
        summarizeSessions({{1, "a", true, 1.5f}, {2, "b", true, -0.5f}, {3, "c", true, nan}});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].peak, 1.0);
    EXPECT_EQ(list[1].peak, 0.0);
    EXPECT_EQ(list[2].peak, 0.0);
}

// A missing level ranks below a measured 0, so 2 precedes 1 despite its later name. One measured
// session is enough to give process 3 a level.
TEST(SummarizeSessions, ALevelFromAnySessionAndNoLevelAfterSilence) {
    const auto list = summarizeSessions({
        {1, "a", false, std::nullopt},
        {2, "b", false, 0.0f},
        {3, "c", false, std::nullopt},
        {3, "c", false, 0.25f},
    });
    EXPECT_EQ(idsOf(list), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_EQ(list[0].peak, 0.25);
    EXPECT_EQ(list[2].peak, std::nullopt);
}

TEST(SummarizeSessions, NothingGivesNothing) {
    EXPECT_TRUE(summarizeSessions({}).empty());
}

TEST(BaseName, TakesWhatFollowsTheLastSeparator) {
    EXPECT_EQ(baseName("C:\\Program Files\\Mozilla Firefox\\firefox.exe"), "firefox.exe");
    EXPECT_EQ(baseName("/usr/bin/paplay"), "paplay");
    EXPECT_EQ(baseName("paplay"), "paplay");
    EXPECT_EQ(baseName("C:\\dir\\"), "");
}

TEST(Utf8FromUtf16, ConvertsEveryPlaneAndReplacesUnpairedSurrogates) {
    const char16_t text[] = u"a\u00e9\u4e2d\U0001F3B5";
    // The length counts UTF-16 units: the last character is a surrogate pair, so 5 units become 1
    // + 2 + 3 + 4 bytes.
    EXPECT_EQ(utf8FromUtf16(text, std::char_traits<char16_t>::length(text)),
              "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5");
    // A high surrogate before a plain letter and a low one on its own each become U+FFFD, and the
    // y between them survives. The array has no terminator, hence the explicit 4.
    const char16_t unpaired[] = {u'x', 0xD800, u'y', 0xDC00};
    EXPECT_EQ(utf8FromUtf16(unpaired, 4), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vrin
