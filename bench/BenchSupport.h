// What the upload benchmarks share: the thread's CPU clock, a meter of the CPU spent inside the
// upload's pauses, the package and its scratch folder, and how long plain sleeps last here.
#pragma once

#include "BenchPlatform.h"
#include "ScratchFolder.h"

#include <quillon/QuillonPlatform.h>
#include <sim/SimHid.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

using Bench::ThreadCpuSeconds;

// What one reading of the thread's CPU clock costs the thread. The meter below reads it twice per
// pause; about one reading's worth falls inside the pause and one outside, and neither belongs to
// the upload or to the sleep.
double ClockReadSeconds();

std::vector<std::uint8_t> MakePackage(std::size_t size);
void WritePackage(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The data frames of a package of `size` bytes at the protocol's report length.
std::size_t DataFrames(std::size_t size);

using Bench::ScratchFolder;

// Passes everything to the simulated bus and counts the thread CPU time spent inside pauses, so
// what the upload itself costs can be told apart from what waking up from a sleep costs.
class PauseMeter final : public NymFirmware::Platform::HidBackend {
public:
    explicit PauseMeter(OrvikSim::SimHidBackend& bus) : bus_(bus) {}
    double PauseCpuSeconds() const { return pauseCpu_; }

    void GetHidGuid(NymFirmware::GUID* guid) override { bus_.GetHidGuid(guid); }
    NymFirmware::Platform::Snapshot* TakeSnapshot(const NymFirmware::GUID& guid) override {
        return bus_.TakeSnapshot(guid);
    }
    bool InterfaceAt(NymFirmware::Platform::Snapshot* snapshot, unsigned position) override {
        return bus_.InterfaceAt(snapshot, position);
    }
    bool InterfacePath(NymFirmware::Platform::Snapshot* snapshot, unsigned position,
                       std::string& path) override {
        return bus_.InterfacePath(snapshot, position, path);
    }
    void ReleaseSnapshot(NymFirmware::Platform::Snapshot* snapshot) override {
        bus_.ReleaseSnapshot(snapshot);
    }
    NymFirmware::HANDLE Open(const std::string& path) override { return bus_.Open(path); }
    NymFirmware::HANDLE Duplicate(NymFirmware::HANDLE handle) override {
        return bus_.Duplicate(handle);
    }
    bool Close(NymFirmware::HANDLE handle) override { return bus_.Close(handle); }
    bool GetAttributes(NymFirmware::HANDLE handle,
                       NymFirmware::Platform::Attributes* attributes) override {
        return bus_.GetAttributes(handle, attributes);
    }
    bool GetCapabilities(NymFirmware::HANDLE handle, unsigned int usagePage,
                         NymFirmware::Platform::Capabilities* caps) override {
        return bus_.GetCapabilities(handle, usagePage, caps);
    }
    bool SetFeature(NymFirmware::HANDLE handle, const unsigned char* report,
                    std::size_t length) override {
        return bus_.SetFeature(handle, report, length);
    }
    bool GetFeature(NymFirmware::HANDLE handle, unsigned char* report,
                    std::size_t length) override {
        return bus_.GetFeature(handle, report, length);
    }
    bool Write(NymFirmware::HANDLE handle, const unsigned char* report, std::size_t length,
               std::size_t* written) override {
        return bus_.Write(handle, report, length, written);
    }
    bool Read(NymFirmware::HANDLE handle, unsigned char* buffer, std::size_t length,
              std::size_t* read) override {
        return bus_.Read(handle, buffer, length, read);
    }
    NymFirmware::Platform::WaitResult ReadTimed(NymFirmware::HANDLE handle, unsigned char* buffer,
                                                std::size_t length, int timeoutMs,
                                                std::size_t* read) override {
        return bus_.ReadTimed(handle, buffer, length, timeoutMs, read);
    }
    int LastError() override { return bus_.LastError(); }
    void Sleep(unsigned milliseconds) override {
        const double before = ThreadCpuSeconds();
        bus_.Sleep(milliseconds);
        pauseCpu_ += ThreadCpuSeconds() - before;
    }

private:
    OrvikSim::SimHidBackend& bus_;
    double pauseCpu_ = 0.0;
};

// What one upload cost: its wall time, the uploading thread's CPU time and the part of that spent
// inside the pauses.
struct UploadCost {
    std::size_t dataFrames = 0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    double pauseCpuSeconds = 0.0;

    // Every frame, start and end frames included, is followed by one pause.
    std::size_t Frames() const { return dataFrames + 2; }
    // The pauses alone: the least time the upload can take.
    double FloorSeconds() const;
    double WallRatio() const { return wallSeconds / FloorSeconds(); }
    // The meter's own clock readings, about one inside and one outside each pause.
    double MeterSeconds(double clockReadSeconds) const;
    // Thread CPU per frame outside and inside the pauses, in microseconds.
    double CpuPerFrameUs(double clockReadSeconds) const;
    double PauseCpuPerFrameUs(double clockReadSeconds) const;
};

// Runs `upload` on this thread and measures it through `meter`; false when the upload failed.
bool MeasureUpload(const PauseMeter& meter, std::size_t dataFrames,
                   const std::function<bool()>& upload, UploadCost& cost);

} // namespace bench
