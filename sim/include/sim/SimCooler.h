// A simulated cooler: the device behind the report-ID 0x99 command protocol.
//
// CoolerModel is the cooler itself, independent of any transport: it takes one output report and
// says what the device does with it. SimCooler plugs a model into the simulated HID bus; other
// transports (a virtual device on the host's HID stack) can reuse the model unchanged.
#pragma once

#include <hash/Sha256.h>
#include <sim/SimHid.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OrvikSim {

// The simulation's own copy of the IDs, like the rest of the protocol's bytes in SimCooler.cpp.
inline constexpr std::uint16_t CoolerVendorId = 0x1044;
inline constexpr std::uint16_t CoolerProductIds[] = {0x7A4D, 0x7A52, 0x7A53};

struct CoolerConfig {
    std::uint8_t major = 1;
    std::uint8_t minor = 6;
    // The free-storage reply: its count byte and the value bytes, least significant first.
    // The count may disagree with the number of value bytes; both go out as configured.
    std::uint8_t freeStorageCount = 8;
    std::vector<std::uint8_t> freeStorageBytes = {0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0}; // 1 GiB
    std::uint16_t outputReportLength = 256;
    std::uint16_t inputReportLength = 256;
    // Whether an upload's bytes are kept. Off, the cooler keeps only their count and SHA-256, so
    // its memory stays the same whatever the package's size (the memory benchmark needs this).
    // On, it hashes nothing: the digest would cost every data frame CPU time the upload
    // benchmark counts as the upload's.
    bool keepPackageBytes = true;
};

// A package as the cooler stored it when the end frame arrived.
struct StoredPackage {
    std::string name;
    std::uint32_t announcedSize = 0;
    std::uint8_t mode = 0;
    // The bytes the data frames brought; empty where the cooler keeps only their digest.
    std::vector<std::uint8_t> bytes;
    // How many bytes the data frames brought, kept or not.
    std::uint64_t size = 0;
    // Their SHA-256 where the cooler keeps only the digest (CoolerConfig::keepPackageBytes off);
    // empty where it keeps the bytes.
    std::optional<Hash::Sha256::Digest> sha256;

    // The SHA-256 of the bytes received, either way.
    Hash::Sha256::Digest Digest() const;
};

// What the cooler did with one output report.
struct CoolerResponse {
    bool failed = false; // the write fails: the report was not taken in
    bool vanish = false; // the cooler disconnects after this report; every later one fails
    std::optional<std::vector<std::uint8_t>> reply; // the input report it answers with
    std::chrono::milliseconds replyDelay{0};        // how long the reply takes to arrive
};

class CoolerModel {
public:
    explicit CoolerModel(CoolerConfig config = {});

    CoolerConfig Config() const;
    void SetVersion(std::uint8_t major, std::uint8_t minor);
    void SetFreeStorage(std::uint8_t count, std::vector<std::uint8_t> valueBytes);
    // Eight value bytes holding `bytes`.
    void SetFreeStorage(std::uint64_t bytes);

    // Faults. `k` counts the reports that arrive from the call on, failed ones included.
    void SetSilent(bool silent);   // takes reports in but never answers
    void SetGarbage(bool garbage); // answers queries with noise instead of the reply
    void FailWrite(int k);         // the k-th report fails and is not taken in; 0 clears
    void VanishAfter(int k);       // disconnects right after taking in the k-th report; 0 clears
    // The next k replies arrive `delay` late, as from a cooler busy just after plug-in.
    void DelayReplies(int k, std::chrono::milliseconds delay);
    // The version a whole upload installs at the next reset (1.6 unless set), or, failing, none:
    // the cooler comes back with the version it had.
    void SetInstall(std::uint8_t major, std::uint8_t minor);
    void SetInstallFails(bool fails);

    // The cooler restarts, as after a power cycle: an upload that ended whole since the last
    // reset is installed (the reported version becomes the installed one unless the install
    // fails), an upload cut short is dropped, and a vanished cooler is there again. True when it
    // installed a package.
    bool Reset();

    // The cooler's handling of one output report.
    CoolerResponse Receive(std::span<const std::uint8_t> report);

    // Readable descriptions of every protocol violation seen, oldest first.
    std::vector<std::string> Violations() const;
    // The package of the last upload that ended, if any.
    std::optional<StoredPackage> Package() const;
    bool UploadInProgress() const;
    // How many uploads ended with their end frame.
    int UploadsEnded() const;
    int ReportsReceived() const;
    bool Vanished() const;

private:
    struct Upload {
        std::string name;
        std::uint32_t announcedSize = 0;
        std::uint64_t received = 0;
        std::vector<std::uint8_t> bytes;  // where the cooler keeps them
        std::optional<Hash::Sha256> hash; // where it keeps only their digest
    };

    std::optional<std::vector<std::uint8_t>> Handle(std::span<const std::uint8_t> report);
    void StartUpload(std::span<const std::uint8_t> report);
    void TakeData(std::span<const std::uint8_t> report);
    void EndUpload(std::span<const std::uint8_t> report);
    std::vector<std::uint8_t> VersionReply() const;
    std::vector<std::uint8_t> FreeStorageReply() const;
    std::vector<std::uint8_t> GarbageReply();
    std::vector<std::uint8_t> EmptyReply(std::uint8_t command) const;
    void Violation(std::string text);

    mutable std::mutex lock_;
    CoolerConfig config_;
    bool silent_ = false;
    bool garbage_ = false;
    int failWrite_ = 0;   // the report number that fails; 0 for none
    int vanishAfter_ = 0; // the report number after which the cooler is gone; 0 for never
    int lateReplies_ = 0;
    std::chrono::milliseconds replyDelay_{0};
    int reports_ = 0;
    bool vanished_ = false;
    std::uint64_t noise_ = 0x9E3779B97F4A7C15ULL;
    std::optional<Upload> upload_;
    std::optional<StoredPackage> stored_;
    // An upload ended whole since the last reset.
    bool pendingInstall_ = false;
    int uploadsEnded_ = 0;
    std::uint8_t installMajor_ = 1;
    std::uint8_t installMinor_ = 6;
    bool installFails_ = false;
    std::vector<std::string> violations_;
};

// A cooler on the simulated HID bus: replies become input reports, a failed write fails the
// transport's write (EIO; PlatformError(ENODEV) for the report the cooler vanishes on), and a
// vanished cooler is unplugged from the bus.
class SimCooler final : public DeviceModel, public CoolerModel {
public:
    explicit SimCooler(CoolerConfig config = {});
    int OnOutputReport(SimDevice& device, const std::vector<std::uint8_t>& report) override;
};

// The reset of the cooler on `device`, as a power cycle: the device is unplugged, the cooler
// restarts (CoolerModel::Reset) and comes back as a new device with the same traits, its port and
// serial, at the bus's next position. The new device.
SimDevice& ResetCooler(SimHidBackend& bus, SimDevice& device, std::shared_ptr<SimCooler> cooler);

// Adds a cooler with `productId` and usage page 0 at the bus's next enumeration position; the
// report lengths come from `config`.
std::shared_ptr<SimCooler> AddCooler(SimHidBackend& bus, std::uint16_t productId = 0x7A4D,
                                     CoolerConfig config = {});

} // namespace OrvikSim
