#include "RefusedLocks.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_refusal{0};

} // namespace

// The program's definition comes before the C library's for every call the program links
// statically, the package file's among them.
extern "C" int flock(int fd, int operation) {
    if (const int error = g_refusal.load(); error != 0) {
        errno = error;
        return -1;
    }
    using Flock = int (*)(int, int);
    static const auto next = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    return next(fd, operation);
}

namespace CoolerTest {

RefusedLocks::RefusedLocks(int error) {
    g_refusal = error;
}

RefusedLocks::~RefusedLocks() {
    g_refusal = 0;
}

} // namespace CoolerTest
