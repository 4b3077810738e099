#include "VirtualBehaviour.h"

#include "VirtualDescriptors.h"

#include <sim/Sha256.h>

#include <algorithm>
#include <fstream>

namespace OrvikTools {

namespace {

using OrvikSim::Sha256Hex;
using OrvikSim::ToHex;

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
    }

    std::vector<std::uint8_t> Descriptor() const override {
        return CoolerDescriptor(options_.usagePage);
    }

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
        return options_.exitAfterUpload && model_.Package().has_value();
    }

    bool Summarise(std::ostream& log) const override {
        const std::vector<std::string> violations = model_.Violations();
        for (const std::string& violation : violations) {
            log << "violation: " << violation << '\n';
        }
        bool stored = true;
        if (const auto package = model_.Package()) {
            stored = Store(package->bytes);
            log << "package: size=" << package->bytes.size() << " name=" << package->name
                << " mode=" << int{package->mode} << " sha256=" << Sha256Hex(package->bytes)
                << " file=" << (stored ? options_.output : "(not written)");
        } else {
            log << "package: none";
        }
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
        return static_cast<bool>(file.flush());
    }

    VirtualCoolerOptions options_;
    OrvikSim::CoolerModel model_;
};

class PagedBehaviour final : public VirtualBehaviour {
public:
    PagedBehaviour(const VirtualCoolerOptions& options, std::ostream& log)
        : VirtualBehaviour(log, PageFeaturePayload), usagePage_(options.usagePage) {}

    std::vector<std::uint8_t> Descriptor() const override { return PagedDescriptor(usagePage_); }

    DeviceAnswer OnOutput(std::span<const std::uint8_t> report) override {
        LogReport(log_, "page-out", report);
        memory_.WritePage(report);
        return {};
    }

    DeviceAnswer OnSetFeature(std::span<const std::uint8_t> report) override {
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
    PageMemory memory_;
};

} // namespace

DeviceAnswer VirtualBehaviour::OnSetFeature(std::span<const std::uint8_t> report) {
    LogReport(log_, "feature-set", report);
    std::fill(feature_.begin(), feature_.end(), 0x00);
    if (!report.empty()) {
        std::copy_n(report.begin() + 1, std::min(report.size() - 1, feature_.size()),
                    feature_.begin());
    }
    return {};
}

std::vector<std::uint8_t> VirtualBehaviour::OnGetFeature(std::uint8_t reportId) const {
    std::vector<std::uint8_t> report(feature_.size() + 1);
    report[0] = reportId;
    std::copy(feature_.begin(), feature_.end(), report.begin() + 1);
    LogReport(log_, "feature-get", report);
    return report;
}

std::unique_ptr<VirtualBehaviour> MakeBehaviour(const VirtualCoolerOptions& options,
                                                std::ostream& log) {
    if (options.paged) {
        return std::make_unique<PagedBehaviour>(options, log);
    }
    return std::make_unique<CoolerBehaviour>(options, log);
}

} // namespace OrvikTools
