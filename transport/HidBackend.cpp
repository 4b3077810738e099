// The seam between the transport and its platform: which backend the transport objects use.
#include <quillon/QuillonPlatform.h>

#include <atomic>

namespace NymFirmware::Platform {

namespace {
// Null selects the native backend; tests install the simulated bus here.
std::atomic<HidBackend*> g_installedBackend{nullptr};
} // namespace

void SetHidBackend(HidBackend* backend) {
    g_installedBackend.store(backend, std::memory_order_release);
}

HidBackend& CurrentHidBackend() {
    HidBackend* backend = g_installedBackend.load(std::memory_order_acquire);
    return backend != nullptr ? *backend : NativeHidBackend();
}

} // namespace NymFirmware::Platform
