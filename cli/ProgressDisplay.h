// The upload's progress as the tool shows it: a bar redrawn in place on a terminal, a line every
// tenth of the way elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace OrvikFlash {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class ProgressDisplay {
public:
    // A terminal redraws at most this often: more is wasted on the eye and costs the upload.
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    // `escapes`: whether the terminal takes ESC[K (a Windows console may refuse it).
    ProgressDisplay(std::ostream& out, bool terminal, bool escapes, int columns,
                    std::uintmax_t total, Clock clock);
    // The upload reached `percent`; called after every frame.
    void Update(double percent);
    // The upload has ended: the last state stays on its own line.
    void Finish();

private:
    void Draw(double percent, std::chrono::steady_clock::time_point now);

    std::ostream& out_;
    bool terminal_;
    bool escapes_;
    int columns_;
    std::uintmax_t total_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::size_t lastWidth_ = 0;
    double lastPercent_ = 0.0;
    int tenthsShown_ = -1;
};

// "1.50 MiB": bytes in the largest binary unit that keeps the number at 1 or more.
std::string ByteText(double bytes);
// One line of the bar, at most `columns` characters wide: percentage, bar, bytes, rate and the
// time left, the last two once `elapsedSeconds` makes them meaningful.
std::string ProgressLine(double percent, std::uintmax_t total, double elapsedSeconds, int columns);
// The bytes that redraw `line` in place of one `previousWidth` characters wide: back to the
// line's start, the line, and then ESC[K where the terminal takes escapes, else the spaces that
// cover what is left of the line before.
std::string RedrawText(const std::string& line, std::size_t previousWidth, bool escapes);

} // namespace OrvikFlash
