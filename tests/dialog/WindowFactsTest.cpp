// What both windows take from the dialog logic instead of deciding themselves: how a text too
// wide for the banner shrinks, the title, and where the file dialog starts.
#include "DialogTestSupport.h"

#include <dialog/WindowFacts.h>

#include <fstream>
#include <ostream>

namespace dialogtest {
namespace {

namespace fs = std::filesystem;

struct FitCase {
    const char* name;
    int fullSize;
    int bannerWidth;
    int widthPerSize; // the text's width is this times the size
    int expected;
};

// A 480-pixel banner keeps 8 pixels clear on either side of a shrunk text: 464 of room.
const FitCase kFitCases[] = {
    {"FitsAsItIs", 26, 480, 18, 26},
    {"FitsExactlyAsItIs", 26, 520, 20, 26},
    {"OneSizeSmallerWithinTheMargins", 26, 467, 18, 25},
    // 25 × 19 = 475 fits the banner but not the room between its margins.
    {"NotIntoTheMargins", 26, 480, 19, 24},
    {"ManySizesSmaller", 26, 480, 40, 11},
    {"NothingFitsTakesTheSmallestSizeTried", 26, 480, 1000, 2},
    {"ASizeAtTheBottomKeepsIt", 2, 480, 1000, 2},
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.name;
}

TEST(BannerLookTest, AHighContrastSchemeGivesTheSchemesColoursAndNoBitmap) {
    const Dialog::Colour window{255, 255, 255};
    const Dialog::Colour text{0, 0, 128};
    EXPECT_EQ(Dialog::BannerLookFor(true, window, text), (Dialog::BannerLook{false, window, text}));
    // Without one, the scheme's colours count for nothing: the banner's own look.
    EXPECT_EQ(Dialog::BannerLookFor(false, window, text),
              (Dialog::BannerLook{true, Dialog::kBannerBandColour, Dialog::kBannerTextColour}));
}

class FitBannerTextTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitBannerTextTest, TakesTheLargestSizeThatFits) {
    const FitCase& c = GetParam();
    std::vector<int> measured;
    const int size = Dialog::FitBannerTextSize(c.fullSize, c.bannerWidth, [&](int at) {
        measured.push_back(at);
        return at * c.widthPerSize;
    });
    EXPECT_EQ(size, c.expected);
    // From the full size down, one size at a time, and no further than the answer.
    ASSERT_FALSE(measured.empty());
    EXPECT_EQ(measured.front(), c.fullSize);
    for (std::size_t i = 1; i < measured.size(); ++i) {
        EXPECT_EQ(measured[i], measured[i - 1] - 1);
    }
    EXPECT_EQ(measured.back(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Widths, FitBannerTextTest, ::testing::ValuesIn(kFitCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(WindowFactsTest, TheTitleNamesAChosenPackageOnly) {
    const fs::path package = fs::path(u8"/home/user/Downloads") / u8"fw \u00e9t\u00e9 1.6.pkg";
    EXPECT_EQ(Dialog::TitleFor(false, package), "Orvik Flasher");
    EXPECT_EQ(Dialog::TitleFor(true, package), "Orvik Flasher - fw \xc3\xa9t\xc3\xa9 1.6.pkg");
}

TEST(WindowFactsTest, TheBannersCellIsTwentyPointsTall) {
    EXPECT_EQ(Dialog::BannerCellHeight(96), 26);
    EXPECT_EQ(Dialog::BannerCellHeight(144), 40);
    EXPECT_EQ(Dialog::BannerCellHeight(192), 53);
}

TEST_F(LogicTest, TheFileDialogStartsWhereAPackageWasLastChosenInIt) {
    AddCooler(1, 5);
    Show();
    const fs::path downloads = folder_ / "Downloads";
    const fs::path picked = folder_ / "picked";
    const fs::path dropped = folder_ / "dropped";
    fs::create_directories(picked);
    fs::create_directories(dropped);

    // Nothing chosen yet, and a cancelled dialog remembers nothing.
    logic_->OnChoosePackageItem();
    EXPECT_TRUE(savedFolder_.empty());

    answer_ = picked / "fw.pkg";
    std::ofstream(*answer_) << "x";
    logic_->OnChoosePackageItem();
    EXPECT_EQ(Current().package, *answer_);
    EXPECT_EQ(Current().title, "Orvik Flasher - fw.pkg");
    EXPECT_EQ(savedFolder_, picked);

    // A dropped file says nothing of where the user keeps packages.
    logic_->OnPackageChosen(dropped / "other.pkg");
    EXPECT_EQ(savedFolder_, picked);
    answer_.reset();
    logic_->OnChoosePackageItem();

    // A folder that is gone is no place to start.
    fs::remove_all(picked);
    logic_->OnChoosePackageItem();

    EXPECT_EQ(askedIn_, (std::vector<fs::path>{downloads, downloads, picked, downloads}));
}

} // namespace
} // namespace dialogtest
