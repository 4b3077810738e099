// A backend that hands every call on to another one, the base of a test's backend that watches
// or changes a few of them. It is no HidHolder, as no backend built against the library's first
// header is; one that hands holds on too derives from HidHolder as well.
#pragma once

#include <quillon/QuillonPlatform.h>

#include <cstddef>
#include <string>

namespace OrvikSim {

// Adds no state of its own beyond a reference to the inner backend, so results, out-parameters and
// error codes reach the caller just as the inner backend gave them. Snapshots and handles are the
// inner backend's own, not wrapped, which lets a derived class override one method and leave the
// rest alone. An override that hands out a substitute handle must also translate it in the other
// methods that take one.
class PassThroughBackend : public NymFirmware::Platform::HidBackend {
public:
    explicit PassThroughBackend(NymFirmware::Platform::HidBackend& inner) : inner_(inner) {}

    void GetHidGuid(NymFirmware::GUID* guid) override { inner_.GetHidGuid(guid); }
    NymFirmware::Platform::Snapshot* TakeSnapshot(const NymFirmware::GUID& guid) override {
        return inner_.TakeSnapshot(guid);
    }
    bool InterfaceAt(NymFirmware::Platform::Snapshot* snapshot, unsigned position) override {
        return inner_.InterfaceAt(snapshot, position);
    }
    bool InterfacePath(NymFirmware::Platform::Snapshot* snapshot, unsigned position,
                       std::string& path) override {
        return inner_.InterfacePath(snapshot, position, path);
    }
    bool InterfaceIds(NymFirmware::Platform::Snapshot* snapshot, unsigned position,
                      NymFirmware::Platform::Attributes* ids) override {
        return inner_.InterfaceIds(snapshot, position, ids);
    }
    void ReleaseSnapshot(NymFirmware::Platform::Snapshot* snapshot) override {
        inner_.ReleaseSnapshot(snapshot);
    }
    NymFirmware::HANDLE Open(const std::string& path) override { return inner_.Open(path); }
    // The copy comes from the inner backend too, and over SimHidBackend it counts as open until it
    // gets its own Close.
    NymFirmware::HANDLE Duplicate(NymFirmware::HANDLE handle) override {
        return inner_.Duplicate(handle);
    }
    bool Close(NymFirmware::HANDLE handle) override { return inner_.Close(handle); }
    bool GetAttributes(NymFirmware::HANDLE handle,
                       NymFirmware::Platform::Attributes* attributes) override {
        return inner_.GetAttributes(handle, attributes);
    }
    bool GetCapabilities(NymFirmware::HANDLE handle, unsigned int usagePage,
                         NymFirmware::Platform::Capabilities* caps) override {
        return inner_.GetCapabilities(handle, usagePage, caps);
    }
    bool SetFeature(NymFirmware::HANDLE handle, const unsigned char* report,
                    std::size_t length) override {
        return inner_.SetFeature(handle, report, length);
    }
    bool GetFeature(NymFirmware::HANDLE handle, unsigned char* report,
                    std::size_t length) override {
        return inner_.GetFeature(handle, report, length);
    }
    bool Write(NymFirmware::HANDLE handle, const unsigned char* report, std::size_t length,
               std::size_t* written) override {
        return inner_.Write(handle, report, length, written);
    }
    bool Read(NymFirmware::HANDLE handle, unsigned char* buffer, std::size_t length,
              std::size_t* read) override {
        return inner_.Read(handle, buffer, length, read);
    }
    // Goes straight to the inner ReadTimed, not through Read above, so a derived class that
    // watches input has to override both.
    NymFirmware::Platform::WaitResult ReadTimed(NymFirmware::HANDLE handle, unsigned char* buffer,
                                                std::size_t length, int timeoutMs,
                                                std::size_t* read) override {
        return inner_.ReadTimed(handle, buffer, length, timeoutMs, read);
    }
    // Reports the inner backend's code. An override that fails a call without asking the inner
    // backend must override this as well, or the caller gets a code unrelated to that failure.
    int LastError() override { return inner_.LastError(); }
    void Sleep(unsigned milliseconds) override { inner_.Sleep(milliseconds); }

protected:
    // Lets an override reach the wrapped backend directly, bypassing the derived class's other
    // overrides.
    NymFirmware::Platform::HidBackend& Inner() const { return inner_; }

private:
    // Not owned: the wrapped backend must outlive this object. Being a reference, it cannot be
    // pointed at another backend later.
    NymFirmware::Platform::HidBackend& inner_;
};

} // namespace OrvikSim
