// What the package tests do to files in each platform's own way: PlatformFilesLinux.cpp and
// PlatformFilesWindows.cpp.
#pragma once

#include <filesystem>
#include <vector>

namespace CoolerTest {

// Holds a file as another program would that keeps us out of it: an exclusive flock on Linux,
// an open that shares nothing on Windows.
class ForeignHold {
public:
    explicit ForeignHold(const std::filesystem::path& path);
    ~ForeignHold();
    ForeignHold(const ForeignHold&) = delete;
    ForeignHold& operator=(const ForeignHold&) = delete;

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Whether another program is kept out of the file right now: on Linux its exclusive flock is
// refused, on Windows even an open that shares everything.
bool OthersAreKeptOut(const std::filesystem::path& path);

struct UnopenablePackage {
    std::filesystem::path path;
    int error; // the platform's code for it
};

// Every kind of package the upload cannot open, made in `dir`, with the code each fails with;
// `held` is a file another program holds.
std::vector<UnopenablePackage> UnopenablePackages(const std::filesystem::path& dir,
                                                  const std::filesystem::path& held);

} // namespace CoolerTest
