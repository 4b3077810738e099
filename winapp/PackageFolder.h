// The user's setting of the folder the file dialog starts in, kept per user under
// HKEY_CURRENT_USER\Software\OrvikFlasher\OrvikFlasher\package, and the user's Downloads folder.
// Where the dialog starts, and what is remembered, are the dialog logic's.
#pragma once

#include <filesystem>

namespace WinApp {

// Empty when nothing was remembered or the setting cannot be read.
std::filesystem::path LastPackageFolder();
// A setting that cannot be written is left as it was: the next dialog starts elsewhere.
void RememberPackageFolder(const std::filesystem::path& folder);
// Empty when the system has none for the user.
std::filesystem::path DownloadsFolder();

} // namespace WinApp
