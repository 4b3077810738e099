#include "StationReports.h"

#include "ProgressDisplay.h"
#include "ToolReports.h"

#include <flow/FlowTexts.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace OrvikFlash {
namespace {

// A device's text on a terminal: nothing in it may move the cursor or start an escape.
std::string Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return shown;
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

// Cut to the terminal's width, so that a line never wraps and the redraw stays in place.
std::string Fitted(std::string line, int columns) {
    columns = columns > 0 ? columns : AssumedColumns;
    if (columns > 1 && line.size() >= static_cast<std::size_t>(columns)) {
        line.resize(static_cast<std::size_t>(columns - 1));
    }
    return line;
}

} // namespace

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
    return "port,serial,product,firmware_before,result,exit_code,bytes,seconds,failure\r\n";
}

std::string StationCsvRow(const Flow::StationEnd& end, int exitCode) {
    const Flow::StationCooler& cooler = end.cooler;
    return CsvField(cooler.port) + "," + CsvField(cooler.serial) + "," +
           CsvField(ProductOf(cooler)) + "," + CsvField(cooler.firmwareBefore) + "," +
           CsvField(StationResultName(end)) + "," + std::to_string(exitCode) + "," +
           std::to_string(end.bytesSent) + "," + SecondsText(end.seconds) + "," +
           CsvField(FailureText(end)) + "\r\n";
}

std::string SummaryText(const StationCounts& counts) {
    return "done " + std::to_string(counts.done) + ", skipped " + std::to_string(counts.skipped) +
           ", failed " + std::to_string(counts.failed) + ", in progress " +
           std::to_string(counts.inProgress);
}

StationBoard::StationBoard(std::ostream& out, int columns, Clock clock)
    : out_(out), columns_(columns), clock_(std::move(clock)) {}

StationBoard::Row& StationBoard::RowOf(const Flow::StationCooler& cooler) {
    const std::string key = Flow::StationKey(cooler);
    const auto found = index_.find(key);
    if (found != index_.end()) {
        return rows_[found->second];
    }
    index_.emplace(key, rows_.size());
    rows_.push_back({cooler});
    return rows_.back();
}

void StationBoard::Found(const Flow::StationCooler& cooler) {
    Row& row = RowOf(cooler);
    row = Row{cooler};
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
    row.state = StationResultName(end) + ": " + text;
    row.end = clock_();
    counts_ = counts;
    Draw();
}

void StationBoard::Counts(const StationCounts& counts) {
    counts_ = counts;
    Draw();
}

std::string StationBoard::LineOf(const Row& row) const {
    std::string line = StationName(row.cooler);
    if (!row.cooler.firmwareBefore.empty()) {
        line += "  " + row.cooler.firmwareBefore;
    }
    if (row.size > 0) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "  %3.0f%%", row.percent);
        line += percent;
        const auto until = row.end ? *row.end : clock_();
        const double seconds = std::chrono::duration<double>(until - row.start).count();
        if (seconds > 0.5) {
            const double bytes = static_cast<double>(row.size) * row.percent / 100.0;
            line += "  " + ByteText(bytes / seconds) + "/s";
        }
    }
    return line + "  " + Printable(row.state);
}

void StationBoard::Draw() {
    std::string text;
    if (drawnLines_ > 0) {
        // Back to the start of the board's first line.
        text += "\r\x1b[" + std::to_string(drawnLines_) + "A";
    }
    for (const Row& row : rows_) {
        text += Fitted(LineOf(row), columns_) + "\x1b[K\n";
    }
    text += Fitted(SummaryText(counts_), columns_) + "\x1b[K\n";
    drawnLines_ = rows_.size() + 1;
    out_ << text << std::flush;
    lastDraw_ = clock_();
}

} // namespace OrvikFlash
