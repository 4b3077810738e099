// The recording reader against what a stranger's file may hold: limits that end the replay's
// waits and bound its memory, and the data frames of a --record-full upload kept as their run.
#include <cooler/Cooler.h>
#include <hash/Sha256.h>
#include <sim/RecordedCooler.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string Header =
    R"({"recording":"orvik-cooler-traffic","version":1,"program":"orvikflash 1.0.3.1",)"
    R"("platform":"linux","dataFrames":"full"})"
    "\n";
const std::string Device =
    R"({"t":0.1,"op":"device","vendor":"0x1044","product":"0x7A4D","usagePage":"0x0000",)"
    R"("inputLength":256,"outputLength":256,"featureLength":0})"
    "\n";

std::string Line(double t, const std::string& op, const std::string& fields) {
    std::ostringstream line;
    line << std::fixed << std::setprecision(3) << R"({"t":)" << t << R"(,"op":")" << op << '"'
         << fields << "}\n";
    return line.str();
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return Hash::ToHex(bytes);
}

std::string Write(double t, const std::vector<std::uint8_t>& report) {
    return Line(t, "write", R"(,"report":")" + Hex(report) + '"');
}

std::string Repeat(std::size_t count, const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += line;
    }
    return text;
}

// A data frame of the cooler's protocol carrying `count` bytes of `value`.
std::vector<std::uint8_t> Frame(std::uint8_t value, std::uint8_t count) {
    std::vector<std::uint8_t> frame(256, 0x00);
    frame[0] = 0x99;
    frame[1] = 0xF2;
    frame[2] = count;
    std::fill_n(frame.begin() + 3, count, value);
    return frame;
}

// A recording's data frames carry at most the package the upload would send.
static_assert(OrvikSim::MaxDataBytes == Cooler::LargestPackage);

// Each limit refuses the whole recording, naming the line beyond it.
TEST(RecordingReader, ARecordingBeyondALimitIsRefusedNamingTheLine) {
    const std::string query = R"(,"report":"99d6")";
    const std::string reply = R"(,"wait":1000,"report":"99d60105")";
    const struct {
        const char* name;
        std::string after; // the lines after the header and device, from line 3
        const char* problem;
    } cases[] = {
        {"a reply a day late", Line(1, "write", query) + Line(86'400'001, "read", reply),
         "line 4: a report read 86400000 ms after the write it answers"},
        {"an hour's pause", Line(1, "pause", R"(,"ms":3600000)"),
         R"(line 3: its "ms" is 3600000, outside 0 to 60000)"},
        {"an hour's read", Line(1, "read", R"(,"wait":3600000,"timeout":true)"),
         R"(line 3: its "wait" is 3600000, outside -1 to 60000)"},
        {"a time beyond any run", Line(1e300, "write", query), R"(line 3: its "t" is)"},
        {"an error beyond an int", Line(1, "write", query + R"(,"error":1e20)"),
         R"(line 3: its "error" is)"},
        {"no data frames",
         Line(1, "data", R"(,"frames":0,"bytes":0,"sha256":"","first":"99f2","last":"99f2")"),
         R"(line 3: its "frames" is 0, outside 1 to 2147483648)"},
        {"more bytes than a package",
         Line(1, "data", R"(,"frames":1,"bytes":1e12,"sha256":"","first":"99f2","last":"99f2")"),
         R"(line 3: its "bytes" is)"},
        {"the 2 GiB no package has",
         Line(1, "data",
              R"(,"frames":1,"bytes":2147483648,"sha256":"","first":"99f2","last":"99f2")"),
         R"(line 3: its "bytes" is 2147483648, outside 0 to 2147483647)"},
        {"a line too long", Line(1, "write", R"(,"report":")" + std::string(70'000, '0') + '"'),
         "line 3: longer than 65536 bytes"},
        {"too many writes", Repeat(OrvikSim::MaxSteps + 1, Line(1, "write", query)),
         "line 16387: more than 16384 writes"},
        {"too many reports read",
         Line(1, "write", query) + Repeat(OrvikSim::MaxReplies + 1, Line(1, "read", reply)),
         "line 16388: more than 16384 reports read"},
    };
    for (const auto& c : cases) {
        const OrvikSim::Recording recording = OrvikSim::ParseRecording(Header + Device + c.after);
        EXPECT_TRUE(recording.steps.empty()) << c.name;
        EXPECT_TRUE(recording.waiting.empty()) << c.name;
        EXPECT_NE(recording.problem.find(c.problem), std::string::npos)
            << c.name << ": " << recording.problem;
    }
    const OrvikSim::Recording spoofed = OrvikSim::ParseRecording(
        Header + R"({"t":0.1,"op":"device","vendor":"0x1044","product":"0x17A4D"})" + "\n");
    EXPECT_EQ(spoofed.problem, R"(line 2: its "product" is no 16-bit hex number)");
}

// A whole line that is no JSON object is no recording's: refused whole, saying what the line
// is. Only a last line the file's end cuts off, as a crash while writing it would, is a
// recording that ends before it.
TEST(RecordingReader, ALineThatIsNoJsonObjectIsRefusedSayingWhatItIs) {
    const std::string query = Line(1, "write", R"(,"report":"99d6")");
    const struct {
        const char* name;
        std::string after; // the lines after the header and device, from line 3
        const char* problem;
    } cases[] = {
        {"an empty line", query + "\n" + query, "line 4: an empty line"},
        {"a NaN", query + R"({"t":NaN,"op":"write","report":"99d6"})" + "\n" + query,
         "line 4: not JSON, from its byte 6 on"},
        {"an array", query + "[1,2]\n" + query, "line 4: a JSON value that is no object"},
    };
    for (const auto& c : cases) {
        const OrvikSim::Recording recording = OrvikSim::ParseRecording(Header + Device + c.after);
        EXPECT_TRUE(recording.steps.empty()) << c.name;
        EXPECT_EQ(recording.problem, c.problem) << c.name;
    }
    const OrvikSim::Recording cutOff =
        OrvikSim::ParseRecording(Header + Device + query + R"({"t":2.0,"op":"wri)");
    EXPECT_EQ(cutOff.steps.size(), 1u);
    EXPECT_EQ(cutOff.problem, "line 4 does not parse: the recording ends before it");
}

// A header's version is compared as the number it is; found by fuzz_recording, where a version
// beyond an int's range was converted to one.
TEST(RecordingReader, AVersionBeyondAnIntIsNotOne) {
    for (const char* version : {"1e85", "-1e85", "4294967297", "\"1\""}) {
        const std::string header =
            R"({"recording":"orvik-cooler-traffic","version":)" + std::string(version) + "}\n";
        const OrvikSim::Recording recording = OrvikSim::ParseRecording(header + Device);
        EXPECT_EQ(recording.problem, "the recording's version is not 1") << version;
    }
}

// Within the limits, the same recording is taken: the cases above fail by their excess alone.
TEST(RecordingReader, ARecordingAtTheLimitsIsTaken) {
    const std::string text =
        Header + Device + Line(1, "write", R"(,"report":"99d6")") +
        Line(60'001, "read", R"(,"wait":60000,"report":"99d60105")") +
        Line(60'002, "pause", R"(,"ms":60000)") +
        Repeat(OrvikSim::MaxSteps - 1, Line(60'003, "write", R"(,"report":"99d6")"));
    const OrvikSim::Recording recording = OrvikSim::ParseRecording(text);
    EXPECT_EQ(recording.problem, "");
    ASSERT_EQ(recording.steps.size(), OrvikSim::MaxSteps);
    ASSERT_EQ(recording.steps[0].replies.size(), 1u);
    EXPECT_DOUBLE_EQ(recording.steps[0].replies[0].delayMs, 60'000);
}

// A --record-full upload has a line per data frame; the reader keeps them as one run, whose
// replay checks the first and last frame and the digest of all, so that a recording's memory
// does not grow with its package.
TEST(RecordingReader, AFullUploadIsKeptAsItsRunAndReplaysAsOne) {
    const std::vector<std::uint8_t> start = {0x99, 0xF1, 0x01};
    const std::vector<std::uint8_t> end = {0x99, 0xF1, 0x04};
    std::vector<std::vector<std::uint8_t>> frames;
    std::string text = Header + Device + Write(1, start) + Line(2, "pause", R"(,"ms":10)");
    Hash::Sha256 hash;
    std::uint64_t bytes = 0;
    for (int i = 0; i < 300; ++i) {
        frames.push_back(Frame(static_cast<std::uint8_t>(i), i == 299 ? 100 : 252));
        hash.Update(std::span(frames.back()).subspan(3, frames.back()[2]));
        bytes += frames.back()[2];
        text += Write(3 + i, frames.back()) + Line(3.5 + i, "pause", R"(,"ms":1)");
    }
    text += Write(400, end) + Line(400.5, "read", R"(,"wait":1000,"report":"99f10400")");
    const OrvikSim::Recording recording = OrvikSim::ParseRecording(text);
    ASSERT_EQ(recording.problem, "");
    ASSERT_EQ(recording.steps.size(), 3u);
    const OrvikSim::RecordedStep& run = recording.steps[1];
    EXPECT_TRUE(run.dataRun);
    EXPECT_EQ(run.line, 5);
    EXPECT_EQ(run.frames, 300u);
    EXPECT_EQ(run.bytes, bytes);
    EXPECT_EQ(run.sha256, Hash::ToHex(hash.Finish()));
    EXPECT_EQ(run.report, frames.front());
    EXPECT_EQ(run.last, frames.back());
    ASSERT_EQ(recording.steps[2].replies.size(), 1u);
    EXPECT_NEAR(recording.steps[2].replies[0].delayMs, 0.5, 1e-9);

    for (const std::size_t spoilt : {std::size_t{300}, std::size_t{150}}) {
        OrvikSim::RecordedCooler cooler(recording);
        cooler.Receive(start);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::vector<std::uint8_t> frame = frames[i];
            frame[10] ^= i == spoilt ? 0x01 : 0x00;
            cooler.Receive(frame);
        }
        const OrvikSim::RecordedAnswer answer = cooler.Receive(end);
        if (spoilt == 300) {
            EXPECT_EQ(cooler.FirstDifference(), "");
            EXPECT_EQ(cooler.Unplayed(), "");
            EXPECT_EQ(answer.replies.size(), 1u);
        } else {
            EXPECT_NE(cooler.FirstDifference().find("line 5 of the recording (the data frames"),
                      std::string::npos)
                << cooler.FirstDifference();
        }
    }
}

// The fixtures read from their files as from their text.
TEST(RecordingReader, AFileReadsAsItsText) {
    const std::string path = std::string(ORVIK_RECORDINGS_DIR) + "/vanishing-mid-upload.jsonl";
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const OrvikSim::Recording fromFile = OrvikSim::LoadRecording(path);
    const OrvikSim::Recording fromText = OrvikSim::ParseRecording(text.str());
    ASSERT_FALSE(fromFile.steps.empty()) << fromFile.problem;
    ASSERT_EQ(fromFile.steps.size(), fromText.steps.size());
    EXPECT_EQ(fromFile.lines, fromText.lines);
    EXPECT_TRUE(fromFile.steps.back().vanish || fromFile.steps[fromFile.steps.size() - 2].vanish);
}

} // namespace
