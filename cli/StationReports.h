// What `orvikflash station` says: a line per event in a pipe, a board of redrawn lines on a
// terminal, a JSON object and a CSV row per cooler it is done with.
#pragma once

#include <flow/HostSystem.h>
#include <flow/Station.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OrvikFlash {

// "sent", "newest", "busy", …: a cooler's end for scripts; a flashed cooler's is its job's, as
// `flash --json` gives it.
std::string StationResultName(const Flow::StationEnd& end);
// The cooler's end for a person: the job's or the check's text, and what to do about it.
std::string StationEndText(const Flow::StationEnd& end, const std::string& package);
// Whether the cooler ended well: flashed or on the newest firmware already.
bool StationEndedWell(const Flow::StationEnd& end);

// A device's text as a terminal may show it: every control character (C0, DEL, C1) and every
// byte of no well-formed UTF-8 character becomes "?", so nothing in it moves the cursor or
// starts an escape.
std::string Printable(const std::string& text);
// `line` cut to one column less than `columns` (80 where the width is not told, 0), so that it
// never wraps; a character counts one column and is never cut in half.
std::string Fitted(std::string line, int columns);

// "1-2.3 SN0042", the port and serial as a line shows them: text from the device with its
// control characters replaced, "?" for a port the platform did not tell.
std::string StationName(const Flow::StationCooler& cooler);

// The JSON Lines object of a cooler that is done, with `exitCode` as `flash` would end for it.
nlohmann::ordered_json StationEndJson(const Flow::StationEnd& end, int exitCode);

// The JSON Lines object of a cooler back from its reset (or not back in time): its names, its
// firmware before and after, and the install's result.
nlohmann::ordered_json StationInstallJson(const Flow::StationInstall& install, int exitCode);

// One CSV field, always quoted, a quote doubled, and a text that a spreadsheet would take for a
// formula (=, +, -, @, a tab or a carriage return first) led by an apostrophe.
std::string CsvField(const std::string& text);
// The report's header row and a cooler's row, each ending in CR LF.
std::string StationCsvHeader();
std::string StationCsvRow(const Flow::StationEnd& end, int exitCode);
std::string StationCsvRow(const Flow::StationInstall& install, int exitCode);

// The counts of the summary line.
struct StationCounts {
    int done = 0;
    int skipped = 0;
    int failed = 0;
    int inProgress = 0;
    // Of the coolers sent that came back from their reset (or, verified, did not).
    int installed = 0;
    int notInstalled = 0;
    int installUnknown = 0;

    bool InstallsTold() const { return installed + notInstalled + installUnknown > 0; }
};
// "done 2, skipped 1, failed 0, in progress 1"
std::string SummaryText(const StationCounts& counts);

// The terminal's view of the station: a line for each cooler, redrawn in place as its upload
// goes on, and the summary line under them.
class StationBoard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The terminal's size, asked again at every redraw: it may be resized while the board runs.
    using Size = std::function<Host::TerminalSize()>;

    // Lines are cut to the terminal's width, 80 columns when it tells none; the board is cut to
    // its height, when it tells one.
    StationBoard(std::ostream& out, Size size, Clock clock);
    // A terminal `columns` wide that tells no height.
    StationBoard(std::ostream& out, int columns, Clock clock);
    void Found(const Flow::StationCooler& cooler, const StationCounts& counts);
    void UploadStart(const Flow::StationCooler& cooler, std::uintmax_t size);
    // Redraws at most every ProgressDisplay::kRedrawInterval.
    void Progress(const Flow::StationCooler& cooler, double percent);
    void End(const Flow::StationEnd& end, const std::string& text, const StationCounts& counts);
    void Install(const Flow::StationInstall& install, const std::string& text,
                 const StationCounts& counts);
    void Counts(const StationCounts& counts);

private:
    struct Row {
        explicit Row(Flow::StationCooler named) : cooler(std::move(named)) {}
        Flow::StationCooler cooler;
        std::uintmax_t size = 0;
        double percent = 0.0;
        std::chrono::steady_clock::time_point start{};
        // When the cooler was done: its rate stays what it was then.
        std::optional<std::chrono::steady_clock::time_point> end{};
        std::string state = "checking"; // then "sending", then its result
        std::string text;               // the end's text
        bool failed = false;            // ended, and not well
    };
    Row& RowOf(const Flow::StationCooler& cooler);
    std::string LineOf(const Row& row, int columns) const;
    // The rows that fit a terminal `height` rows high (0: unknown), in their order.
    std::vector<std::size_t> RowsShown(int height) const;
    std::vector<std::string> Lines(int columns, int height) const;
    // The rows the last drawing takes on a terminal `columns` wide.
    std::size_t RowsOnScreen(int columns) const;
    void Draw();

    std::ostream& out_;
    Size size_;
    Clock clock_;
    std::vector<Row> rows_;
    std::map<std::string, std::size_t> index_;
    StationCounts counts_;
    // The width of each line the last drawing wrote, in columns.
    std::vector<std::size_t> drawnWidths_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace OrvikFlash
