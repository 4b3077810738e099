// OrvikFlasher.exe's command line: split as Windows splits it, and read as the Linux program
// reads its own.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using WinApp::ParseCommandLine;
using WinApp::ProgramOptions;

// One row: the arguments handed to ParseCommandLine and the result expected from them. Each member
// has a default, so a row names just what differs from an empty command line, and an empty error
// means the parse has to succeed.
struct ParseCase {
    const char* name = "";
    std::vector<std::wstring> arguments{};
    std::optional<std::wstring> package{};
    std::optional<std::wstring> record{};
    bool recordFull = false;
    bool help = false;
    bool version = false;
    std::wstring error{};
};

// The rows fix the rules that are easy to break. The argument after --record is taken whatever it
// looks like, so {--record, --help} gives record "--help" and leaves help false. After "--" the
// same word is a package, and of two packages the first is kept.
const ParseCase kParseCases[] = {
    {.name = "Nothing"},
    {.name = "Package", .arguments = {L"C:\\fw\\x.pkg"}, .package = L"C:\\fw\\x.pkg"},
    {.name = "PathFromTheRoot", .arguments = {L"/fw/x.pkg"}, .package = L"/fw/x.pkg"},
    {.name = "RecordBeforeThePackage",
     .arguments = {L"--record", L"c.jsonl", L"x.pkg"},
     .package = L"x.pkg",
     .record = L"c.jsonl"},
    {.name = "RecordAfterThePackage",
     .arguments = {L"x.pkg", L"--record", L"c.jsonl"},
     .package = L"x.pkg",
     .record = L"c.jsonl"},
    {.name = "RecordWithEquals", .arguments = {L"--record=c.jsonl"}, .record = L"c.jsonl"},
    {.name = "RecordTakesWhatFollowsEvenADash",
     .arguments = {L"--record", L"--help"},
     .record = L"--help"},
    {.name = "RecordFull",
     .arguments = {L"--record", L"c.jsonl", L"--record-full"},
     .record = L"c.jsonl",
     .recordFull = true},
    {.name = "HelpLong", .arguments = {L"--help"}, .help = true},
    {.name = "HelpShort", .arguments = {L"-h"}, .help = true},
    {.name = "HelpQuestionMark", .arguments = {L"-?"}, .help = true},
    {.name = "VersionLong", .arguments = {L"--version"}, .version = true},
    {.name = "VersionShort", .arguments = {L"-v"}, .version = true},
    {.name = "DashDashEndsTheOptions", .arguments = {L"--", L"--record"}, .package = L"--record"},
    {.name = "ALoneDashIsAFile", .arguments = {L"-"}, .package = L"-"},
    {.name = "TheFirstPackageCounts", .arguments = {L"a.pkg", L"b.pkg"}, .package = L"a.pkg"},
    {.name = "NonAsciiPackage",
     .arguments = {L"C:\\Pakete\\K\u00fchler-\u65b0.pkg"},
     .package = L"C:\\Pakete\\K\u00fchler-\u65b0.pkg"},
    {.name = "RecordWithoutAFile",
     .arguments = {L"x.pkg", L"--record"},
     .error = L"Missing value after '--record'."},
    {.name = "UnknownLong", .arguments = {L"--verbose"}, .error = L"Unknown option 'verbose'."},
    {.name = "LongNameWithOneDash",
     .arguments = {L"-record", L"c.jsonl"},
     .error = L"Unknown option 'record'."},
    {.name = "FlagWithAValue",
     .arguments = {L"--record-full=yes"},
     .error = L"Unexpected value after '--record-full'."},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase; without it a failing row would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, TakesTheLinuxProgramsOptions) {
    const ParseCase& c = GetParam();
    const ProgramOptions options = ParseCommandLine(c.arguments);
    EXPECT_EQ(options.error, c.error);
    // With an error the other fields are not compared: RecordWithoutAFile passes x.pkg before the
    // bad option, yet its row expects no particular package.
    if (!c.error.empty())
        return;
    // Compares the exact spelling, which path's own == would not: it goes element by element and
    // takes a//b for a/b. The first branch names its optional type because a wstring and nullopt
    // have no common type.
    const auto text = [](const std::optional<std::filesystem::path>& path) {
        return path ? std::optional<std::wstring>(path->wstring()) : std::nullopt;
    };
    EXPECT_EQ(text(options.package), c.package);
    EXPECT_EQ(text(options.record), c.record);
    EXPECT_EQ(options.recordFull, c.recordFull);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Options, ParseCommandLineTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SplitCommandLineTest, DropsTheProgramAndKeepsQuotedSpacesAndUtf16Whole) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> arguments;
    };
    // In the third row the quoted program path is one argument despite its space and is dropped,
    // which leaves three; the recording's path loses its quotes but keeps its space.
    const Case cases[] = {
        {L"", {}},
        {L"OrvikFlasher.exe", {}},
        {L"\"C:\\Program Files\\OrvikFlasher\\OrvikFlasher.exe\" --record \"C:\\My "
         L"Files\\c.jsonl\" x.pkg",
         {L"--record", L"C:\\My Files\\c.jsonl", L"x.pkg"}},
        {L"OrvikFlasher.exe \"K\u00fchler \u65b0.pkg\"", {L"K\u00fchler \u65b0.pkg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinApp::SplitCommandLine(c.line), c.arguments) << testing::PrintToString(c.line);
}

// A recording that would be the package is refused, however either is spelt: a name that
// differs only in case is the same file on Windows, and so is the package beside the program.
TEST(FilesRefusalTest, NamesTheRecordingAndThePackageWhenTheyAreOneFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / L"orvik-files-refusal";
    // Clears what a run that ended early may have left behind.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path package = folder / L"K\u00fchler.pkg";
    // The temporary stream closes at the end of this statement, so the file exists under this one
    // spelling before any row is checked.
    std::ofstream(package) << "package";
    const std::filesystem::path upperCase = folder / L"K\u00fcHLER.PKG";
    // Never created either, so a recording that does not exist yet has to be accepted.
    const std::filesystem::path other = folder / L"cooler.jsonl";
    // Builds the expected message, with each path spelt as it was given: the recording first, then
    // the package.
    const auto refused = [](const std::filesystem::path& recording,
                            const std::filesystem::path& named) {
        return L"The recording " + recording.wstring() + L" is the same file as the package " +
               named.wstring() + L".";
    };
    struct Case {
        const char* name;
        std::vector<std::wstring> arguments;
        std::wstring refusal;
    };
    // OtherCase gives the package in capitals and the recording in mixed case, and the message has
    // to keep both. PackageBesideTheProgram names no package, so the one passed as the second
    // argument below is compared and named instead. An empty refusal means the pair is accepted.
    const Case cases[] = {
        {"SameName",
         {L"--record", package.wstring(), package.wstring()},
         refused(package, package)},
        {"OtherCase",
         {upperCase.wstring(), L"--record=" + package.wstring()},
         refused(package, upperCase)},
        {"PackageBesideTheProgram",
         {L"--record", upperCase.wstring()},
         refused(upperCase, package)},
        {"RecordingOfItsOwn", {L"--record", other.wstring(), package.wstring()}, L""},
        {"NoRecording", {package.wstring()}, L""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run and the folder be removed after a
    // failure.
    for (const Case& c : cases)
        EXPECT_EQ(WinApp::FilesRefusal(ParseCommandLine(c.arguments), package), c.refusal)
            << c.name;
    std::filesystem::remove_all(folder);
}

// The list is written by hand, so a new option has to be added here before its help text is
// checked.
TEST(HelpTextTest, NamesEveryOptionTheParserTakes) {
    const std::wstring help = WinApp::HelpText();
    for (const wchar_t* option : {L"--help", L"-h", L"-?", L"--version", L"-v", L"--record <FILE>",
                                  L"--record-full", L"PACKAGE"})
        EXPECT_NE(help.find(option), std::wstring::npos) << testing::PrintToString(option);
}

} // namespace
