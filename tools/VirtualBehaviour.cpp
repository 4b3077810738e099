#include "VirtualBehaviour.h"

#include "ReplayDevice.h"
#include "VirtualDescriptors.h"

#include <hash/Sha256.h>
#include <sim/RecordedCooler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

namespace OrvikTools {

namespace {

using Hash::Sha256Hex;
using Hash::ToHex;

// endl flushes, so each report is in the log as soon as it is handled.
void LogReport(std::ostream& log, const char* what, std::span<const std::uint8_t> report) {
    log << what << ' ' << ToHex(report) << std::endl;
}

class CoolerBehaviour final : public VirtualBehaviour {
public:
    CoolerBehaviour(const VirtualCoolerOptions& options, std::ostream& log)
        : VirtualBehaviour(log, CoolerFeaturePayload), options_(options) {
        model_.SetVersion(options.major, options.minor);
        model_.SetFreeStorage(options.freeSpace);
        model_.SetSilent(options.silent);
        model_.VanishAfter(options.vanishAfter);
        model_.SetInstall(options.installMajor, options.installMinor);
        model_.SetInstallFails(options.installFails);
    }

    std::vector<std::uint8_t> Descriptor() const override {
        return CoolerDescriptor(options_.usagePage);
    }
    std::uint16_t ProductId() const override { return options_.productId; }

    DeviceAnswer OnOutput(std::span<const std::uint8_t> report) override {
        const OrvikSim::CoolerResponse response = model_.Receive(report);
        DeviceAnswer answer;
        answer.vanish = response.vanish;
        if (response.reply) {
            answer.inputs.push_back(*response.reply);
        }
        return answer;
    }

    bool Finished() const override {
        // Without exitAfterUpload the device does not count as finished, even with a package
        // stored.
        return options_.exitAfterUpload && model_.Package().has_value();
    }

    int UploadsEnded() const override { return model_.UploadsEnded(); }
    void Reset() override { model_.Reset(); }

    bool Summarise(std::ostream& log) const override {
        const std::vector<std::string> violations = model_.Violations();
        for (const std::string& violation : violations) {
            log << "violation: " << violation << '\n';
        }
        // Stays true when there is no package: nothing to store is not a failure, so violations
        // alone decide the result.
        bool stored = true;
        if (const auto package = model_.Package()) {
            stored = Store(package->bytes);
            log << "package: size=" << package->bytes.size() << " name=" << package->name
                << " mode=" << int{package->mode} << " sha256=" << Sha256Hex(package->bytes)
                << " file=" << (stored ? options_.output : "(not written)");
        } else {
            log << "package: none";
        }
        // Only adds a note to the line; the return value does not depend on it.
        if (model_.UploadInProgress()) {
            log << " unfinished-upload";
        }
        log << " violations=" << (violations.empty() ? "none" : std::to_string(violations.size()))
            << std::endl;
        return stored && violations.empty();
    }

private:
    bool Store(const std::vector<std::uint8_t>& bytes) const {
        std::ofstream file(options_.output, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // Flushing first brings a failed buffered write to light before the state is tested. A
        // file that did not open also ends here as false, as its fail bit stays set.
        return static_cast<bool>(file.flush());
    }

    VirtualCoolerOptions options_;
    OrvikSim::CoolerModel model_;
};

class PagedBehaviour final : public VirtualBehaviour {
public:
    PagedBehaviour(const VirtualCoolerOptions& options, std::ostream& log)
        : VirtualBehaviour(log, PageFeaturePayload), usagePage_(options.usagePage),
          productId_(options.productId) {}

    std::vector<std::uint8_t> Descriptor() const override { return PagedDescriptor(usagePage_); }
    std::uint16_t ProductId() const override { return productId_; }

    DeviceAnswer OnOutput(std::span<const std::uint8_t> report) override {
        LogReport(log_, "page-out", report);
        // WritePage reports nothing back, so the answer is empty even when the page is refused;
        // the refusal shows up in Summarise.
        memory_.WritePage(report);
        return {};
    }

    DeviceAnswer OnSetFeature(std::span<const std::uint8_t> report) override {
        // The base call keeps the report for OnGetFeature and logs it ahead of the page it may
        // produce.
        DeviceAnswer answer = VirtualBehaviour::OnSetFeature(report);
        if (auto page = memory_.SetFeature(report)) {
            LogReport(log_, "page-in", *page);
            answer.inputs.push_back(std::move(*page));
        }
        return answer;
    }

    bool Summarise(std::ostream& log) const override {
        const std::vector<std::string> violations = memory_.Violations();
        for (const std::string& violation : violations) {
            log << "violation: " << violation << '\n';
        }
        log << "paged: violations="
            << (violations.empty() ? "none" : std::to_string(violations.size())) << std::endl;
        return violations.empty();
    }

private:
    std::uint16_t usagePage_;
    std::uint16_t productId_;
    PageMemory memory_;
};

// The cooler of a recording, with its IDs and descriptor. uhid takes every output report the host
// writes, so a recorded failed write is played only where the cooler vanished with it; a late
// reply holds the device's answers back for as long as it came late (DeviceAnswer::delay).
class ReplayBehaviour final : public VirtualBehaviour {
public:
    // With no recorded descriptor, one is built from the usage page of the device line.
    // MakeBehaviour has already put the recording through DeviceRefusal.
    ReplayBehaviour(const VirtualCoolerOptions& options, OrvikSim::Recording recording,
                    std::ostream& log)
        : VirtualBehaviour(log, CoolerFeaturePayload), exitWhenPlayed_(options.exitAfterUpload),
          descriptor_(recording.descriptor.empty() ? CoolerDescriptor(recording.device.usagePage)
                                                   : recording.descriptor),
          productId_(recording.device.productId), waiting_(recording.waiting),
          cooler_(std::move(recording)) {}

    std::vector<std::uint8_t> Descriptor() const override { return descriptor_; }
    std::uint16_t ProductId() const override { return productId_; }

    // The reports the recording read before the host's first write.
    DeviceAnswer OnOpen() override {
        DeviceAnswer answer;
        for (OrvikSim::RecordedReply& reply : waiting_) {
            answer.inputs.push_back(std::move(reply.bytes));
        }
        // The bytes were moved out above, so the list is cleared and a second open sends nothing.
        waiting_.clear();
        return answer;
    }

    DeviceAnswer OnOutput(std::span<const std::uint8_t> report) override {
        OrvikSim::RecordedAnswer recorded =
            cooler_.Receive(std::vector<std::uint8_t>(report.begin(), report.end()));
        DeviceAnswer answer;
        answer.vanish = recorded.vanish;
        double delayMs = 0;
        for (OrvikSim::RecordedReply& reply : recorded.replies) {
            delayMs = std::max(delayMs, reply.delayMs);
            answer.inputs.push_back(std::move(reply.bytes));
        }
        answer.delay = std::chrono::milliseconds(std::llround(delayMs));
        return answer;
    }

    // Here exitAfterUpload means leaving once no recorded step is unplayed.
    bool Finished() const override { return exitWhenPlayed_ && cooler_.Unplayed().empty(); }

    bool Summarise(std::ostream& log) const override {
        const std::string difference = cooler_.FirstDifference();
        const std::string unplayed = cooler_.Unplayed();
        log << "replay: " << (difference.empty() ? "no difference" : difference);
        if (!unplayed.empty()) {
            log << "; " << unplayed;
        }
        log << std::endl;
        // Either text alone makes the run a failure, so a log line that says "no difference" can
        // still go with false.
        return difference.empty() && unplayed.empty();
    }

private:
    bool exitWhenPlayed_;
    std::vector<std::uint8_t> descriptor_;
    std::uint16_t productId_;
    std::vector<OrvikSim::RecordedReply> waiting_;
    // Must stay the last member: members are initialised in declaration order, and this one's
    // initialiser moves the recording that the others read.
    OrvikSim::RecordedCooler cooler_;
};

} // namespace

DeviceAnswer VirtualBehaviour::OnSetFeature(std::span<const std::uint8_t> report) {
    LogReport(log_, "feature-set", report);
    // Clearing first keeps the tail of a longer earlier report out: after eight data bytes, a
    // report with two leaves the rest zero.
    std::fill(feature_.begin(), feature_.end(), 0x00);
    // The guard keeps size() - 1 from wrapping on an empty report. The ID byte is skipped, and
    // data beyond the buffer is dropped.
    if (!report.empty()) {
        std::copy_n(report.begin() + 1, std::min(report.size() - 1, feature_.size()),
                    feature_.begin());
    }
    return {};
}

// Returns the stored bytes at full length under whichever ID was asked for; before the first set
// they are zeros. Logging works in a const method because log_ is a reference.
std::vector<std::uint8_t> VirtualBehaviour::OnGetFeature(std::uint8_t reportId) const {
    std::vector<std::uint8_t> report(feature_.size() + 1);
    report[0] = reportId;
    std::copy(feature_.begin(), feature_.end(), report.begin() + 1);
    LogReport(log_, "feature-get", report);
    return report;
}

std::unique_ptr<VirtualBehaviour> MakeBehaviour(const VirtualCoolerOptions& options,
                                                std::ostream& log, std::string& error) {
    // A replay takes precedence over paged, and the cooler model is the fallback.
    if (!options.replay.empty()) {
        OrvikSim::Recording recording = OrvikSim::LoadRecording(options.replay);
        // A problem is fatal only when there are no steps; otherwise the steps at hand are played
        // and the problem is logged below.
        if (recording.steps.empty() && !recording.problem.empty()) {
            error = options.replay + ": " + recording.problem;
            return nullptr;
        }
        // Checked before the behaviour exists, so a refused device's descriptor is not handed out
        // through Descriptor().
        if (const std::string refusal = DeviceRefusal(recording); !refusal.empty()) {
            error = options.replay + ": " + refusal + "; only a cooler is replayed";
            return nullptr;
        }
        if (!recording.problem.empty()) {
            log << "replay: " << recording.problem << std::endl;
        }
        return std::make_unique<ReplayBehaviour>(options, std::move(recording), log);
    }
    if (options.paged) {
        return std::make_unique<PagedBehaviour>(options, log);
    }
    return std::make_unique<CoolerBehaviour>(options, log);
}

} // namespace OrvikTools
