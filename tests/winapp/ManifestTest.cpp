// The manifest OrvikFlasher.exe carries (the test program links the same resources): what Wine
// does not act on, read from the resource itself. Wine hands every window its DPI and applies no
// compatibility layer whatever the manifest says.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ManifestText() {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr)
        return {};
    return std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found));
}

TEST(ManifestTest, DeclaresPerMonitorAwarenessAndWindows7To11) {
    const std::string manifest = ManifestText();
    ASSERT_FALSE(manifest.empty());
    struct Entry {
        const char* what;
        const char* text;
    };
    for (const Entry& entry : {
             Entry{"per-monitor v2, per-monitor before it", ">PerMonitorV2, PerMonitor<"},
             Entry{"dpiAware for the systems before both", ">true/pm</dpiAware>"},
             Entry{"Windows 7", "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"},
             Entry{"Windows 8", "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"},
             Entry{"Windows 8.1", "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"},
             Entry{"Windows 10 and 11",
                   "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"},
             Entry{"common controls 6", "name=\"Microsoft.Windows.Common-Controls\" "
                                        "version=\"6.0.0.0\""},
         })
        EXPECT_NE(manifest.find(entry.text), std::string::npos) << entry.what;
}

} // namespace
