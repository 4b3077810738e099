// The upload's progress as orvikflash draws it.
#include "ProgressDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>

namespace {

using namespace OrvikFlash;
using namespace std::chrono_literals;

// The width is std::uintmax_t because ProgressLine and ProgressDisplay take totals made from it.
// In the byte cases a double operand comes first, so 5000.0 * 1024 * kMiB is worked out in
// floating point.
constexpr std::uintmax_t kMiB = 1 << 20;

struct ByteCase {
    double bytes;
    const char* text;
};

TEST(ByteText, ChoosesTheLargestUnitThatKeepsANumberOfOneOrMore) {
    // 1023 and 1024 sit on either side of the first unit change: plain bytes carry no decimals,
    // larger units carry two. The last case shows that GiB is the top unit, so 5000 GiB stays a
    // four-digit number.
    const ByteCase cases[] = {{0, "0 B"},
                              {1023, "1023 B"},
                              {1024, "1.00 KiB"},
                              {1.5 * kMiB, "1.50 MiB"},
                              {3.0 * 1024 * kMiB, "3.00 GiB"},
                              {5000.0 * 1024 * kMiB, "5000.00 GiB"}};
    for (const ByteCase& c : cases) {
        EXPECT_EQ(ByteText(c.bytes), c.text) << c.bytes;
    }
}

struct LineCase {
    const char* name;
    double percent;
    std::uintmax_t total;
    double elapsed;
    // Zero stands for a width that could not be learned, and the line is then laid out for 80
    // columns.
    int columns;
    const char* line;
};

const LineCase kLineCases[] = {
    {"AtTheStartNoRateYet", 0.0, 4 * kMiB, 0.0, 60,
     "  0.0% [---------------------------------]  0 B of 4.00 MiB"},
    {"HalfWayWithRateAndTimeLeft", 50.0, 4 * kMiB, 2.0, 80,
     " 50.0% [#############------------]  2.00 MiB of 4.00 MiB, 1.00 MiB/s, 0:02 left"},
    {"HoursLeft", 1.0, 1024 * kMiB, 100.0, 80,
     "  1.0% [-------------------]  10.24 MiB of 1.00 GiB, 104.86 KiB/s, 2:45:00 left"},
    {"TooNarrowForABarIsCut", 25.0, 4 * kMiB, 1.0, 30, " 25.0%  1.00 MiB of 4.00 MiB,"},
    {"UnknownWidthIsEightyColumns", 100.0, 1000, 0.0, 0,
     "100.0% [####################################################]  1000 B of 1000 B"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgressLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineTest, FitsTheTerminalLeavingTheLastColumnFree) {
    const LineCase& c = GetParam();
    const std::string line = ProgressLine(c.percent, c.total, c.elapsed, c.columns);
    EXPECT_EQ(line, c.line);
    // A width of 0 is checked as 80, so that line may hold at most 79 characters.
    EXPECT_LE(static_cast<int>(line.size()), (c.columns > 0 ? c.columns : 80) - 1);
}

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(States, ProgressLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A clock the test moves by hand.
class ManualClock {
public:
    Clock Function() {
        // The returned function reads now_ through this, so Advance is seen by a display already
        // built. The clock must outlive that display and stay where it is; the tests declare it
        // first.
        return [this] { return now_; };
    }
    void Advance(std::chrono::milliseconds by) { now_ += by; }

private:
    std::chrono::steady_clock::time_point now_{};
};

TEST(ProgressDisplay, ATerminalIsRedrawnAtMostTenTimesASecond) {
    std::ostringstream out;
    ManualClock clock;
    ProgressDisplay display(out, true, true, 80, 4 * kMiB, clock.Function());
    const std::string first = out.str();
    EXPECT_EQ(std::count(first.begin(), first.end(), '\r'), 1) << "drawn at once";
    // A frame every millisecond for a second: 1000 updates.
    for (int frame = 1; frame <= 1000; ++frame) {
        clock.Advance(1ms);
        display.Update(frame / 10.0);
    }
    const std::string drawn = out.str();
    // One draw on construction plus one at each 100 ms step up to 1000 ms makes 11.
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\r'), 11);
    EXPECT_EQ(drawn.find('\n'), std::string::npos) << "redrawn in place";

    // Finish draws once more although the last update already drew 100%, which gives the twelfth
    // carriage return, and then ends the line.
    display.Finish();
    const std::string finished = out.str();
    EXPECT_EQ(std::count(finished.begin(), finished.end(), '\r'), 12);
    EXPECT_EQ(finished.back(), '\n');
    EXPECT_NE(finished.rfind("\r100.0% [#"), std::string::npos) << "the end is shown";
    EXPECT_EQ(finished.substr(finished.size() - 4), "\x1b[K\n") << "the rest of the line cleared";
}

struct RedrawCase {
    const char* name;
    // Characters in the line drawn before, 0 when there was none. With 9 before and the 5 of
    // "50.0%" now, four spaces are needed.
    std::size_t previousWidth;
    bool escapes;
    const char* text;
};

// With escapes the line's rest is cleared by ESC[K whatever came before; without them (a console
// that refuses escapes) spaces cover what is left of the longer line before, and nothing else.
TEST(RedrawText, ClearsTheRestOfTheLineWithAnEscapeOrWithSpaces) {
    const RedrawCase cases[] = {
        {"EscapeAfterALongerLine", 9, true, "\r50.0%\x1b[K"},
        {"EscapeAtTheFirstDraw", 0, true, "\r50.0%\x1b[K"},
        {"SpacesCoverALongerLine", 9, false, "\r50.0%    "},
        {"NoSpacesAfterAShorterLine", 3, false, "\r50.0%"},
        {"NoSpacesAfterOneAsLong", 5, false, "\r50.0%"},
    };
    for (const RedrawCase& c : cases) {
        EXPECT_EQ(RedrawText("50.0%", c.previousWidth, c.escapes), c.text) << c.name;
    }
}

TEST(ProgressDisplay, AConsoleWithoutEscapesIsRedrawnWithSpacesOnly) {
    std::ostringstream out;
    ManualClock clock;
    // 30 columns leave no room for a bar: the line is cut to fit.
    ProgressDisplay display(out, true, false, 30, 4 * kMiB, clock.Function());
    for (int step = 1; step <= 20; ++step) {
        // Each step moves a full 100 ms, the redraw interval, so updates are not held back by the
        // time limit.
        clock.Advance(100ms);
        display.Update(step * 5.0);
    }
    display.Finish();
    const std::string drawn = out.str();
    EXPECT_EQ(drawn.find('\x1b'), std::string::npos) << drawn;
    EXPECT_EQ(drawn.back(), '\n');
    EXPECT_NE(drawn.rfind("\r100.0%"), std::string::npos) << drawn;
}

TEST(ProgressDisplay, ElsewhereALineEveryTenthOfTheWay) {
    std::ostringstream out;
    ManualClock clock;
    ProgressDisplay display(out, false, true, 0, 1000, clock.Function());
    // The clock stands still here, so lines depend on the percentage alone. 5.0 and 9.9 stay in
    // the tenth already told, 55.0 jumps to 50% without lines for the tenths between, and 99.99
    // still counts as 90%.
    for (const double percent : {0.0, 5.0, 9.9, 10.0, 12.0, 55.0, 99.99, 100.0}) {
        display.Update(percent);
    }
    display.Finish();
    // The percentage is rounded down to its tenth but the bytes are not: 55.0 gives 550 of 1000,
    // and 99.99 gives 999, the fraction dropped. Finish adds no second 100% line.
    EXPECT_EQ(out.str(), "progress: 0% (0 of 1000 bytes)\n"
                         "progress: 10% (100 of 1000 bytes)\n"
                         "progress: 50% (550 of 1000 bytes)\n"
                         "progress: 90% (999 of 1000 bytes)\n"
                         "progress: 100% (1000 of 1000 bytes)\n");
}

} // namespace
