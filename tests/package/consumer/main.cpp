// Uses both public headers of libQuillon and calls into the library.
#include <quillon/Quillon.h>
#include <quillon/QuillonPlatform.h>

#include <cstdio>

int main() {
    namespace Platform = NymFirmware::Platform;
    const bool native = &Platform::CurrentHidBackend() == &Platform::NativeHidBackend();
    NymFirmware::Quillon transport(false);
    // No device has vendor and product 0xFFFF: the enumeration runs through and finds nothing.
    const int count = transport.Initialize(0xFFFF, 0xFFFF, 0);
    std::printf("Quillon: %s backend, %d devices\n", native ? "native" : "replaced", count);
    return native && count == 0 ? 0 : 1;
}
