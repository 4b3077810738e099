// The recorder: a HID backend that hands every call on and writes down what concerns a cooler.
#include <flow/HostSystem.h>
#include <flow/Recorder.h>

#include <hash/Sha256.h>

#include <cooler/Cooler.h>
#include <quillon/QuillonPlatform.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Flow {
namespace {

namespace Platform = NymFirmware::Platform;
using NymFirmware::HANDLE;
using Json = nlohmann::ordered_json;

constexpr int FormatVersion = 1;

#if defined(_WIN32)
constexpr char PlatformName[] = "windows";
#else
constexpr char PlatformName[] = "linux";
#endif

std::string HexNumber(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Milliseconds to the microsecond, as the lines carry their times.
double Milliseconds(std::chrono::steady_clock::duration elapsed) {
    return std::round(std::chrono::duration<double, std::micro>(elapsed).count()) / 1000.0;
}

// A line of the recording, its keys in the order they were set. Texts are escaped as JSON needs,
// and bytes that are no UTF-8 are each written as U+FFFD instead of making the line fail.
std::string LineText(const Json& line) {
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

// Consecutive data frames, kept as a summary until the first exchange that is not one of them.
// NOLINTNEXTLINE(bugprone-exception-escape): nlohmann::json() reaches a throw no null value takes
struct DataRun {
    Json start;
    unsigned frames = 0;
    std::uint64_t bytes = 0;
    std::vector<unsigned char> first;
    std::vector<unsigned char> last;
    Hash::Sha256 hash;
    // Sleeps between data frames are summed here, so that a pause does not end the run.
    unsigned pauses = 0;
    unsigned long long pauseMs = 0;
};

} // namespace

class Recorder::Backend final : public Platform::HidBackend,
                                public Platform::HidHolder,
                                public Platform::HidIdentity {
public:
    Backend(Platform::HidBackend& inner, Host::OutputFile file, bool fullFrames)
        : inner_(inner), holder_(dynamic_cast<Platform::HidHolder*>(&inner)),
          identity_(dynamic_cast<Platform::HidIdentity*>(&inner)), file_(std::move(file)),
          fullFrames_(fullFrames), begin_(std::chrono::steady_clock::now()) {}

    Platform::HidBackend& Inner() const { return inner_; }
    // Locked because Append may be setting the code on another thread.
    int Error() const {
        std::lock_guard guard(lock_);
        return error_;
    }

    void WriteHeader(const std::string& program) {
        std::lock_guard guard(lock_);
        Append(LineText({{"recording", "orvik-cooler-traffic"},
                         {"version", FormatVersion},
                         {"program", program},
                         {"platform", PlatformName},
                         {"dataFrames", fullFrames_ ? "full" : "summary"}}));
    }

    // A recording that stops right after data frames still has their summary in memory; this
    // writes it.
    void Finish() {
        std::lock_guard guard(lock_);
        FlushRun();
    }

    void GetHidGuid(NymFirmware::GUID* guid) override { inner_.GetHidGuid(guid); }
    Platform::Snapshot* TakeSnapshot(const NymFirmware::GUID& guid) override {
        return inner_.TakeSnapshot(guid);
    }
    bool InterfaceAt(Platform::Snapshot* snapshot, unsigned position) override {
        return inner_.InterfaceAt(snapshot, position);
    }
    bool InterfacePath(Platform::Snapshot* snapshot, unsigned position,
                       std::string& path) override {
        return inner_.InterfacePath(snapshot, position, path);
    }
    bool InterfaceIds(Platform::Snapshot* snapshot, unsigned position,
                      Platform::Attributes* ids) override {
        return inner_.InterfaceIds(snapshot, position, ids);
    }
    void ReleaseSnapshot(Platform::Snapshot* snapshot) override {
        inner_.ReleaseSnapshot(snapshot);
    }

    HANDLE Open(const std::string& path) override {
        const HANDLE handle = inner_.Open(path);
        // A failed open leaves neither an entry nor a line. A handle value that comes back after a
        // close starts with a fresh entry.
        if (handle != nullptr) {
            std::lock_guard guard(lock_);
            Handle opened;
            opened.path = path;
            handles_[handle] = std::move(opened);
        }
        return handle;
    }

    // The names of a device pass through unrecorded: they are no traffic with it. Over a backend
    // that names no device, the recorder gives the path the device was opened by, and no port
    // or serial.
    bool DevicePath(HANDLE handle, std::string& path) override {
        if (identity_ != nullptr) {
            return identity_->DevicePath(handle, path);
        }
        std::lock_guard guard(lock_);
        const auto found = handles_.find(handle);
        path = found != handles_.end() ? found->second.path : std::string();
        return true;
    }
    bool DevicePort(HANDLE handle, std::string& port) override {
        port.clear();
        return identity_ == nullptr || identity_->DevicePort(handle, port);
    }
    bool DeviceSerial(HANDLE handle, std::string& serial) override {
        serial.clear();
        return identity_ == nullptr || identity_->DeviceSerial(handle, serial);
    }
    bool PathPort(const std::string& path, std::string& port) override {
        port.clear();
        return identity_ == nullptr || identity_->PathPort(path, port);
    }
    bool PathSerial(const std::string& path, std::string& serial) override {
        serial.clear();
        return identity_ == nullptr || identity_->PathSerial(path, serial);
    }

    // The transport holds a device once it matched what was asked for; only then is it the
    // cooler the tool uses, and only a device of the coolers' IDs is recorded.
    bool Hold(HANDLE handle) override {
        // An inner backend that knows no holding counts as one that granted it, so its coolers are
        // recorded too.
        const bool held = holder_ == nullptr || holder_->Hold(handle);
        std::lock_guard guard(lock_);
        const auto found = handles_.find(handle);
        // Capabilities are stored only for a handle whose IDs matched, so this test covers the IDs
        // as well.
        if (held && found != handles_.end() && found->second.caps) {
            found->second.cooler = true;
            Device(found->second, *found->second.caps);
        }
        return held;
    }

    HANDLE Duplicate(HANDLE handle) override {
        const HANDLE copy = inner_.Duplicate(handle);
        std::lock_guard guard(lock_);
        const auto found = handles_.find(handle);
        if (copy != nullptr && found != handles_.end()) {
            // The copy takes over the path, IDs and cooler mark, so traffic through it is recorded
            // as well. Adding to a std::map leaves the iterator to the original valid.
            handles_[copy] = found->second;
        }
        return copy;
    }

    bool Close(HANDLE handle) override {
        const bool closed = inner_.Close(handle);
        // The code is fetched before waiting for lock_, right after the call it belongs to.
        const int error = closed ? 0 : inner_.LastError();
        std::lock_guard guard(lock_);
        // The line has to be written before the entry is erased, since IsCooler looks the handle
        // up there.
        if (IsCooler(handle)) {
            Exchange("close", error, {});
        }
        handles_.erase(handle);
        return closed;
    }

    bool GetAttributes(HANDLE handle, Platform::Attributes* attributes) override {
        const bool known = inner_.GetAttributes(handle, attributes);
        std::lock_guard guard(lock_);
        const auto found = handles_.find(handle);
        if (known && found != handles_.end() && IsCoolerId(*attributes)) {
            // Kept for the device line that Hold writes later; GetCapabilities stores nothing
            // until coolerIds is set.
            found->second.ids = *attributes;
            found->second.coolerIds = true;
        }
        return known;
    }

    bool GetCapabilities(HANDLE handle, unsigned int usagePage,
                         Platform::Capabilities* caps) override {
        const bool known = inner_.GetCapabilities(handle, usagePage, caps);
        std::lock_guard guard(lock_);
        const auto found = handles_.find(handle);
        if (known && found != handles_.end() && found->second.coolerIds) {
            found->second.caps = *caps;
        }
        return known;
    }

    bool SetFeature(HANDLE handle, const unsigned char* report, std::size_t length) override {
        const bool sent = inner_.SetFeature(handle, report, length);
        Report(handle, "setFeature", sent, {report, length});
        return sent;
    }

    bool GetFeature(HANDLE handle, unsigned char* report, std::size_t length) override {
        const bool got = inner_.GetFeature(handle, report, length);
        Report(handle, "getFeature", got, {report, length});
        return got;
    }

    bool Write(HANDLE handle, const unsigned char* report, std::size_t length,
               std::size_t* written) override {
        const bool sent = inner_.Write(handle, report, length, written);
        const std::span<const unsigned char> bytes(report, length);
        // Only a frame that was sent joins a run. A failed one goes on to Report, which closes the
        // run and writes the error on a line of its own; with fullFrames_ set, every frame takes
        // that way.
        if (sent && !fullFrames_ && !Cooler::DataFramePayload(bytes).empty()) {
            // The guard ends with this block: Report takes lock_ itself, and std::mutex must not
            // be locked twice by one thread.
            std::lock_guard guard(lock_);
            if (IsCooler(handle)) {
                AddToRun(bytes);
                return sent;
            }
        }
        Report(handle, "write", sent, bytes);
        return sent;
    }

    bool Read(HANDLE handle, unsigned char* buffer, std::size_t length,
              std::size_t* read) override {
        const bool got = inner_.Read(handle, buffer, length, read);
        // A wait of -1 marks a read without a time limit. The count in *read is used only after
        // success; otherwise the span is empty and the line has no report.
        RecordRead(handle, -1, got ? Platform::WaitResult::Data : Platform::WaitResult::Failed,
                   {buffer, got ? *read : 0});
        return got;
    }

    Platform::WaitResult ReadTimed(HANDLE handle, unsigned char* buffer, std::size_t length,
                                   int timeoutMs, std::size_t* read) override {
        const Platform::WaitResult result =
            inner_.ReadTimed(handle, buffer, length, timeoutMs, read);
        const bool got = result == Platform::WaitResult::Data;
        RecordRead(handle, timeoutMs, result, {buffer, got ? *read : 0});
        return result;
    }

    int LastError() override { return inner_.LastError(); }

    void Sleep(unsigned milliseconds) override {
        inner_.Sleep(milliseconds);
        std::lock_guard guard(lock_);
        if (run_) {
            ++run_->pauses;
            run_->pauseMs += milliseconds;
            return;
        }
        Json line = Stamp("pause");
        line["ms"] = milliseconds;
        Append(LineText(line));
    }

private:
    struct Handle {
        std::string path;
        // Held by the transport: the cooler the tool uses.
        bool cooler = false;
        // Of the coolers' vendor and products, and what the transport learnt of it.
        bool coolerIds = false;
        // Meaningful only once coolerIds is true.
        Platform::Attributes ids{};
        std::optional<Platform::Capabilities> caps;
    };

    static bool IsCoolerId(const Platform::Attributes& ids) {
        return ids.VendorID == Cooler::VendorId &&
               std::find(std::begin(Cooler::ProductIds), std::end(Cooler::ProductIds),
                         ids.ProductID) != std::end(Cooler::ProductIds);
    }

    // The caller holds lock_. An unknown handle is simply no cooler, and the lookup adds no entry
    // for it.
    bool IsCooler(HANDLE handle) const {
        const auto found = handles_.find(handle);
        return found != handles_.end() && found->second.cooler;
    }

    double Elapsed() const { return Milliseconds(std::chrono::steady_clock::now() - begin_); }

    // A line's start: its time and what happened.
    Json Stamp(const char* op) const { return {{"t", Elapsed()}, {"op", op}}; }

    // After a failed write nothing more is written: the file ends with the last line that went
    // whole, or part of the next, which a reader leaves out.
    void Append(const std::string& line) {
        // Only the first error is kept, and Error and Intact report that one.
        if (error_ == 0) {
            error_ = file_.Write(line);
        }
    }

    // One line per exchange; a failed one carries the platform's code instead of a report read.
    void Exchange(const char* op, int error, std::span<const unsigned char> report,
                  const Json& extra = Json::object()) {
        FlushRun();
        Json line = Stamp(op);
        line.update(extra);
        if (error != 0) {
            line["error"] = error;
        }
        if (!report.empty()) {
            line["report"] = Hash::ToHex(report);
        }
        Append(LineText(line));
    }

    void Report(HANDLE handle, const char* op, bool succeeded,
                std::span<const unsigned char> report) {
        // Read before lock_ is waited for, so that fewer calls can come between the failure and
        // its code.
        const int error = succeeded ? 0 : inner_.LastError();
        std::lock_guard guard(lock_);
        if (IsCooler(handle)) {
            Exchange(op, error, report);
        }
    }

    void RecordRead(HANDLE handle, int timeoutMs, Platform::WaitResult result,
                    std::span<const unsigned char> report) {
        const int error = result == Platform::WaitResult::Failed ? inner_.LastError() : 0;
        std::lock_guard guard(lock_);
        if (!IsCooler(handle)) {
            return;
        }
        Json extra = {{"wait", timeoutMs}};
        if (result == Platform::WaitResult::Timeout) {
            extra["timeout"] = true;
        }
        Exchange("read", error, report, extra);
    }

    // The cooler as the transport found it; written again only when it changed.
    void Device(const Handle& handle, const Platform::Capabilities& caps) {
        Json device = {{"vendor", HexNumber(handle.ids.VendorID)},
                       {"product", HexNumber(handle.ids.ProductID)},
                       {"usagePage", HexNumber(caps.UsagePage)},
                       {"inputLength", caps.InputReportByteLength},
                       {"outputLength", caps.OutputReportByteLength},
                       {"featureLength", caps.FeatureReportByteLength}};
        const std::vector<std::uint8_t> descriptor = Host::ReportDescriptor(handle.path);
        if (!descriptor.empty()) {
            device["descriptor"] = Hash::ToHex(descriptor);
        }
        if (device == lastDevice_) {
            return;
        }
        lastDevice_ = device;
        FlushRun();
        Json line = Stamp("device");
        line.update(device);
        Append(LineText(line));
    }

    void AddToRun(std::span<const unsigned char> frame) {
        // The caller holds lock_ and has checked that the frame has a payload. Payloads of 1000,
        // 1000 and 200 bytes make one run with "frames":3 and "bytes":2200.
        if (!run_) {
            run_.emplace();
            run_->start = Stamp("data");
            run_->first.assign(frame.begin(), frame.end());
        }
        const std::span<const unsigned char> payload = Cooler::DataFramePayload(frame);
        run_->hash.Update(payload);
        run_->bytes += payload.size();
        // Overwritten with each frame, so a run of a single frame has the same first and last.
        run_->last.assign(frame.begin(), frame.end());
        ++run_->frames;
    }

    void FlushRun() {
        if (!run_) {
            return;
        }
        Json line = std::move(run_->start);
        line["end"] = Elapsed();
        line["frames"] = run_->frames;
        line["bytes"] = run_->bytes;
        line["sha256"] = Hash::ToHex(run_->hash.Finish());
        line["pauses"] = run_->pauses;
        line["pauseMs"] = run_->pauseMs;
        line["first"] = Hash::ToHex(run_->first);
        line["last"] = Hash::ToHex(run_->last);
        Append(LineText(line));
        run_.reset();
    }

    Platform::HidBackend& inner_;
    Platform::HidHolder* holder_;
    Platform::HidIdentity* identity_;
    mutable std::mutex lock_;
    Host::OutputFile file_;
    const bool fullFrames_;
    const std::chrono::steady_clock::time_point begin_;
    int error_ = 0;
    std::map<HANDLE, Handle> handles_;
    Json lastDevice_;
    std::optional<DataRun> run_;
};

Recorder::Recorder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

std::unique_ptr<Recorder> Recorder::Start(const std::filesystem::path& path,
                                          const RecordingOptions& options, int& error) {
    // On failure the caller gets null with the code in error, and the current backend stays in
    // place. A header that cannot be written does not fail the start; it shows through Intact and
    // Error.
    Host::OutputFile file = Host::OutputFile::Create(path, error);
    if (!file.IsOpen()) {
        return nullptr;
    }
    auto backend = std::make_unique<Backend>(Platform::CurrentHidBackend(), std::move(file),
                                             options.fullFrames);
    backend->WriteHeader(options.program);
    // The platform gets a bare pointer. Moving the unique_ptr on the next line does not move the
    // Backend, so the pointer stays good as long as the Recorder lives.
    Platform::SetHidBackend(backend.get());
    return std::unique_ptr<Recorder>(new Recorder(std::move(backend)));
}

Recorder::~Recorder() {
    End();
}

// Runs once however often it is called, so an explicit call and the destructor do not clash. The
// Backend itself is kept, and Intact and Error still answer afterwards.
void Recorder::End() {
    if (ended_) {
        return;
    }
    ended_ = true;
    backend_->Finish();
    // Puts back the backend found at Start, replacing whatever is current now.
    Platform::SetHidBackend(&backend_->Inner());
}

// The last run may be written only in End, so the answer is final only after that.
bool Recorder::Intact() const {
    return backend_->Error() == 0;
}

int Recorder::Error() const {
    return backend_->Error();
}

} // namespace Flow
