// Makes flock(2) fail in the test program as on a file system that cannot lock (NFS without its
// lock daemon), without one: the test program's own flock stands in for the C library's and
// forwards to it unless a refusal is set. Linux only.
#pragma once

namespace CoolerTest {

// While it lives, every flock fails with `error`.
class RefusedLocks {
public:
    explicit RefusedLocks(int error);
    ~RefusedLocks();
    RefusedLocks(const RefusedLocks&) = delete;
    RefusedLocks& operator=(const RefusedLocks&) = delete;
};

} // namespace CoolerTest
