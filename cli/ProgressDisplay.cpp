/*
 * Turns a percentage and a total size into the upload's progress text. Byte counts, rate and time
 * left are derived from those two and the clock, not counted from what was sent. On a terminal,
 * Update passes through a time limit to Draw, which builds a line with ProgressLine and wraps it
 * with RedrawText, remembering its width for the next redraw. Elsewhere Update prints whole lines
 * and Finish adds nothing.
 */
#include "ProgressDisplay.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace OrvikFlash {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kNarrowestBar = 10;
// The rate means little before the upload has run this long.
constexpr double kSettleSeconds = 0.5;
// Clears the rest of the line after a redraw that came out shorter than the one before.
constexpr char kClearToEnd[] = "\x1b[K";

// to_chars writes a point whatever the locale.
std::string Fixed(double value, int decimals) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the string ends at result.ptr.
    return std::string(text.data(), result.ptr);
}

std::string DurationText(double seconds) {
    // Rounding comes before the split into fields, so 59.6 seconds gives 1:00 and not 0:60.
    const auto total = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

std::string Bar(double percent, int width) {
    // `percent` arrives here unclamped; the clamp keeps both repeat counts from going negative.
    // Width 20 at 42% gives 8 '#' and 12 '-'.
    const int filled = std::clamp(static_cast<int>(std::lround(width * percent / 100.0)), 0, width);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '-') + "]";
}

double DoneBytes(double percent, std::uintmax_t total) {
    return static_cast<double>(total) * std::clamp(percent, 0.0, 100.0) / 100.0;
}

} // namespace

std::string ByteText(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
    std::size_t unit = 0;
    // Stops at the last unit, so 2 TiB reads 2048.00 GiB.
    while (bytes >= 1024.0 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024.0;
        ++unit;
    }
    return (unit == 0 ? Fixed(bytes, 0) : Fixed(bytes, 2)) + " " + kUnits[unit];
}

std::string ProgressLine(double percent, std::uintmax_t total, double elapsedSeconds, int columns) {
    const double done = DoneBytes(percent, total);
    std::string head = Fixed(std::clamp(percent, 0.0, 100.0), 1) + "%";
    // Padded to the width of "100.0%", so the bar's left edge stays put as digits are added.
    head.insert(0, head.size() < 6 ? 6 - head.size() : 0, ' ');
    std::string tail = "  " + ByteText(done) + " of " + ByteText(static_cast<double>(total));
    if (elapsedSeconds >= kSettleSeconds && done > 0.0) {
        // The average since the start, not the current speed: 10 of 40 MiB in 5 s is 2 MiB/s, 0:15
        // left. `done` above zero keeps the division below defined.
        const double rate = done / elapsedSeconds;
        tail += ", " + ByteText(rate) + "/s, " +
                DurationText((static_cast<double>(total) - done) / rate) + " left";
    }
    // The last column stays free: writing into it wraps the line on some terminals.
    const int width = (columns > 0 ? columns : kDefaultColumns) - 1;
    // The 3 is the space before the bar and its two brackets.
    const int room = width - static_cast<int>(head.size() + tail.size()) - 3;
    if (room >= kNarrowestBar) {
        return head + " " + Bar(percent, room) + tail;
    }
    // Without room for a bar the line is cut from its end, so the percentage survives longest.
    return (head + tail).substr(0, static_cast<std::size_t>(std::max(width, 0)));
}

std::string RedrawText(const std::string& line, std::size_t previousWidth, bool escapes) {
    if (escapes) {
        return '\r' + line + kClearToEnd;
    }
    return '\r' + line +
           std::string(previousWidth > line.size() ? previousWidth - line.size() : 0, ' ');
}

// `start_` calls `clock_`, so the header must keep declaring `clock_` before it.
ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, bool escapes, int columns,
                                 std::uintmax_t total, Clock clock)
    : out_(out), terminal_(terminal), escapes_(escapes), columns_(columns), total_(total),
      clock_(std::move(clock)), start_(clock_()), lastDraw_(start_) {
    if (terminal_) {
        Draw(0.0, start_);
    }
}

void ProgressDisplay::Update(double percent) {
    // Kept even when the redraw is skipped, so Finish can show the state that the interval held
    // back.
    lastPercent_ = percent;
    if (!terminal_) {
        const int tenths = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0) / 10.0));
        // Starting from -1, the first call prints 0%. A jump from 18% to 37% prints one line,
        // labelled 30% but with the bytes of 37%.
        if (tenths > tenthsShown_) {
            tenthsShown_ = tenths;
            out_ << "progress: " << tenths * 10 << "% ("
                 << static_cast<std::uintmax_t>(DoneBytes(percent, total_)) << " of " << total_
                 << " bytes)\n"
                 << std::flush;
        }
        return;
    }
    const auto now = clock_();
    if (now - lastDraw_ >= kRedrawInterval) {
        Draw(percent, now);
    }
}

void ProgressDisplay::Finish() {
    if (terminal_) {
        // Ignores the redraw interval, or the bar could stay short of the last percentage.
        Draw(lastPercent_, clock_());
        out_ << '\n' << std::flush;
    }
}

void ProgressDisplay::Draw(double percent, std::chrono::steady_clock::time_point now) {
    const std::chrono::duration<double> elapsed = now - start_;
    const std::string line = ProgressLine(percent, total_, elapsed.count(), columns_);
    out_ << RedrawText(line, lastWidth_, escapes_) << std::flush;
    lastWidth_ = line.size();
    lastDraw_ = now;
}

} // namespace OrvikFlash
