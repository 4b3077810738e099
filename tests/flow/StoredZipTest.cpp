// The Windows build's zip writer, read back on Linux by libzip with its consistency checks: the
// names, the bytes and their checksums, for files empty, binary and beyond ASCII.
#include "FlowTestSupport.h"

#include <flow/Diagnostics.h>

#include <zip.h>

namespace flowtest {
namespace {

class StoredZipTest : public FlowTest {};

TEST_F(StoredZipTest, LibzipReadsBackEveryFileWhole) {
    std::string binary;
    for (int byte = 0; byte < 256 * 4; ++byte) {
        binary.push_back(static_cast<char>(byte & 0xFF));
    }
    const std::vector<Flow::BundleFile> files{{"README.txt", "what it holds\n"},
                                              {"empty.txt", ""},
                                              {"logs/gr\xC3\xBC\xC3\x9F.log", binary}};
    const fs::path path = folder_ / "bundle.zip";
    std::string why;
    ASSERT_EQ(Flow::WriteStoredZip(path, files, why), 0) << why;

    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << "zip error " << error;
    ASSERT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(files.size()));
    for (std::size_t index = 0; index < files.size(); ++index) {
        EXPECT_EQ(std::string(zip_get_name(archive, index, 0)), files[index].name);
        std::string text(files[index].text.size() + 1, '\0');
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        ASSERT_NE(file, nullptr);
        // Reading to the end checks the CRC.
        const zip_int64_t read = zip_fread(file, text.data(), text.size());
        EXPECT_EQ(read, static_cast<zip_int64_t>(files[index].text.size())) << files[index].name;
        text.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
        EXPECT_EQ(text, files[index].text);
        zip_fclose(file);
    }
    zip_close(archive);
}

TEST_F(StoredZipTest, AFileThereAlreadyIsLeftAsItWas) {
    const fs::path path = folder_ / "bundle.zip";
    std::ofstream(path) << "keep";
    std::string why;
    EXPECT_NE(Flow::WriteStoredZip(path, {{"a.txt", "a"}}, why), 0);
    EXPECT_EQ(why, "the file exists already");
    EXPECT_EQ(fs::file_size(path), 4u);
}

} // namespace
} // namespace flowtest
