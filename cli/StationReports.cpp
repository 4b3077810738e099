#include "StationReports.h"

#include "ProgressDisplay.h"
#include "ToolReports.h"

#include <flow/FlowTexts.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace OrvikFlash {
namespace {

// The length of the well-formed UTF-8 character that starts at `at`, 1 to 4 bytes; 0 where
// none does: a stray continuation byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF or a character cut off.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's range, narrower after some leads
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

// C0, DEL and the C1 controls U+0080 to U+009F, which UTF-8 writes as 0xC2 0x80 to 0xC2 0x9F.
bool IsControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) {
        return lead < 0x20 || lead == 0x7F;
    }
    return lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Why the cooler's end was not a good one: its job's failure, the version queries' or the open's.
const Cooler::Failure& EndFailure(const Flow::StationEnd& end) {
    switch (end.verdict) {
    case Flow::StationVerdict::Flashed:
        return end.job.failure;
    case Flow::StationVerdict::VersionUnknown:
        return end.state.versionFailure;
    case Flow::StationVerdict::Newest:
    case Flow::StationVerdict::Refused:
        break;
    }
    return end.state.failure;
}

std::string FailureText(const Flow::StationEnd& end) {
    const Cooler::Failure& failure = EndFailure(end);
    return failure.Failed() ? Cooler::Describe(failure) : std::string();
}

std::string ProductOf(const Flow::StationCooler& cooler) {
    return cooler.productId != 0 ? ProductText(cooler.productId) : std::string();
}

// A terminal that does not tell its width is taken for the narrowest usual one.
constexpr int AssumedColumns = 80;

bool StartsCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// The columns a line takes on a terminal: a column for each UTF-8 character.
std::size_t ColumnsOf(const std::string& line) {
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), StartsCharacter));
}

} // namespace

std::string Printable(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text, at);
        const std::string_view character(text.data() + at, length == 0 ? 1 : length);
        if (length == 0 || IsControl(character)) {
            shown += '?';
        } else {
            shown += character;
        }
        at += character.size();
    }
    return shown;
}

// Cut to the terminal's width, so that a line never wraps and the redraw stays in place.
std::string Fitted(std::string line, int columns) {
    columns = columns > 0 ? columns : AssumedColumns;
    const auto kept = static_cast<std::size_t>(columns - 1);
    std::size_t characters = 0;
    std::size_t cut = line.size();
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (!StartsCharacter(line[at])) {
            continue;
        }
        if (characters == kept) {
            cut = at;
        }
        ++characters;
    }
    if (columns > 1 && characters >= static_cast<std::size_t>(columns)) {
        line.resize(cut);
    }
    return line;
}

std::string StationResultName(const Flow::StationEnd& end) {
    switch (end.verdict) {
    case Flow::StationVerdict::Newest:
        return "newest";
    case Flow::StationVerdict::VersionUnknown:
        return "version-unknown";
    case Flow::StationVerdict::Refused:
        return AccessName(end.state.access);
    case Flow::StationVerdict::Flashed:
        break;
    }
    return JobEndName(end.job.end);
}

std::string StationEndText(const Flow::StationEnd& end, const std::string& package) {
    std::string text;
    std::string detail;
    switch (end.verdict) {
    case Flow::StationVerdict::Newest:
        return Flow::kTextNewest;
    case Flow::StationVerdict::VersionUnknown:
        text = "The cooler did not tell its firmware; left alone (--force flashes it).";
        detail = Cooler::Describe(end.state.versionFailure);
        break;
    case Flow::StationVerdict::Refused:
        text = end.state.status;
        detail = RefusalDetail(end.state);
        break;
    case Flow::StationVerdict::Flashed:
        text = end.job.text;
        detail = JobDetail(end.job, package);
        break;
    }
    return detail.empty() ? text : text + " " + detail;
}

bool StationEndedWell(const Flow::StationEnd& end) {
    return end.verdict == Flow::StationVerdict::Newest ||
           (end.verdict == Flow::StationVerdict::Flashed && end.job.Succeeded());
}

std::string StationName(const Flow::StationCooler& cooler) {
    std::string name = cooler.port.empty() ? "?" : Printable(cooler.port);
    if (!cooler.serial.empty()) {
        name += " " + Printable(cooler.serial);
    }
    return name;
}

nlohmann::ordered_json StationEndJson(const Flow::StationEnd& end, int exitCode) {
    const Flow::StationCooler& cooler = end.cooler;
    nlohmann::ordered_json object = {
        {"port", cooler.port},
        {"serial", cooler.serial},
        {"product", ProductOf(cooler)},
        {"firmwareBefore", cooler.firmwareBefore},
        {"result", StationResultName(end)},
        {"exitCode", exitCode},
        {"bytes", end.bytesSent},
        {"seconds", end.seconds},
    };
    if (end.state.access == Flow::Access::Ready && end.state.versionFailure.Failed()) {
        // The cooler opened, and no reply told its version.
        object["firmwareBefore"] = nullptr;
    }
    if (!cooler.node.empty()) {
        object["node"] = cooler.node;
    }
    object["failure"] = FailureJson(EndFailure(end));
    return object;
}

nlohmann::ordered_json StationInstallJson(const Flow::StationInstall& install, int exitCode) {
    const Flow::StationCooler& cooler = install.cooler;
    const Flow::InstallOutcome& outcome = install.outcome;
    nlohmann::ordered_json object = {
        {"port", cooler.port},
        {"serial", cooler.serial},
        {"product", ProductOf(cooler)},
        {"firmwareBefore", cooler.firmwareBefore},
        {"firmwareAfter", outcome.versionTextAfter},
        {"result", InstallEndName(outcome.end)},
        {"exitCode", exitCode},
        {"seconds", static_cast<double>(outcome.waited.count()) / 1000.0},
    };
    if (!cooler.node.empty()) {
        object["node"] = cooler.node;
    }
    object["failure"] = FailureJson(outcome.failure);
    return object;
}

std::string CsvField(const std::string& text) {
    std::string field = "\"";
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
        field += '\'';
    }
    for (const char c : text) {
        field += c;
        if (c == '"') {
            field += '"';
        }
    }
    return field + "\"";
}

std::string StationCsvHeader() {
    return "port,serial,product,firmware_before,result,exit_code,bytes,seconds,failure,"
           "firmware_after\r\n";
}

std::string StationCsvRow(const Flow::StationEnd& end, int exitCode) {
    const Flow::StationCooler& cooler = end.cooler;
    return CsvField(cooler.port) + "," + CsvField(cooler.serial) + "," +
           CsvField(ProductOf(cooler)) + "," + CsvField(cooler.firmwareBefore) + "," +
           CsvField(StationResultName(end)) + "," + std::to_string(exitCode) + "," +
           std::to_string(end.bytesSent) + "," + SecondsText(end.seconds) + "," +
           CsvField(FailureText(end)) + "," + CsvField("") + "\r\n";
}

// The install's row sends nothing: its bytes are left empty.
std::string StationCsvRow(const Flow::StationInstall& install, int exitCode) {
    const Flow::StationCooler& cooler = install.cooler;
    const Flow::InstallOutcome& outcome = install.outcome;
    const std::string failure =
        outcome.failure.Failed() ? Cooler::Describe(outcome.failure) : std::string();
    return CsvField(cooler.port) + "," + CsvField(cooler.serial) + "," +
           CsvField(ProductOf(cooler)) + "," + CsvField(cooler.firmwareBefore) + "," +
           CsvField(InstallEndName(outcome.end)) + "," + std::to_string(exitCode) + ",," +
           SecondsText(static_cast<double>(outcome.waited.count()) / 1000.0) + "," +
           CsvField(failure) + "," + CsvField(outcome.versionTextAfter) + "\r\n";
}

std::string SummaryText(const StationCounts& counts) {
    std::string text = "done " + std::to_string(counts.done) + ", skipped " +
                       std::to_string(counts.skipped) + ", failed " +
                       std::to_string(counts.failed) + ", in progress " +
                       std::to_string(counts.inProgress);
    if (counts.InstallsTold()) {
        text += "; installed " + std::to_string(counts.installed) + ", not installed " +
                std::to_string(counts.notInstalled) + ", unknown " +
                std::to_string(counts.installUnknown);
    }
    return text;
}

StationBoard::StationBoard(std::ostream& out, Size size, Clock clock)
    : out_(out), size_(std::move(size)), clock_(std::move(clock)) {}

StationBoard::StationBoard(std::ostream& out, int columns, Clock clock)
    : StationBoard(
          out,
          [columns] {
              return Host::TerminalSize{columns, 0};
          },
          std::move(clock)) {}

StationBoard::Row& StationBoard::RowOf(const Flow::StationCooler& cooler) {
    const std::string key = Flow::StationKey(cooler);
    const auto found = index_.find(key);
    if (found != index_.end()) {
        return rows_[found->second];
    }
    index_.emplace(key, rows_.size());
    rows_.emplace_back(cooler);
    return rows_.back();
}

void StationBoard::Found(const Flow::StationCooler& cooler, const StationCounts& counts) {
    Row& row = RowOf(cooler);
    row = Row{cooler};
    counts_ = counts;
    Draw();
}

void StationBoard::UploadStart(const Flow::StationCooler& cooler, std::uintmax_t size) {
    Row& row = RowOf(cooler);
    row.size = size;
    row.start = clock_();
    row.state = "sending";
    Draw();
}

void StationBoard::Progress(const Flow::StationCooler& cooler, double percent) {
    RowOf(cooler).percent = percent;
    if (clock_() - lastDraw_ >= ProgressDisplay::kRedrawInterval) {
        Draw();
    }
}

void StationBoard::End(const Flow::StationEnd& end, const std::string& text,
                       const StationCounts& counts) {
    Row& row = RowOf(end.cooler);
    row.cooler = end.cooler;
    row.state = StationResultName(end);
    if (end.verdict == Flow::StationVerdict::Flashed && end.job.Succeeded()) {
        row.state = "sent, reset it";
    }
    row.text = text;
    row.failed = !StationEndedWell(end);
    row.end = clock_();
    counts_ = counts;
    Draw();
}

void StationBoard::Install(const Flow::StationInstall& install, const std::string& text,
                           const StationCounts& counts) {
    Row& row = RowOf(install.cooler);
    row.cooler.node = install.cooler.node;
    const std::optional<bool> installed = install.outcome.Installed();
    row.state = installed ? (*installed ? "installed" : "not installed")
                          : InstallEndName(install.outcome.end);
    row.text = text;
    row.failed = !installed.value_or(false);
    counts_ = counts;
    Draw();
}

void StationBoard::Counts(const StationCounts& counts) {
    counts_ = counts;
    Draw();
}

std::string StationBoard::LineOf(const Row& row, int columns) const {
    std::string tail = "  " + row.state;
    if (!row.cooler.firmwareBefore.empty()) {
        tail += "  " + Printable(row.cooler.firmwareBefore);
    }
    if (row.size > 0) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "  %3.0f%%", row.percent);
        tail += percent;
        const auto until = row.end ? *row.end : clock_();
        const double seconds = std::chrono::duration<double>(until - row.start).count();
        if (seconds > 0.5) {
            const double bytes = static_cast<double>(row.size) * row.percent / 100.0;
            tail += "  " + ByteText(bytes / seconds) + "/s";
        }
    }
    if (!row.text.empty()) {
        tail += "  " + Printable(row.text);
    }
    // A line is cut at its end, so the state comes right after the name, and a long name gives
    // way to it: a failed cooler must never look like a sent one.
    std::string name = StationName(row.cooler);
    const int room = columns - 1 - static_cast<int>(row.state.size() + 2);
    if (room > 0 && name.size() > static_cast<std::size_t>(room)) {
        name = Fitted(name, room + 1);
    }
    return Fitted(name + tail, columns);
}

std::vector<std::size_t> StationBoard::RowsShown(int height) const {
    std::vector<std::size_t> shown(rows_.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i] = i;
    }
    // The cooler rows and the summary, and the cursor's row under them.
    if (height <= 0 || rows_.size() + 2 <= static_cast<std::size_t>(height)) {
        return shown;
    }
    // The summary, the line that counts the rows left out, the cursor's row.
    const auto room = static_cast<std::size_t>(std::max(height - 3, 0));
    // What needs the user first: a cooler that failed, then one in flight; a done one least.
    const auto rank = [this](std::size_t i) {
        return rows_[i].failed ? 0 : (rows_[i].end ? 2 : 1);
    };
    std::stable_sort(shown.begin(), shown.end(),
                     [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    shown.resize(room);
    std::sort(shown.begin(), shown.end());
    return shown;
}

std::vector<std::string> StationBoard::Lines(int columns, int height) const {
    const std::vector<std::size_t> shown = RowsShown(height);
    std::vector<std::string> lines;
    // The rows shown, the count of those that are not, the summary.
    lines.reserve(shown.size() + 2);
    for (const std::size_t i : shown) {
        lines.push_back(LineOf(rows_[i], columns));
    }
    // A terminal too short for even that line shows the summary alone.
    if (shown.size() < rows_.size() && height >= 3) {
        lines.push_back(
            Fitted("+" + std::to_string(rows_.size() - shown.size()) + " more coolers", columns));
    }
    lines.push_back(Fitted(SummaryText(counts_), columns));
    return lines;
}

std::size_t StationBoard::RowsOnScreen(int columns) const {
    // A terminal that was narrowed since wraps a line wider than it now is over several rows;
    // most terminals (tmux, VTE, Windows' console) do, and one that does not moves the board up
    // over a few rows of what was printed before it rather than leaving a copy of it behind.
    std::size_t rows = 0;
    for (const std::size_t width : drawnWidths_) {
        rows += std::max<std::size_t>(1, (width + static_cast<std::size_t>(columns) - 1) /
                                             static_cast<std::size_t>(columns));
    }
    return rows;
}

void StationBoard::Draw() {
    // Asked at every redraw: the user may have resized the terminal since the last one.
    const Host::TerminalSize size = size_ ? size_() : Host::TerminalSize{};
    const int columns = size.columns > 0 ? size.columns : AssumedColumns;
    const std::vector<std::string> lines = Lines(columns, size.rows);
    std::string text;
    const std::size_t above = RowsOnScreen(columns);
    if (above > 0) {
        // Back to the start of the board's first line.
        text += "\r\x1b[" + std::to_string(above) + "A";
    }
    drawnWidths_.clear();
    for (const std::string& line : lines) {
        text += line + "\x1b[K\n";
        drawnWidths_.push_back(ColumnsOf(line));
    }
    if (lines.size() < above) {
        // What is left of a taller board.
        text += "\x1b[J";
    }
    out_ << text << std::flush;
    lastDraw_ = clock_();
}

} // namespace OrvikFlash
