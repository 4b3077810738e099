// The installed udev rule, AppStream data, man pages, desktop entry and icons, read back from an
// install tree. The rule, the AppStream data, the man pages and the program's vendor ID and product
// table are all generated from protocol/ProductIds.txt; they are held against that file, read here
// on its own, so a cooler added to it cannot be left without access, without its AppStream hardware
// match or unnamed.
// Usage: installed_files_tests STAGE-DIR DATADIR UDEV-RULES-DIR MANDIR PRODUCT-IDS-FILE
// (DATADIR, UDEV-RULES-DIR and MANDIR absolute, as installed)
#include <cooler/Cooler.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path g_dataDir;
std::filesystem::path g_rulesDir;
std::filesystem::path g_manDir;
std::filesystem::path g_productIdsFile;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

std::set<std::string> TableProducts() {
    std::set<std::string> products;
    for (unsigned id : Cooler::ProductIds) {
        products.insert(Hex4(id));
    }
    return products;
}

// What protocol/ProductIds.txt holds, upper case: its `vendor` lines' IDs and its `product`
// lines' IDs in the file's order. A line that is neither, nor empty, nor a # comment, lands in
// `other`.
struct IdsFile {
    std::vector<std::string> vendors;
    std::vector<std::string> products;
    std::vector<std::string> other;
};

IdsFile ReadIdsFile() {
    IdsFile ids;
    std::istringstream lines(ReadFile(g_productIdsFile));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword.starts_with('#')) {
            continue;
        }
        std::string id;
        std::string rest;
        words >> id >> rest;
        for (char& c : id) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (keyword == "vendor" && rest.empty()) {
            ids.vendors.push_back(id);
        } else if (keyword == "product" && rest.empty()) {
            ids.products.push_back(id);
        } else {
            ids.other.push_back(line);
        }
    }
    return ids;
}

std::vector<std::string> FileProducts() {
    return ReadIdsFile().products;
}

// The file's one vendor ID; ProductIdsFile fails when it has none or several.
std::string FileVendor() {
    const std::vector<std::string> vendors = ReadIdsFile().vendors;
    return vendors.size() == 1 ? vendors.front()
                               : "(" + std::to_string(vendors.size()) + " vendor lines)";
}

// The build reads the file into the vendor ID and the table the program opens coolers by.
TEST(ProductIdsFile, IsTheVendorIdAndTheProductTableInItsOrder) {
    const IdsFile ids = ReadIdsFile();
    EXPECT_EQ(ids.other, std::vector<std::string>{}) << g_productIdsFile;
    ASSERT_EQ(ids.vendors.size(), 1u) << g_productIdsFile;
    EXPECT_EQ(Hex4(Cooler::VendorId), ids.vendors.front());
    std::vector<std::string> table;
    for (unsigned id : Cooler::ProductIds) {
        table.push_back(Hex4(id));
    }
    ASSERT_FALSE(ids.products.empty()) << g_productIdsFile;
    EXPECT_EQ(table, ids.products);
}

// Every value of `pattern`'s first group in `text`.
std::vector<std::string> AllMatches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// A udev rule line as its keys with operator, e.g. "MODE=" -> "0660", "SUBSYSTEM==" -> "hidraw".
using RuleLine = std::map<std::string, std::string>;

std::vector<RuleLine> ReadRules(const std::filesystem::path& path) {
    static const std::regex pair(R"re(([A-Z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)")re");
    std::vector<RuleLine> rules;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        RuleLine rule;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), pair);
             it != std::sregex_iterator(); ++it) {
            rule[(*it)[1].str() + (*it)[2].str()] = (*it)[3];
        }
        rules.push_back(rule);
    }
    return rules;
}

TEST(UdevRule, GrantsEveryCoolerOfTheProductTableAndNoOtherDevice) {
    const std::filesystem::path path = g_rulesDir / "70-orvik-cooler.rules";
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    const std::regex parent("0003:" + FileVendor() + ":([0-9A-F]{4})\\.\\*");

    std::set<std::string> products;
    for (const RuleLine& rule : ReadRules(path)) {
        const auto kernels = rule.find("KERNELS==");
        std::smatch match;
        ASSERT_TRUE(kernels != rule.end() && std::regex_match(kernels->second, match, parent))
            << "a rule line that does not name one cooler's HID device";
        const std::string product = match[1];
        EXPECT_TRUE(products.insert(product).second) << product << " has two rule lines";
        const RuleLine wanted{{"SUBSYSTEM==", "hidraw"},
                              {"KERNELS==", kernels->second},
                              {"TAG+=", "uaccess"},
                              {"GROUP=", "plugdev"},
                              {"MODE=", "0660"}};
        EXPECT_EQ(rule, wanted) << "the rule line of product " << product;
    }
    EXPECT_EQ(products, TableProducts());
}

TEST(AppStream, ProvidesAUsbModaliasForEveryCoolerOfTheProductTable) {
    const std::string metainfo =
        ReadFile(g_dataDir / "metainfo" / "io.github.orvikflasher.OrvikFlasher.metainfo.xml");
    ASSERT_FALSE(metainfo.empty());
    std::set<std::string> products;
    const std::regex modalias("<modalias>([^<]*)</modalias>");
    const std::regex usb("usb:v" + FileVendor() + "p([0-9A-F]{4})d\\*");
    for (const std::string& text : AllMatches(metainfo, modalias)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, usb)) << "modalias " << text;
        products.insert(match.empty() ? text : match[1].str());
    }
    EXPECT_EQ(products, TableProducts());
}

std::string OnlyMatch(const std::string& text, const std::regex& pattern) {
    const std::vector<std::string> found = AllMatches(text, pattern);
    return found.size() == 1 ? found.front() : "(" + std::to_string(found.size()) + " found)";
}

// A gzip-compressed file's text, through gzip itself.
std::string ReadGzipFile(const std::filesystem::path& path) {
    std::string text;
    FILE* pipe = popen(("gzip -dc '" + path.string() + "'").c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    pclose(pipe);
    return text;
}

// "products 0x7A4D, 0x7A52 and 0x7A53", or "product 0x7A4D" for one.
std::string EnglishProductList(const std::vector<std::string>& products) {
    std::string text = products.size() == 1 ? "product " : "products ";
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (i > 0) {
            text += i + 1 == products.size() ? " and " : ", ";
        }
        text += "0x" + products[i];
    }
    return text;
}

TEST(ManPages, NameEveryCoolerOfTheProductIdsFile) {
    const std::string wanted = EnglishProductList(FileProducts());
    const std::regex naming("\\(vendor 0x" + FileVendor() + ", (products? [^)]*)\\)");
    for (const char* page : {"OrvikFlasher.1.gz", "orvikflash.1.gz"}) {
        const std::filesystem::path path = g_manDir / "man1" / page;
        const std::string text = ReadGzipFile(path);
        ASSERT_FALSE(text.empty()) << path;
        EXPECT_EQ(OnlyMatch(text, naming), wanted) << path;
    }
}

// Width and height from a PNG's header chunk; {0, 0} when the file is no PNG.
std::array<unsigned, 2> PngSize(const std::filesystem::path& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    const auto word = [&](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return {word(16), word(20)};
}

TEST(DesktopIntegration, EntryAppStreamDataAndIconsShareOneIdAndLaunchTheProgram) {
    const std::string id = "io.github.orvikflasher.OrvikFlasher";
    const std::string metainfo = ReadFile(g_dataDir / "metainfo" / (id + ".metainfo.xml"));
    const std::string entry = ReadFile(g_dataDir / "applications" / (id + ".desktop"));
    ASSERT_FALSE(metainfo.empty());
    ASSERT_FALSE(entry.empty());

    EXPECT_EQ(OnlyMatch(metainfo, std::regex("<id>([^<]*)</id>")), id);
    EXPECT_EQ(OnlyMatch(metainfo, std::regex("<launchable type=\"desktop-id\">([^<]*)<")),
              id + ".desktop");
    EXPECT_EQ(OnlyMatch(metainfo, std::regex("<binary>([^<]*)</binary>")), "OrvikFlasher");
    EXPECT_EQ(OnlyMatch(entry, std::regex("\nIcon=([^\n]*)")), id);
    EXPECT_EQ(OnlyMatch(entry, std::regex("\nExec=([^\n]*)")), "OrvikFlasher %f");

    for (unsigned size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const auto path = g_dataDir / "icons" / "hicolor" / folder / "apps" / (id + ".png");
        EXPECT_EQ(PngSize(path), (std::array<unsigned, 2>{size, size})) << path;
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s STAGE-DIR DATADIR UDEV-RULES-DIR MANDIR PRODUCT-IDS-FILE\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path stage = argv[1];
    g_dataDir = stage / std::filesystem::path(argv[2]).relative_path();
    g_rulesDir = stage / std::filesystem::path(argv[3]).relative_path();
    g_manDir = stage / std::filesystem::path(argv[4]).relative_path();
    g_productIdsFile = argv[5];
    return RUN_ALL_TESTS();
}
