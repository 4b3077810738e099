// The upload asks Windows for a 1 ms system timer only where the transport's pauses have no
// precise timer of their own, and gives back exactly what it was given.
#include "UploadTiming.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Cooler::Internal::UploadTimingScope;

struct TimerCalls {
    std::vector<unsigned> begun;
    std::vector<unsigned> ended;
    unsigned beginResult = 0;
};
TimerCalls g_calls;

unsigned Begin(unsigned ms) {
    g_calls.begun.push_back(ms);
    return g_calls.beginResult;
}
unsigned End(unsigned ms) {
    g_calls.ended.push_back(ms);
    return 0;
}

struct Case {
    const char* name;
    bool preciseTimers;
    unsigned beginResult; // timeBeginPeriod's: 0 or TIMERR_NOCANDO (97)
    std::vector<unsigned> begun;
    std::vector<unsigned> ended;
};

TEST(UploadTimingWindowsTest, TheSystemTimerIsRaisedOnlyWherePausesNeedIt) {
    const Case cases[] = {
        {"precise timers: the system's timer stays as it is", true, 0, {}, {}},
        {"no precise timer: 1 ms for the upload, given back after it", false, 0, {1}, {1}},
        {"no precise timer, the period refused: nothing to give back", false, 97, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls = {{}, {}, c.beginResult};
        {
            const UploadTimingScope scope({c.preciseTimers, &Begin, &End});
            EXPECT_EQ(g_calls.begun, c.begun);
            EXPECT_TRUE(g_calls.ended.empty()) << "given back while the upload runs";
        }
        EXPECT_EQ(g_calls.ended, c.ended);
    }
}

} // namespace
