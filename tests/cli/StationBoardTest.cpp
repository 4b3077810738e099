// The station's board as a terminal shows it: a small terminal model takes what the board writes,
// wraps what reaches its edge and re-wraps on a resize, as tmux does, so a test sees the rows a
// user would.
#include "FlowTestSupport.h"
#include "OrvikFlashTool.h"
#include "StationReports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <sstream>

namespace flowtest {
namespace {

using namespace OrvikFlash;

// Printable bytes, CR, LF (a tty's CR LF), and the escapes the board uses: cursor up (CSI n A),
// erase to the end of the line (CSI K) and of the screen (CSI J). Any other escape fails the test.
class Screen {
public:
    Screen(int columns, int height) : columns_(columns), height_(height) {}

    void Feed(const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\x1b') {
                i = Escape(text, i);
            } else if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                LineFeed();
                column_ = 0;
            } else {
                Put(c);
            }
        }
    }

    // The new width re-wraps every line; the cursor stays at its place in its line.
    void Resize(int columns) {
        std::vector<Row> joined;
        std::size_t cursorLine = 0;
        std::size_t cursorOffset = 0;
        bool continues = false;
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            if (!continues) {
                joined.push_back({});
            }
            if (row == cursor_) {
                cursorLine = joined.size() - 1;
                cursorOffset = joined.back().text.size() + static_cast<std::size_t>(column_);
            }
            joined.back().text += rows_[row].text;
            continues = rows_[row].wraps;
        }
        columns_ = columns;
        rows_.clear();
        const auto width = static_cast<std::size_t>(columns);
        for (std::size_t line = 0; line < joined.size(); ++line) {
            const std::string& text = joined[line].text;
            const std::size_t first = rows_.size();
            for (std::size_t at = 0; at == 0 || at < text.size(); at += width) {
                rows_.push_back({text.substr(at, width), at + width < text.size()});
            }
            if (line == cursorLine) {
                cursor_ = std::min(first + cursorOffset / width, rows_.size() - 1);
                column_ = static_cast<int>(cursorOffset - (cursor_ - first) * width);
            }
        }
    }

    // The rows on the screen, top to bottom.
    std::vector<std::string> Shown() const {
        std::vector<std::string> shown;
        for (std::size_t row = Top(); row < rows_.size(); ++row) {
            shown.push_back(rows_[row].text);
        }
        return shown;
    }
    // The rows that scrolled off its top.
    std::size_t ScrolledOff() const { return Top(); }
    int Columns() const { return columns_; }
    int Height() const { return height_; }

private:
    struct Row {
        std::string text;
        bool wraps = false; // the line goes on in the next row
    };

    std::size_t Top() const {
        const auto height = static_cast<std::size_t>(height_);
        return rows_.size() > height ? rows_.size() - height : 0;
    }

    void LineFeed() {
        if (++cursor_ == rows_.size()) {
            rows_.emplace_back();
        }
    }

    void Put(char c) {
        if (column_ == columns_) {
            rows_[cursor_].wraps = true;
            LineFeed();
            column_ = 0;
        }
        std::string& text = rows_[cursor_].text;
        const auto at = static_cast<std::size_t>(column_);
        if (text.size() <= at) {
            text.resize(at + 1, ' ');
        }
        text[at] = c;
        ++column_;
    }

    // The escape at `start`; the index of its last byte.
    std::size_t Escape(const std::string& text, std::size_t start) {
        std::size_t i = start + 1;
        if (i >= text.size() || text[i] != '[') {
            ADD_FAILURE() << "not a CSI escape at " << start;
            return i;
        }
        int count = 0;
        bool counted = false;
        while (++i < text.size() && text[i] >= '0' && text[i] <= '9') {
            count = count * 10 + (text[i] - '0');
            counted = true;
        }
        const char final = i < text.size() ? text[i] : '\0';
        if (final == 'A') {
            const std::size_t up = static_cast<std::size_t>(counted ? count : 1);
            cursor_ = std::max(Top(), cursor_ >= up ? cursor_ - up : 0);
        } else if (final == 'K' || final == 'J') {
            EraseLineFrom(cursor_);
            if (final == 'J') {
                rows_.resize(cursor_ + 1);
            }
        } else {
            ADD_FAILURE() << "an escape the board should not use: " << text.substr(start, 8);
        }
        return i;
    }

    void EraseLineFrom(std::size_t row) {
        Row& line = rows_[row];
        line.text.resize(std::min(line.text.size(), static_cast<std::size_t>(column_)));
        line.wraps = false;
    }

    int columns_;
    int height_;
    std::vector<Row> rows_{1};
    std::size_t cursor_ = 0;
    int column_ = 0;
};

// How many rows of the screen begin with `start`.
int RowsStartingWith(const Screen& screen, const std::string& start) {
    const std::vector<std::string> shown = screen.Shown();
    return static_cast<int>(std::count_if(shown.begin(), shown.end(), [&](const std::string& row) {
        return row.rfind(start, 0) == 0;
    }));
}

// The row of the screen that begins with `start`; empty when none does.
std::string RowOf(const Screen& screen, const std::string& start) {
    for (const std::string& row : screen.Shown()) {
        if (row.rfind(start, 0) == 0) {
            return row;
        }
    }
    return {};
}

// A board that writes to a screen, on a clock the test moves.
class BoardOnScreen {
public:
    explicit BoardOnScreen(Screen& screen)
        : screen_(screen), board_(
                               out_,
                               [this] {
                                   return Host::TerminalSize{screen_.Columns(), screen_.Height()};
                               },
                               [this] { return now_; }) {
        screen_.Feed("$ orvikflash station fw.bin\n");
    }

    // Each call below draws; the screen takes what was drawn.
    void Found(const Flow::StationCooler& cooler) {
        ++counts_.inProgress;
        board_.Found(cooler, counts_);
        Flush();
    }
    void Sending(const Flow::StationCooler& cooler, double percent) {
        board_.UploadStart(cooler, 4 << 20);
        now_ += std::chrono::seconds(2);
        board_.Progress(cooler, percent);
        Flush();
    }
    void Ends(const Flow::StationCooler& cooler, Flow::JobEnd end, const std::string& text) {
        Flow::StationEnd ended;
        ended.cooler = cooler;
        ended.verdict = Flow::StationVerdict::Flashed;
        ended.job.end = end;
        --counts_.inProgress;
        ++(end == Flow::JobEnd::Sent ? counts_.done : counts_.failed);
        board_.End(ended, text, counts_);
        Flush();
    }
    void Installs(const Flow::StationCooler& cooler, Flow::InstallEnd end,
                  const std::string& after) {
        Flow::StationInstall install;
        install.cooler = cooler;
        install.outcome.end = end;
        install.outcome.versionTextAfter = after;
        ++(end == Flow::InstallEnd::Installed ? counts_.installed : counts_.notInstalled);
        board_.Install(install, Flow::InstallOutcomeText(install.outcome), counts_);
        Flush();
    }
    void Redraw() {
        board_.Counts(counts_);
        Flush();
    }

private:
    void Flush() {
        screen_.Feed(out_.str());
        out_.str({});
    }

    Screen& screen_;
    std::ostringstream out_;
    std::chrono::steady_clock::time_point now_ =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    StationCounts counts_;
    StationBoard board_;
};

Flow::StationCooler SimCooler(int number, std::string serial = {}) {
    if (serial.empty()) {
        serial = "SIM000" + std::to_string(number);
    }
    return {"1-" + std::to_string(number), serial, "/dev/hidraw" + std::to_string(number), 0x7A4D,
            "F1.5"};
}

// A sent cooler's row asks for its reset until the cooler is back, then tells its install; the
// summary counts the installs.
TEST(StationBoardScreenTest, ASentRowWaitsForTheResetThenTellsTheInstall) {
    Screen screen(100, 24);
    BoardOnScreen board(screen);
    const Flow::StationCooler good = SimCooler(1);
    const Flow::StationCooler kept = SimCooler(2);
    for (const auto& cooler : {good, kept}) {
        board.Found(cooler);
        board.Sending(cooler, 50.0);
        board.Ends(cooler, Flow::JobEnd::Sent, "Send Finish, please reset your cooler to flash.");
    }
    EXPECT_NE(RowOf(screen, "1-1 ").find("  sent, reset it  "), std::string::npos)
        << RowOf(screen, "1-1 ");
    board.Installs(good, Flow::InstallEnd::Installed, "F1.6");
    board.Installs(kept, Flow::InstallEnd::NotInstalled, "F1.5");
    EXPECT_NE(RowOf(screen, "1-1 ").find("  installed  F1.5  "), std::string::npos)
        << RowOf(screen, "1-1 ");
    EXPECT_NE(RowOf(screen, "1-1 ").find("The cooler now runs F1.6"), std::string::npos)
        << RowOf(screen, "1-1 ");
    EXPECT_NE(RowOf(screen, "1-2 ").find("  not installed  F1.5  "), std::string::npos)
        << RowOf(screen, "1-2 ");
    bool counted = false;
    for (const std::string& row : screen.Shown()) {
        counted = counted || row.find("installed 1, not installed 1") != std::string::npos;
    }
    EXPECT_TRUE(counted);
}

// The result is what a row must keep: on a narrow terminal a failed cooler and a sent one never
// look alike, however long the cooler's name.
TEST(StationBoardScreenTest, EachRowKeepsItsResultOnANarrowTerminal) {
    for (const int columns : {40, 100}) {
        SCOPED_TRACE(columns);
        Screen screen(columns, 24);
        BoardOnScreen board(screen);
        const Flow::StationCooler sent = SimCooler(1);
        const Flow::StationCooler failed = SimCooler(2);
        const Flow::StationCooler longName = SimCooler(3, std::string(60, 'S'));
        for (const auto& cooler : {sent, failed, longName}) {
            board.Found(cooler);
            board.Sending(cooler, 50.0);
        }
        board.Ends(sent, Flow::JobEnd::Sent, "Send Finish, please reset your cooler to flash.");
        board.Ends(failed, Flow::JobEnd::SendFailed,
                   "Send failed, please reconnect your cooler. writing a report failed at "
                   "upload frame 19 of 62");
        EXPECT_NE(RowOf(screen, "1-1 ").find("  sent"), std::string::npos) << RowOf(screen, "1-1 ");
        EXPECT_NE(RowOf(screen, "1-2 ").find("  send-failed"), std::string::npos)
            << RowOf(screen, "1-2 ");
        EXPECT_NE(RowOf(screen, "1-3 ").find("  sending"), std::string::npos)
            << RowOf(screen, "1-3 ");
        for (const std::string& row : screen.Shown()) {
            EXPECT_LT(row.size(), static_cast<std::size_t>(columns)) << row;
        }
    }
}

// A terminal narrowed mid-run re-wraps the board's rows; the next redraw draws over all of them,
// and widened again it draws in place as before.
TEST(StationBoardScreenTest, AResizedTerminalShowsEachCoolerOnce) {
    Screen screen(100, 24);
    BoardOnScreen board(screen);
    for (int number = 1; number <= 3; ++number) {
        board.Found(SimCooler(number));
        board.Sending(SimCooler(number), 40.0);
    }
    for (const int columns : {40, 25, 100, 40}) {
        SCOPED_TRACE(columns);
        screen.Resize(columns);
        board.Redraw();
        board.Sending(SimCooler(2), 60.0);
        for (int number = 1; number <= 3; ++number) {
            EXPECT_EQ(RowsStartingWith(screen, "1-" + std::to_string(number) + " "), 1);
        }
        EXPECT_EQ(RowsStartingWith(screen, "done "), 1);
        EXPECT_EQ(RowsStartingWith(screen, "$ orvikflash"), 1) << "the board stays below";
    }
}

// Ten coolers on a six-row terminal: the board keeps to the screen's height, the rows it has no
// room for counted on a line of their own, and a redraw scrolls nothing.
TEST(StationBoardScreenTest, ABoardTallerThanTheTerminalFitsItsHeight) {
    Screen screen(100, 6);
    BoardOnScreen board(screen);
    for (int number = 1; number <= 10; ++number) {
        board.Found(SimCooler(number));
        // Only the command line above the board may scroll off.
        EXPECT_LE(screen.ScrolledOff(), 1u) << number;
    }
    for (int number = 1; number <= 10; ++number) {
        board.Sending(SimCooler(number), 10.0 * number);
        board.Redraw();
        EXPECT_LE(screen.ScrolledOff(), 1u) << number;
    }
    EXPECT_EQ(RowsStartingWith(screen, "done 0, skipped 0, failed 0, in progress 10"), 1);
    EXPECT_EQ(RowsStartingWith(screen, "+7 more coolers"), 1);
    EXPECT_EQ(RowsStartingWith(screen, "1-"), 3);
    // A cooler that failed keeps its row in sight ahead of those still sending.
    board.Ends(SimCooler(7), Flow::JobEnd::SendFailed, "Send failed.");
    EXPECT_NE(RowOf(screen, "1-7 ").find("send-failed"), std::string::npos);
    EXPECT_LE(screen.ScrolledOff(), 1u);
}

// orvikflash station on a terminal, in-process on the simulated bus.
class StationTerminalTest : public FlowTest {
protected:
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "station");
        args.push_back(Package().string());
        return RunOrvikFlash(args, out_, err_, context_);
    }

    fs::path Package() const { return folder_ / "firmware.bin"; }

    std::ostringstream out_;
    std::ostringstream err_;
    std::atomic<bool> interrupted_{false};
    ToolContext context_ = [this] {
        ToolContext context;
        context.interrupted = &interrupted_;
        context.outIsTerminal = true;
        context.errIsTerminal = true;
        context.columns = 100;
        return context;
    }();
};

// While every cooler is sending, the summary counts them in progress.
TEST_F(StationTerminalTest, TheSummaryCountsTheCoolersInProgress) {
    WritePackage(kChunk * 60, Package().filename().string());
    std::mutex lock;
    std::condition_variable changed;
    int inFlight = 0;
    for (int number = 1; number <= 3; ++number) {
        const auto cooler = AddCooler(1, 5);
        // Each upload waits in its middle until all three are there.
        bus.Device(number - 1).SetModel(std::make_shared<ReportHook>(cooler, 22, [&] {
            std::unique_lock held(lock);
            ++inFlight;
            changed.notify_all();
            changed.wait_for(held, std::chrono::seconds(20), [&] { return inFlight == 3; });
        }));
    }
    EXPECT_EQ(Run({"--once"}), kExitDone) << err_.str();
    EXPECT_NE(out_.str().find("in progress 3"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("done 3, skipped 0, failed 0, in progress 0"), std::string::npos);
}

struct JsonTerminalCase {
    const char* name;
    bool outIsTerminal;
    // Whether standard error draws the board, or plain lines.
    bool board;
};

class StationJsonTerminalTest : public StationTerminalTest,
                                public ::testing::WithParamInterface<JsonTerminalCase> {};

// Standard output's JSON Lines are never drawn over: the board goes to standard error only when
// standard output is not the terminal too.
TEST_P(StationJsonTerminalTest, TheBoardNeverDrawsOverTheJsonLines) {
    const JsonTerminalCase& c = GetParam();
    context_.outIsTerminal = c.outIsTerminal;
    WritePackage(kChunk * 60, Package().filename().string());
    AddCooler(1, 5);
    AddCooler(1, 5);
    EXPECT_EQ(Run({"--once", "--json"}), kExitDone) << err_.str();
    std::istringstream lines(out_.str());
    int objects = 0;
    for (std::string line; std::getline(lines, line); ++objects) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_EQ(objects, 3);
    if (c.board) {
        EXPECT_NE(err_.str().find("\x1b[K"), std::string::npos) << err_.str();
    } else {
        EXPECT_EQ(err_.str().find('\x1b'), std::string::npos) << err_.str();
        EXPECT_NE(err_.str().find("1-1: sent: "), std::string::npos) << err_.str();
        EXPECT_NE(err_.str().find("1-2: sent: "), std::string::npos) << err_.str();
    }
}

const JsonTerminalCase kJsonTerminalCases[] = {
    {"BothOnTheTerminal", true, false},
    {"OutputToAFile", false, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, StationJsonTerminalTest, ::testing::ValuesIn(kJsonTerminalCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

} // namespace
} // namespace flowtest
