// The simulated cooler: answers the queries, reassembles uploads and reports every frame that
// breaks the protocol instead of taking it silently.
#include <sim/SimCooler.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace OrvikSim {

namespace {

// The cooler's own copy of the protocol's bytes, kept apart from protocol/ on purpose: were the
// simulation to share the program's constants, a wrong byte there would go out and be understood
// alike, and no test would see it.
constexpr std::uint8_t ReportId = 0x99;
constexpr std::uint8_t VersionCommand = 0xD6;
constexpr std::uint8_t FreeStorageCommand = 0xFA;
constexpr std::uint8_t FreeStorageSubCommand = 0x45;
constexpr std::uint8_t UploadControlCommand = 0xF1;
constexpr std::uint8_t UploadStart = 0x01;
constexpr std::uint8_t UploadDataCommand = 0xF2;
// Report ID, command and one more byte: the payload count in a data frame, the sub-command in the
// others.
constexpr std::size_t HeaderLength = 3;
// A start frame has its size in bytes 3 to 6, the name's length here and the name from the next
// byte on.
constexpr std::size_t NameLengthOffset = 7;
constexpr std::size_t NameOffset = 8;
// Room taken ahead for an announced package, so that reassembly does not copy it again and again;
// a larger announcement still works, it just grows as the data comes.
constexpr std::size_t MaxReservedPackage = std::size_t{64} << 20;

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Big-endian, so 00 01 00 00 is 65536. The casts come before the shifts because a byte promotes to
// int, which a top byte of 0x80 or more would overflow. Needs seven bytes; Handle has turned away
// anything under eight.
std::uint32_t ReadSize(std::span<const std::uint8_t> report) {
    return static_cast<std::uint32_t>(report[3]) << 24 |
           static_cast<std::uint32_t>(report[4]) << 16 |
           static_cast<std::uint32_t>(report[5]) << 8 | static_cast<std::uint32_t>(report[6]);
}

// Lowest byte first, the reverse of ReadSize: 0x0102 becomes 02 01 and six zeros.
std::vector<std::uint8_t> LittleEndianBytes(std::uint64_t value) {
    std::vector<std::uint8_t> bytes(8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

} // namespace

// A package whose bytes were not kept has the digest from its upload; otherwise the kept bytes are
// hashed anew on each call.
Hash::Sha256::Digest StoredPackage::Digest() const {
    if (sha256) {
        return *sha256;
    }
    Hash::Sha256 hash;
    hash.Update(bytes);
    return hash.Finish();
}

CoolerModel::CoolerModel(CoolerConfig config) : config_(std::move(config)) {}

CoolerConfig CoolerModel::Config() const {
    const std::lock_guard guard(lock_);
    return config_;
}

void CoolerModel::SetVersion(std::uint8_t major, std::uint8_t minor) {
    const std::lock_guard guard(lock_);
    config_.major = major;
    config_.minor = minor;
}

// The count and the bytes are stored as given, without checking one against the other, so a reply
// can announce a count that its value does not have.
void CoolerModel::SetFreeStorage(std::uint8_t count, std::vector<std::uint8_t> valueBytes) {
    const std::lock_guard guard(lock_);
    config_.freeStorageCount = count;
    config_.freeStorageBytes = std::move(valueBytes);
}

// Takes no lock of its own, since the overload it calls does; locking here as well would lock
// twice.
void CoolerModel::SetFreeStorage(std::uint64_t bytes) {
    SetFreeStorage(8, LittleEndianBytes(bytes));
}

// Silence drops the reply alone: Handle still runs, so uploads proceed and violations are still
// recorded.
void CoolerModel::SetSilent(bool silent) {
    const std::lock_guard guard(lock_);
    silent_ = silent;
}

void CoolerModel::SetGarbage(bool garbage) {
    const std::lock_guard guard(lock_);
    garbage_ = garbage;
}

// Counts from now on: after 4 reports, k = 2 stores 6 and the sixth report fails. Zero or less
// disarms it, because `reports_` is at least 1 when Receive compares.
void CoolerModel::FailWrite(int k) {
    const std::lock_guard guard(lock_);
    failWrite_ = k > 0 ? reports_ + k : 0;
}

// Counted like FailWrite, but the k-th report is still handled before the cooler is gone, and it
// gets no reply.
void CoolerModel::VanishAfter(int k) {
    const std::lock_guard guard(lock_);
    vanishAfter_ = k > 0 ? reports_ + k : 0;
}

// Applies to the next k replies that are really sent; reports without a reply do not use it up.
void CoolerModel::DelayReplies(int k, std::chrono::milliseconds delay) {
    const std::lock_guard guard(lock_);
    lateReplies_ = std::max(k, 0);
    replyDelay_ = delay;
}

void CoolerModel::SetInstall(std::uint8_t major, std::uint8_t minor) {
    const std::lock_guard guard(lock_);
    installMajor_ = major;
    installMinor_ = minor;
}

void CoolerModel::SetInstallFails(bool fails) {
    const std::lock_guard guard(lock_);
    installFails_ = fails;
}

// Brings a vanished cooler back and applies a complete upload as the new version. The result tells
// whether it installed. A pending install is used up even when it fails, so a second call returns
// false. The stored package, the violations and the report count survive.
bool CoolerModel::Reset() {
    const std::lock_guard guard(lock_);
    upload_.reset();
    vanished_ = false;
    vanishAfter_ = 0;
    const bool installs = pendingInstall_ && !installFails_;
    pendingInstall_ = false;
    if (installs) {
        config_.major = installMajor_;
        config_.minor = installMinor_;
    }
    return installs;
}

// Holds `lock_` over the whole report, and the private methods below it rely on that. The order
// decides the outcome: a vanished cooler comes first, then the counters, then the protocol itself.
CoolerResponse CoolerModel::Receive(std::span<const std::uint8_t> report) {
    const std::lock_guard guard(lock_);
    CoolerResponse response;
    // Reports to a vanished cooler are not counted, so `reports_` stays at the one it vanished on
    // until Reset.
    if (vanished_) {
        response.failed = true;
        response.vanish = true;
        return response;
    }
    ++reports_;
    // Set before the failure check, so one report can both fail and take the cooler away.
    response.vanish = reports_ == vanishAfter_;
    vanished_ = response.vanish;
    // A failed write never reaches Handle: its frame is lost to the upload, and no violation is
    // recorded for it.
    if (reports_ == failWrite_) {
        response.failed = true;
        return response;
    }
    std::optional<std::vector<std::uint8_t>> reply = Handle(report);
    // A cooler that is gone has no chance to answer.
    if (reply && !silent_ && !response.vanish) {
        response.reply = garbage_ ? GarbageReply() : std::move(reply);
        if (lateReplies_ > 0) {
            --lateReplies_;
            response.replyDelay = replyDelay_;
        }
    }
    return response;
}

// Gives a reply for the two queries; upload frames and violations have none. A wrong length or
// report ID is recorded and the frame dropped.
std::optional<std::vector<std::uint8_t>> CoolerModel::Handle(std::span<const std::uint8_t> report) {
    if (report.size() != config_.outputReportLength) {
        Violation("report of " + std::to_string(report.size()) + " bytes; the cooler's output " +
                  "reports are " + std::to_string(config_.outputReportLength));
        return std::nullopt;
    }
    // Guards the fixed offsets read below, up to the name's length in byte 7. It matters where the
    // configured report length is itself under eight.
    if (report.size() < NameOffset) {
        Violation("report of " + std::to_string(report.size()) + " bytes is too short for a frame");
        return std::nullopt;
    }
    if (report[0] != ReportId) {
        Violation("report ID " + Hex(report[0]) + " instead of 0x99");
        return std::nullopt;
    }
    const std::uint8_t command = report[1];
    const std::uint8_t sub = report[2];
    if (command == VersionCommand && sub == 0x00) {
        return VersionReply();
    }
    if (command == FreeStorageCommand && sub == FreeStorageSubCommand) {
        return FreeStorageReply();
    }
    if (command == UploadControlCommand && sub == UploadStart) {
        // The sub-command picks start or end: 0x01 starts, and any other value ends the upload and
        // is kept as the package's mode.
        StartUpload(report);
    } else if (command == UploadControlCommand) {
        EndUpload(report);
    } else if (command == UploadDataCommand) {
        TakeData(report);
    } else {
        Violation("unknown command " + Hex(command) + " " + Hex(sub));
    }
    return std::nullopt;
}

void CoolerModel::StartUpload(std::span<const std::uint8_t> report) {
    // A restart is recorded but still takes effect: the new upload replaces the unfinished one at
    // the end of this method.
    if (upload_) {
        Violation("upload of \"" + upload_->name + "\" restarted after " +
                  std::to_string(upload_->received) + " of " +
                  std::to_string(upload_->announcedSize) + " bytes");
    }
    Upload upload;
    upload.announcedSize = ReadSize(report);
    // Either the bytes are kept or a running hash is; TakeData tells the two apart by whether
    // `hash` is set.
    if (config_.keepPackageBytes) {
        upload.bytes.reserve(std::min<std::size_t>(upload.announcedSize, MaxReservedPackage));
    } else {
        upload.hash.emplace();
    }
    const std::size_t nameLength = report[NameLengthOffset];
    const auto name = report.subspan(NameOffset);
    const auto terminator = std::find(name.begin(), name.end(), std::uint8_t{0});
    const auto found = static_cast<std::size_t>(terminator - name.begin());
    // The length counts the terminating zero: "a.b" has `found` 3 and needs 4. Without a
    // terminator the name runs to the report's end. Either way the upload starts.
    if (terminator == name.end() || found + 1 != nameLength) {
        Violation("start frame's name length " + std::to_string(nameLength) +
                  " disagrees with its name of " + std::to_string(found) + " bytes");
    }
    upload.name.assign(name.begin(), terminator);
    upload_ = std::move(upload);
}

// Only a frame with an impossible count is dropped here. One that overruns the size or is short
// too early is recorded as a violation, yet its bytes are still taken.
void CoolerModel::TakeData(std::span<const std::uint8_t> report) {
    if (!upload_) {
        Violation("data frame outside an upload");
        return;
    }
    const std::size_t payload = report.size() - HeaderLength;
    const std::size_t count = report[2];
    // Must come before the subspan below, which would otherwise reach past the report.
    if (count == 0 || count > payload) {
        Violation("data frame's count " + std::to_string(count) + " disagrees with its " +
                  std::to_string(payload) + " payload bytes");
        return;
    }
    // Summed in 64 bits, so going beyond a 32-bit announced size cannot wrap. With 61 payload
    // bytes and 100 announced, frames of 61 and 39 are right; 61 and 30 make 91, and the second is
    // too short for a frame before the end.
    const std::uint64_t total = upload_->received + count;
    if (total > upload_->announcedSize) {
        Violation("data beyond the announced size: " + std::to_string(total) + " bytes for " +
                  std::to_string(upload_->announcedSize));
    } else if (count < payload && total < upload_->announcedSize) {
        Violation("short data frame of " + std::to_string(count) + " bytes before the end, at " +
                  std::to_string(total) + " of " + std::to_string(upload_->announcedSize));
    }
    const auto data = report.subspan(HeaderLength, count);
    upload_->received = total;
    if (upload_->hash) {
        upload_->hash->Update(data);
    } else {
        upload_->bytes.insert(upload_->bytes.end(), data.begin(), data.end());
    }
}

// Disagreeing sizes are recorded but do not stop the package from being stored; they only keep it
// from being installed.
void CoolerModel::EndUpload(std::span<const std::uint8_t> report) {
    if (!upload_) {
        Violation("end frame outside an upload");
        return;
    }
    Upload& upload = *upload_;
    const std::uint32_t size = ReadSize(report);
    if (size != upload.announcedSize) {
        Violation("end frame's size " + std::to_string(size) + " disagrees with the announced " +
                  std::to_string(upload.announcedSize));
    }
    if (upload.received < upload.announcedSize) {
        Violation("end frame after " + std::to_string(upload.received) + " of " +
                  std::to_string(upload.announcedSize) + " bytes");
    }
    // Stays empty where the bytes were kept; StoredPackage::Digest then works it out from them.
    std::optional<Hash::Sha256::Digest> digest;
    if (upload.hash) {
        digest = upload.hash->Finish();
    }
    // Name and bytes are moved out of the upload, so from here on only its numbers may be read.
    stored_ = StoredPackage{.name = std::move(upload.name),
                            .announcedSize = upload.announcedSize,
                            .mode = report[2],
                            .bytes = std::move(upload.bytes),
                            .size = upload.received,
                            .sha256 = digest};
    ++uploadsEnded_;
    // All three sizes must agree, as with 100 announced, 100 received and 100 in the end frame. An
    // incomplete upload also cancels an earlier one that was still waiting for Reset.
    pendingInstall_ = upload.received == upload.announcedSize && size == upload.announcedSize;
    // Comes last because `upload` refers into `upload_`.
    upload_.reset();
}

// A zeroed report of the device's input length with its first two bytes set, cut to fit where that
// length is under two.
std::vector<std::uint8_t> CoolerModel::EmptyReply(std::uint8_t command) const {
    std::vector<std::uint8_t> reply(config_.inputReportLength, 0x00);
    const std::uint8_t head[] = {ReportId, command};
    std::copy_n(head, std::min(reply.size(), std::size(head)), reply.begin());
    return reply;
}

std::vector<std::uint8_t> CoolerModel::VersionReply() const {
    std::vector<std::uint8_t> reply = EmptyReply(VersionCommand);
    const std::uint8_t version[] = {config_.major, config_.minor};
    const std::size_t room = reply.size() > 2 ? reply.size() - 2 : 0;
    std::copy_n(version, std::min(room, std::size(version)), reply.begin() + 2);
    return reply;
}

std::vector<std::uint8_t> CoolerModel::FreeStorageReply() const {
    std::vector<std::uint8_t> reply = EmptyReply(FreeStorageCommand);
    if (reply.size() > 2) {
        // The count goes out as configured, even if the value after it is cut to the report's
        // room.
        reply[2] = config_.freeStorageCount;
    }
    const std::vector<std::uint8_t>& value = config_.freeStorageBytes;
    const std::size_t room = reply.size() > HeaderLength ? reply.size() - HeaderLength : 0;
    std::copy_n(value.begin(), std::min(room, value.size()), reply.begin() + HeaderLength);
    return reply;
}

// Deterministic noise (xorshift), so a failing test sees the same bytes again.
std::vector<std::uint8_t> CoolerModel::GarbageReply() {
    std::vector<std::uint8_t> reply(config_.inputReportLength);
    for (std::uint8_t& byte : reply) {
        // The state carries over between calls, so successive replies differ while the whole
        // sequence repeats from run to run. It must not be zero, from which xorshift yields
        // nothing but zeros.
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 7;
        noise_ ^= noise_ << 17;
        byte = static_cast<std::uint8_t>(noise_);
    }
    return reply;
}

// Takes no lock: its callers run inside Receive, which holds `lock_` already.
void CoolerModel::Violation(std::string text) {
    violations_.push_back(std::move(text));
}

std::vector<std::string> CoolerModel::Violations() const {
    const std::lock_guard guard(lock_);
    return violations_;
}

// The package of the last ended upload, complete or not, and empty before the first. It is a copy,
// including any kept bytes.
std::optional<StoredPackage> CoolerModel::Package() const {
    const std::lock_guard guard(lock_);
    return stored_;
}

bool CoolerModel::UploadInProgress() const {
    const std::lock_guard guard(lock_);
    return upload_.has_value();
}

// Includes writes made to fail and reports that broke the protocol, but not those sent after the
// cooler vanished.
int CoolerModel::ReportsReceived() const {
    const std::lock_guard guard(lock_);
    return reports_;
}

int CoolerModel::UploadsEnded() const {
    const std::lock_guard guard(lock_);
    return uploadsEnded_;
}

bool CoolerModel::Vanished() const {
    const std::lock_guard guard(lock_);
    return vanished_;
}

SimCooler::SimCooler(CoolerConfig config) : CoolerModel(std::move(config)) {}

// Calls the device after Receive has released `lock_`. The report on which the cooler vanishes
// still succeeds unless it was also set to fail; later ones get the platform's form of ENODEV. A
// failure with the cooler still there is EIO.
int SimCooler::OnOutputReport(SimDevice& device, const std::vector<std::uint8_t>& report) {
    CoolerResponse response = Receive(report);
    if (response.reply) {
        device.QueueInput(std::move(*response.reply), response.replyDelay);
    }
    if (response.vanish) {
        device.Unplug();
    }
    if (response.failed) {
        return response.vanish ? PlatformError(ENODEV) : EIO;
    }
    return 0;
}

// The old device is unplugged first, and the cooler is reset before it is attached again, so the
// new device does not meet one that still counts as vanished. Callers must go on with the returned
// device; the cooler keeps its package and violations.
SimDevice& ResetCooler(SimHidBackend& bus, SimDevice& device, std::shared_ptr<SimCooler> cooler) {
    device.Unplug();
    cooler->Reset();
    return bus.AddDevice(device.Traits(), std::move(cooler));
}

std::shared_ptr<SimCooler> AddCooler(SimHidBackend& bus, std::uint16_t productId,
                                     CoolerConfig config) {
    DeviceTraits traits;
    traits.vendorId = CoolerVendorId;
    traits.productId = productId;
    traits.usagePage = 0;
    // Read before `config` is moved into the cooler. The device and the model thus share one
    // output length, which Handle holds each report to.
    traits.inputReportLength = config.inputReportLength;
    traits.outputReportLength = config.outputReportLength;
    auto cooler = std::make_shared<SimCooler>(std::move(config));
    bus.AddDevice(traits, cooler);
    return cooler;
}

} // namespace OrvikSim
