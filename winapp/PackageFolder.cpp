/*
 * Keeps one folder path as a string value in the current user's registry hive and asks the shell
 * for the Downloads folder. Each read failure comes back as an empty path, so a caller has just
 * emptiness to test.
 */
#include "PackageFolder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace WinApp {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\OrvikFlasher\\OrvikFlasher\\package";
constexpr wchar_t kLastFolderValue[] = L"lastFolder";
// A folder path longer than Windows' long-path limit is no setting of ours.
constexpr DWORD kLongestFolderBytes = 32768 * sizeof(wchar_t);

} // namespace

std::filesystem::path LastPackageFolder() {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kLastFolderValue, RRF_RT_REG_SZ, nullptr,
                     nullptr, &bytes) != ERROR_SUCCESS ||
        bytes > kLongestFolderBytes)
        return {};
    // The size counts the terminator: C:\Fw has 5 characters and takes 12 bytes, so the buffer
    // gets 12 / 2 + 1 = 7 characters.
    std::wstring folder(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kLastFolderValue, RRF_RT_REG_SZ, nullptr,
                     folder.data(), &bytes) != ERROR_SUCCESS)
        return {};
    // Cuts the spare nulls, which would otherwise stay in the path.
    folder.resize(wcsnlen(folder.c_str(), folder.size()));
    return folder;
}

void RememberPackageFolder(const std::filesystem::path& folder) {
    const std::wstring& text = folder.native();
    RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, kLastFolderValue, REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::filesystem::path DownloadsFolder() {
    PWSTR folder = nullptr;
    std::filesystem::path downloads;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder)))
        downloads = folder;
    // Freed after the copy, and on failure too; null is accepted.
    CoTaskMemFree(folder);
    return downloads;
}

} // namespace WinApp
