/*
 * Takes and tests exclusive flocks through descriptors of its own, and makes the files whose
 * opening must fail, each paired with its errno.
 */
#include "PlatformFiles.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CoolerTest {

ForeignHold::ForeignHold(const std::filesystem::path& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
}

ForeignHold::~ForeignHold() {
    close(fd_);
}

bool OthersAreKeptOut(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A flock belongs to the open file description, so this fresh open conflicts even with a lock
    // held by the same process. Other errors do not count as kept out.
    const bool keptOut = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return keptOut;
}

std::vector<UnopenablePackage> UnopenablePackages(const std::filesystem::path& dir,
                                                  const std::filesystem::path& held) {
    std::filesystem::create_directory(dir / "ITEPKG03.PKG");
    // A FIFO must be refused at once rather than block the open.
    EXPECT_EQ(mkfifo((dir / "FIFO.PKG").c_str(), 0600), 0);
    return {{dir / "MISSING.PKG", ENOENT},
            {dir / "ITEPKG03.PKG", EISDIR},
            {dir / "FIFO.PKG", EINVAL},
            {held, EWOULDBLOCK}};
}

} // namespace CoolerTest
