// The simulated HID bus. One lock guards the bus; device models are called outside it, so a
// model may queue input or unplug its device from inside a callback.
#include <sim/SimHid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_map>

namespace OrvikSim {

namespace {

using NymFirmware::HANDLE;
using NymFirmware::Platform::WaitResult;

// Relies on Read being the last enumerator of Op. An operation added after it would index past the
// end of `calls`.
constexpr std::size_t OpCount = static_cast<std::size_t>(Op::Read) + 1;

// The HID device-interface class GUID, as Windows defines it.
constexpr NymFirmware::GUID HidClassGuid = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The handle values start well above small integers so that a mix-up with a count shows.
constexpr std::uintptr_t FirstHandle = 0x5100;

// One per thread, so a failure in a reader thread does not overwrite the error a writer is about
// to ask for. A successful call leaves the old value in place.
thread_local int t_lastError = 0;

// Returns false so that a caller can record the error and fail in one expression; in `ok ||
// Fail(error)` it runs only when ok is false.
bool Fail(int error) {
    t_lastError = error;
    return false;
}

// The devices present when the snapshot was taken. Positions in it are indices into this list, not
// bus positions: with device 0 of three unplugged, snapshot position 0 is device 1. The pointers
// are borrowed from the bus.
struct SimSnapshot {
    std::vector<SimDevice*> devices;
};

// Undoes the cast made in TakeSnapshot, so it holds only for snapshots that this backend gave out.
SimSnapshot* AsSim(NymFirmware::Platform::Snapshot* snapshot) {
    return reinterpret_cast<SimSnapshot*>(snapshot);
}

// The position keeps paths apart when two devices share their IDs, as in
// "sim:hid#vid_0a1b&pid_00ff#pos2".
std::string MakePath(const DeviceTraits& traits, int position) {
    char path[64];
    std::snprintf(path, sizeof path, "sim:hid#vid_%04x&pid_%04x#pos%d", traits.vendorId,
                  traits.productId, position);
    return path;
}

DeviceTraits WithPort(DeviceTraits traits, int position) {
    if (traits.port.empty()) {
        traits.port = "1-" + std::to_string(position + 1);
    }
    return traits;
}

// A null pointer gives an empty vector whatever the length says.
std::vector<std::uint8_t> Bytes(const unsigned char* data, std::size_t length) {
    return data == nullptr ? std::vector<std::uint8_t>{}
                           : std::vector<std::uint8_t>(data, data + length);
}

} // namespace

// The default model accepts each transfer; a model overrides just the callbacks it cares about. A
// nonzero return is the error the caller of the transfer gets.
int DeviceModel::OnOutputReport(SimDevice&, const std::vector<std::uint8_t>&) {
    return 0;
}
int DeviceModel::OnSetFeature(SimDevice&, const std::vector<std::uint8_t>&) {
    return 0;
}
int DeviceModel::OnGetFeature(SimDevice&, std::vector<std::uint8_t>&) {
    return 0;
}

namespace {

// What an outgoing transfer needs from the bus, gathered under its lock.
struct Target {
    SimDevice* device = nullptr;
    std::shared_ptr<DeviceModel> model;
    int error = 0;
    std::chrono::milliseconds stall{0}; // how long a write waits for the device to take it
};

} // namespace

struct SimHidBackend::State {
    // Fires once, at an absolute call number of its operation.
    struct NthFailure {
        Op op;
        int atCall;
        int error;
    };
    // Fires each time its position is asked for, until ClearFailures.
    struct PositionFailure {
        Op op;
        unsigned position;
        int error;
    };

    mutable std::mutex mutex;
    std::condition_variable inputChanged;
    std::vector<std::unique_ptr<SimDevice>> devices;
    std::unordered_map<std::uintptr_t, SimDevice*> handles;
    // The open each handle came from: a duplicate shares its original's, and with it the hold.
    std::unordered_map<std::uintptr_t, int> opens;
    std::uintptr_t nextHandle = FirstHandle;
    int nextOpen = 1;
    int openSnapshots = 0;
    std::array<int, OpCount> calls{};
    std::vector<NthFailure> nthFailures;
    std::vector<PositionFailure> positionFailures;
    std::vector<Event> events;
    std::atomic<bool> logging{true};
    std::atomic<bool> realSleep{false};
    // The bus's own clock in simulated time; empty outside it.
    std::optional<std::chrono::steady_clock::time_point> simulatedNow;

    // The caller holds the lock.
    std::chrono::steady_clock::time_point Now() const {
        return simulatedNow ? *simulatedNow : std::chrono::steady_clock::now();
    }

    // Moves simulated time on to `until`, never back. The caller holds the lock.
    void AdvanceTo(std::chrono::steady_clock::time_point until) {
        if (simulatedNow && until > *simulatedNow) {
            *simulatedNow = until;
        }
    }

    // How a stalled write or a pause passes: in simulated time it moves the clock on at once.
    // False outside simulated time, where the caller waits for real.
    bool Pass(std::chrono::milliseconds wait) {
        const std::lock_guard lock(mutex);
        if (!simulatedNow) {
            return false;
        }
        AdvanceTo(*simulatedNow + wait);
        return true;
    }

    // Counts a call of `op` and gives the error injected for it, or 0. Caller holds the lock.
    int Begin(Op op) {
        const int call = ++calls[static_cast<std::size_t>(op)];
        const auto failure =
            std::find_if(nthFailures.begin(), nthFailures.end(),
                         [&](const NthFailure& f) { return f.op == op && f.atCall == call; });
        if (failure == nthFailures.end()) {
            return 0;
        }
        const int error = failure->error;
        // Removed so that it strikes only once. The counter has moved past this call, so the same
        // failure could not match again anyway.
        nthFailures.erase(failure);
        return error;
    }

    int Begin(Op op, unsigned position) {
        // Counts the call once and lets a failure set by FailNth win over one set for the
        // position.
        const int error = Begin(op);
        if (error != 0) {
            return error;
        }
        for (const PositionFailure& failure : positionFailures) {
            if (failure.op == op && failure.position == position) {
                return failure.error;
            }
        }
        return 0;
    }

    // The present device at `path`; null for none. The caller holds the lock.
    const SimDevice* PresentAt(const std::string& path) const {
        for (const auto& device : devices) {
            if (device->present_ && device->Path() == path) {
                return device.get();
            }
        }
        return nullptr;
    }

    // Null for a handle that was closed or never given out. A null handle is not found either, as
    // values start at FirstHandle.
    SimDevice* Find(HANDLE handle) const {
        const auto found = handles.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == handles.end() ? nullptr : found->second;
    }

    // Stores in `text` what `read` gives of the device behind `handle`, under the lock; the error
    // of reaching it otherwise.
    template <typename Read> int HandleText(HANDLE handle, std::string& text, Read read) {
        std::lock_guard lock(mutex);
        const SimDevice* device = Find(handle);
        if (const int error = Reach(device); error != 0) {
            return error;
        }
        text = read(*device);
        return 0;
    }

    // The same of the present device at `path`, without an open: ENOENT for none.
    template <typename Read> int PathText(const std::string& path, std::string& text, Read read) {
        std::lock_guard lock(mutex);
        const SimDevice* device = PresentAt(path);
        if (device == nullptr) {
            return PlatformError(ENOENT);
        }
        text = read(*device);
        return 0;
    }

    // The error an operation on `device` meets: EBADF for a handle the bus never gave out,
    // ENODEV once the device is unplugged, as the platform gives them.
    static int Reach(const SimDevice* device) {
        if (device == nullptr) {
            return PlatformError(EBADF);
        }
        return device->present_ ? 0 : PlatformError(ENODEV);
    }

    // Counts a call of `op` on `handle` and gives the error it meets, 0 when it may go on.
    // The caller holds the lock.
    int Enter(HANDLE handle, Op op, SimDevice*& device) {
        // Looked up before the injected error is considered, so a failed call is still logged with
        // its device. The injected error wins over EBADF and ENODEV, which means `device` may be
        // null whenever the result is nonzero.
        device = Find(handle);
        const int error = Begin(op);
        return error != 0 ? error : Reach(device);
    }

    // What an outgoing transfer of `op` on `handle` needs, gathered under the lock.
    Target Acquire(HANDLE handle, Op op) {
        std::lock_guard lock(mutex);
        Target target;
        target.error = Enter(handle, op, target.device);
        if (target.error == 0) {
            target.model = target.device->model_;
            if (op == Op::Write && target.device->writesToStall_ > 0 &&
                --target.device->writesToStall_ == 0) {
                target.stall = target.device->writeStall_;
            }
        }
        return target;
    }

    HANDLE NewHandle(SimDevice* device, int open) {
        const std::uintptr_t value = nextHandle++;
        handles.emplace(value, device);
        opens.emplace(value, open);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a number the bus looks up, never followed
        return reinterpret_cast<HANDLE>(value);
    }

    int OpenOf(HANDLE handle) const {
        const auto found = opens.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == opens.end() ? 0 : found->second;
    }

    // Forgets the handle; the last handle of an open lets go of its hold. False for a handle the
    // bus never gave out.
    bool Forget(HANDLE handle) {
        const auto value = reinterpret_cast<std::uintptr_t>(handle);
        const auto found = handles.find(value);
        if (found == handles.end()) {
            return false;
        }
        SimDevice* device = found->second;
        const int open = OpenOf(handle);
        handles.erase(found);
        opens.erase(value);
        const bool openEnds = std::none_of(opens.begin(), opens.end(),
                                           [&](const auto& entry) { return entry.second == open; });
        if (openEnds && device->heldBy_ == open) {
            device->heldBy_ = 0;
        }
        return true;
    }

    // Waits until the device's oldest report has arrived or the device is gone; false when the
    // deadline passed first. The caller holds `lock`.
    bool WaitForInput(std::unique_lock<std::mutex>& lock, const SimDevice& device,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
        using Clock = std::chrono::steady_clock;
        for (;;) {
            const Clock::time_point now = Now();
            if (!device.present_ ||
                (!device.input_.empty() && device.input_.front().arrival <= now)) {
                return true;
            }
            if (deadline && now >= *deadline) {
                return false;
            }
            std::optional<Clock::time_point> until = deadline;
            if (!device.input_.empty() && (!until || device.input_.front().arrival < *until)) {
                until = device.input_.front().arrival;
            }
            if (simulatedNow && until) {
                // Nothing happens in between: the clock skips to the arrival or the deadline.
                AdvanceTo(*until);
            } else if (until) {
                inputChanged.wait_until(lock, *until);
            } else {
                inputChanged.wait(lock);
            }
        }
    }

    // The caller holds the mutex, which also makes the order of events the order in which they
    // were logged.
    void Log(Event event) {
        if (logging.load(std::memory_order_relaxed)) {
            events.push_back(std::move(event));
        }
    }
};

namespace {

// Gives -1 for an unknown handle, the same value Sleep events carry.
int PositionOf(const SimDevice* device) {
    return device == nullptr ? -1 : device->Position();
}

} // namespace

SimDevice::SimDevice(SimHidBackend& bus, int position, DeviceTraits traits,
                     std::shared_ptr<DeviceModel> model)
    : bus_(bus), position_(position), traits_(WithPort(std::move(traits), position)),
      path_(MakePath(traits_, position)), model_(std::move(model)) {}

void SimDevice::QueueInput(std::vector<std::uint8_t> report, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(bus_.state_->mutex);
        auto arrival = bus_.state_->Now() + delay;
        if (!input_.empty()) {
            arrival = std::max(arrival, input_.back().arrival);
        }
        input_.push_back({std::move(report), arrival});
    }
    bus_.state_->inputChanged.notify_all();
}

// Also counts reports whose arrival time has not come yet.
std::size_t SimDevice::PendingInput() const {
    std::lock_guard lock(bus_.state_->mutex);
    return input_.size();
}

// Only marks the device as gone and wakes its readers, which then fail with ENODEV. The object and
// its open handles stay, and the handles can still be closed.
void SimDevice::Unplug() {
    {
        std::lock_guard lock(bus_.state_->mutex);
        present_ = false;
    }
    bus_.state_->inputChanged.notify_all();
}

// Applies to later calls of Open; handles already open keep working and can be duplicated. An
// error of 0 lets Open succeed again.
void SimDevice::RefuseOpen(int error) {
    std::lock_guard lock(bus_.state_->mutex);
    openError_ = error;
}

// Checked by Hold once the handle has proved usable; 0 lifts the refusal. Holds already counted
// stay.
void SimDevice::RefuseHold(int error) {
    std::lock_guard lock(bus_.state_->mutex);
    holdError_ = error;
}

void SimDevice::StallWrite(int nth, std::chrono::milliseconds stall) {
    std::lock_guard lock(bus_.state_->mutex);
    writesToStall_ = nth;
    writeStall_ = stall;
}

// The number of successful Hold calls over the device's life; closing a handle does not lower it.
int SimDevice::Holds() const {
    std::lock_guard lock(bus_.state_->mutex);
    return holds_;
}

bool SimDevice::Present() const {
    std::lock_guard lock(bus_.state_->mutex);
    return present_;
}

// Takes effect from the next transfer; one already under way finishes with the model it picked up
// in Acquire.
void SimDevice::SetModel(std::shared_ptr<DeviceModel> model) {
    std::lock_guard lock(bus_.state_->mutex);
    model_ = std::move(model);
}

SimHidBackend::SimHidBackend() : state_(std::make_unique<State>()) {}

SimHidBackend::~SimHidBackend() = default;

SimDevice& SimHidBackend::AddDevice(const DeviceTraits& traits,
                                    std::shared_ptr<DeviceModel> model) {
    std::lock_guard lock(state_->mutex);
    // The index the device is about to get, read under the same lock as the insertion so that two
    // callers cannot get the same one.
    const int position = static_cast<int>(state_->devices.size());
    state_->devices.push_back(
        std::unique_ptr<SimDevice>(new SimDevice(*this, position, traits, std::move(model))));
    return *state_->devices.back();
}

SimDevice& SimHidBackend::Device(int position) {
    std::lock_guard lock(state_->mutex);
    // A position out of range throws std::out_of_range. A negative one does too, as the cast makes
    // it a huge index.
    return *state_->devices.at(static_cast<std::size_t>(position));
}

void SimHidBackend::FailNth(Op op, int nth, int error) {
    std::lock_guard lock(state_->mutex);
    // Turns the relative count into an absolute call number: after 3 calls, nth = 1 strikes the
    // 4th.
    const int call = state_->calls[static_cast<std::size_t>(op)] + nth;
    state_->nthFailures.push_back({op, call, error});
}

// Works for InterfaceAt and InterfacePath, the operations that hand a position to Begin. The
// position is the one within the snapshot, not on the bus.
void SimHidBackend::FailAtPosition(Op op, unsigned position, int error) {
    std::lock_guard lock(state_->mutex);
    state_->positionFailures.push_back({op, position, error});
}

// Drops injected failures only; call counts and the refusals set on single devices remain.
void SimHidBackend::ClearFailures() {
    std::lock_guard lock(state_->mutex);
    state_->nthFailures.clear();
    state_->positionFailures.clear();
}

// Duplicates count separately, so a test can compare this with 0 to find a handle left open.
int SimHidBackend::OpenHandles() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->handles.size());
}

int SimHidBackend::OpenSnapshots() const {
    std::lock_guard lock(state_->mutex);
    return state_->openSnapshots;
}

// Includes calls that failed. Read and ReadTimed share the count of Op::Read.
int SimHidBackend::Calls(Op op) const {
    std::lock_guard lock(state_->mutex);
    return state_->calls[static_cast<std::size_t>(op)];
}

std::vector<Event> SimHidBackend::Events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

// Taken from the event log in order, so pauses made while logging was off, or before ClearEvents,
// are absent.
std::vector<unsigned> SimHidBackend::Pauses() const {
    std::lock_guard lock(state_->mutex);
    std::vector<unsigned> pauses;
    for (const Event& event : state_->events) {
        if (event.kind == Event::Kind::Sleep) {
            pauses.push_back(event.milliseconds);
        }
    }
    return pauses;
}

void SimHidBackend::ClearEvents() {
    std::lock_guard lock(state_->mutex);
    state_->events.clear();
}

void SimHidBackend::SetLogging(bool on) {
    state_->logging.store(on);
}

void SimHidBackend::SetRealSleep(bool on) {
    state_->realSleep.store(on);
}

void SimHidBackend::SetSimulatedTime(bool on) {
    const std::lock_guard lock(state_->mutex);
    if (!on) {
        state_->simulatedNow.reset();
    } else if (!state_->simulatedNow) {
        state_->simulatedNow = std::chrono::steady_clock::now();
    }
}

std::chrono::steady_clock::time_point SimHidBackend::Now() {
    const std::lock_guard lock(state_->mutex);
    return state_->Now();
}

void SimHidBackend::GetHidGuid(NymFirmware::GUID* guid) {
    *guid = HidClassGuid;
}

// The GUID is ignored, as the bus holds nothing but HID devices.
NymFirmware::Platform::Snapshot* SimHidBackend::TakeSnapshot(const NymFirmware::GUID&) {
    std::lock_guard lock(state_->mutex);
    if (const int error = state_->Begin(Op::Snapshot); error != 0) {
        Fail(error);
        return nullptr;
    }
    auto snapshot = std::make_unique<SimSnapshot>();
    for (const auto& device : state_->devices) {
        if (device->present_) {
            snapshot->devices.push_back(device.get());
        }
    }
    ++state_->openSnapshots;
    // Ownership passes to the caller, who gives it back through ReleaseSnapshot; until then it
    // counts in openSnapshots.
    return reinterpret_cast<NymFirmware::Platform::Snapshot*>(snapshot.release());
}

bool SimHidBackend::InterfaceAt(NymFirmware::Platform::Snapshot* snapshot, unsigned position) {
    std::lock_guard lock(state_->mutex);
    if (const int error = state_->Begin(Op::InterfaceAt, position); error != 0) {
        return Fail(error);
    }
    if (snapshot == nullptr) {
        return Fail(PlatformError(EINVAL));
    }
    // ENOENT past the last device is how a caller counting positions upward learns that the list
    // has ended.
    return position < AsSim(snapshot)->devices.size() || Fail(PlatformError(ENOENT));
}

bool SimHidBackend::InterfacePath(NymFirmware::Platform::Snapshot* snapshot, unsigned position,
                                  std::string& path) {
    std::lock_guard lock(state_->mutex);
    // Counted and checked for injected failures before the arguments are looked at. On any failure
    // `path` is left untouched.
    if (const int error = state_->Begin(Op::InterfacePath, position); error != 0) {
        return Fail(error);
    }
    if (snapshot == nullptr) {
        return Fail(PlatformError(EINVAL));
    }
    const std::vector<SimDevice*>& devices = AsSim(snapshot)->devices;
    if (position >= devices.size()) {
        return Fail(PlatformError(ENOENT));
    }
    // Also given for a device unplugged since the snapshot; the Open that follows is what fails,
    // with ENOENT.
    path = devices[position]->Path();
    return true;
}

// Unlike its neighbours it does not go through Begin, so it is neither counted nor open to
// injected failures.
bool SimHidBackend::InterfaceIds(NymFirmware::Platform::Snapshot* snapshot, unsigned position,
                                 NymFirmware::Platform::Attributes* ids) {
    std::lock_guard lock(state_->mutex);
    if (snapshot == nullptr) {
        return Fail(PlatformError(EINVAL));
    }
    const std::vector<SimDevice*>& devices = AsSim(snapshot)->devices;
    if (position >= devices.size()) {
        return Fail(PlatformError(ENOENT));
    }
    *ids = {devices[position]->traits_.vendorId, devices[position]->traits_.productId};
    return true;
}

void SimHidBackend::ReleaseSnapshot(NymFirmware::Platform::Snapshot* snapshot) {
    if (snapshot == nullptr) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    // Frees only the list; the devices in it belong to the bus.
    delete AsSim(snapshot);
    --state_->openSnapshots;
}

HANDLE SimHidBackend::Open(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    if (const int error = state_->Begin(Op::Open); error != 0) {
        Fail(error);
        return nullptr;
    }
    for (const auto& device : state_->devices) {
        if (device->present_ && device->Path() == path) {
            if (device->openError_ != 0) {
                Fail(device->openError_);
                return nullptr;
            }
            return state_->NewHandle(device.get(), state_->nextOpen++);
        }
    }
    Fail(PlatformError(ENOENT));
    return nullptr;
}

bool SimHidBackend::Hold(HANDLE handle) {
    std::lock_guard lock(state_->mutex);
    SimDevice* device = nullptr;
    int error = state_->Enter(handle, Op::Hold, device);
    if (error == 0) {
        error = device->holdError_;
    }
    const int open = state_->OpenOf(handle);
    if (error == 0 && device->heldBy_ != 0 && device->heldBy_ != open) {
        error = PlatformError(EBUSY);
    }
    if (error != 0) {
        return Fail(error);
    }
    device->heldBy_ = open;
    ++device->holds_;
    return true;
}

HANDLE SimHidBackend::Duplicate(HANDLE handle) {
    std::lock_guard lock(state_->mutex);
    if (const int error = state_->Begin(Op::Duplicate); error != 0) {
        Fail(error);
        return nullptr;
    }
    SimDevice* device = state_->Find(handle);
    if (device == nullptr) {
        Fail(PlatformError(EBADF));
        return nullptr;
    }
    return state_->NewHandle(device, state_->OpenOf(handle));
}

bool SimHidBackend::Close(HANDLE handle) {
    std::lock_guard lock(state_->mutex);
    const int error = state_->Begin(Op::Close);
    if (!state_->Forget(handle)) {
        return Fail(PlatformError(EBADF));
    }
    return error == 0 || Fail(error);
}

bool SimHidBackend::GetAttributes(HANDLE handle, NymFirmware::Platform::Attributes* attributes) {
    std::lock_guard lock(state_->mutex);
    SimDevice* device = nullptr;
    int error = state_->Enter(handle, Op::Attributes, device);
    if (error != 0) {
        return Fail(error);
    }
    attributes->VendorID = device->Traits().vendorId;
    attributes->ProductID = device->Traits().productId;
    return true;
}

// A simulated device has a single top-level collection, whatever page is asked for.
bool SimHidBackend::GetCapabilities(HANDLE handle, unsigned int,
                                    NymFirmware::Platform::Capabilities* caps) {
    std::lock_guard lock(state_->mutex);
    SimDevice* device = nullptr;
    int error = state_->Enter(handle, Op::Capabilities, device);
    if (error != 0) {
        return Fail(error);
    }
    const DeviceTraits& traits = device->Traits();
    *caps = {traits.usagePage, traits.inputReportLength, traits.outputReportLength,
             traits.featureReportLength};
    return true;
}

bool SimHidBackend::SetFeature(HANDLE handle, const unsigned char* report, std::size_t length) {
    // Acquire takes and releases the lock, so the callback runs without it and may call QueueInput
    // or Unplug. The lock is taken again just for the log.
    Target target = state_->Acquire(handle, Op::SetFeature);
    const std::vector<std::uint8_t> bytes = Bytes(report, length);
    if (target.model != nullptr) {
        target.error = target.model->OnSetFeature(*target.device, bytes);
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->Log({Event::Kind::SetFeature, PositionOf(target.device), bytes, 0, target.error});
    }
    return target.error == 0 || Fail(target.error);
}

bool SimHidBackend::GetFeature(HANDLE handle, unsigned char* report, std::size_t length) {
    Target target = state_->Acquire(handle, Op::GetFeature);
    // Starts out as the caller's buffer, so the model can see what was put there, such as the
    // report ID in the first byte.
    std::vector<std::uint8_t> bytes = Bytes(report, length);
    if (target.model != nullptr) {
        target.error = target.model->OnGetFeature(*target.device, bytes);
        if (target.error == 0) {
            // Copied back only on success, and cut to the caller's length in case the model made
            // the vector longer.
            std::copy_n(bytes.begin(), std::min(length, bytes.size()), report);
        }
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->Log({Event::Kind::GetFeature, PositionOf(target.device), bytes, 0, target.error});
    }
    return target.error == 0 || Fail(target.error);
}

bool SimHidBackend::Write(HANDLE handle, const unsigned char* report, std::size_t length,
                          std::size_t* written) {
    Target target = state_->Acquire(handle, Op::Write);
    if (target.stall.count() > 0) {
        // Outside the bus's lock: the other threads' reads and writes go on meanwhile.
        const std::chrono::milliseconds bound(NymFirmware::Quillon::WriteTimeoutMs);
        if (!state_->Pass(std::min(target.stall, bound))) {
            std::this_thread::sleep_for(std::min(target.stall, bound));
        }
        if (target.stall > bound) {
            target.error = PlatformError(ETIMEDOUT);
            target.model = nullptr;
        }
    }
    const bool logging = state_->logging.load(std::memory_order_relaxed);
    if (target.model != nullptr || logging) {
        const std::vector<std::uint8_t> bytes = Bytes(report, length);
        if (target.model != nullptr) {
            target.error = target.model->OnOutputReport(*target.device, bytes);
        }
        if (logging) {
            std::lock_guard lock(state_->mutex);
            state_->Log({Event::Kind::Write, PositionOf(target.device), bytes, 0, target.error});
        }
    }
    if (target.error != 0) {
        return Fail(target.error);
    }
    if (written != nullptr) {
        *written = length;
    }
    return true;
}

namespace {

// Moves the oldest queued report into `buffer`, at most `length` bytes of it.
template <class Queue>
std::vector<std::uint8_t> TakeInput(Queue& input, unsigned char* buffer, std::size_t length,
                                    std::size_t* read) {
    // The caller holds the lock and has made sure the queue is not empty.
    std::vector<std::uint8_t> report = std::move(input.front().bytes);
    input.pop_front();
    const std::size_t count = std::min(length, report.size());
    std::copy_n(report.begin(), count, buffer);
    // Cut to what the reader got, for the log. With a 64-byte report and a 16-byte buffer, the
    // other 48 bytes are lost and do not wait for the next read.
    report.resize(count);
    if (read != nullptr) {
        *read = count;
    }
    return report;
}

} // namespace

bool SimHidBackend::Read(HANDLE handle, unsigned char* buffer, std::size_t length,
                         std::size_t* read) {
    std::unique_lock lock(state_->mutex);
    SimDevice* device = state_->Find(handle);
    int error = state_->Begin(Op::Read);
    if (error == 0) {
        error =
            device != nullptr && !device->present_ ? UnpluggedReadError() : State::Reach(device);
    }
    std::vector<std::uint8_t> bytes;
    if (error == 0) {
        state_->WaitForInput(lock, *device, std::nullopt);
        if (device->present_) {
            bytes = TakeInput(device->input_, buffer, length, read);
        } else {
            error = UnpluggedReadError();
        }
    }
    state_->Log({Event::Kind::Read, PositionOf(device), std::move(bytes), 0, error});
    return error == 0 || Fail(error);
}

WaitResult SimHidBackend::ReadTimed(HANDLE handle, unsigned char* buffer, std::size_t length,
                                    int timeoutMs, std::size_t* read) {
    std::unique_lock lock(state_->mutex);
    SimDevice* device = nullptr;
    int error = state_->Enter(handle, Op::Read, device);
    std::vector<std::uint8_t> bytes;
    if (error == 0) {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (timeoutMs >= 0) {
            deadline = state_->Now() + std::chrono::milliseconds(timeoutMs);
        }
        if (!state_->WaitForInput(lock, *device, deadline)) {
            t_lastError = PlatformError(ETIMEDOUT);
            return WaitResult::Timeout;
        }
        if (device->present_) {
            bytes = TakeInput(device->input_, buffer, length, read);
        } else {
            error = PlatformError(ENODEV);
        }
    }
    state_->Log({Event::Kind::Read, PositionOf(device), std::move(bytes), 0, error});
    if (error != 0) {
        Fail(error);
        return WaitResult::Failed;
    }
    return WaitResult::Data;
}

bool SimHidBackend::DevicePath(HANDLE handle, std::string& path) {
    const int error =
        state_->HandleText(handle, path, [](const SimDevice& device) { return device.Path(); });
    return error == 0 || Fail(error);
}

bool SimHidBackend::DevicePort(HANDLE handle, std::string& port) {
    const int error = state_->HandleText(
        handle, port, [](const SimDevice& device) { return device.traits_.port; });
    return error == 0 || Fail(error);
}

bool SimHidBackend::DeviceSerial(HANDLE handle, std::string& serial) {
    const int error = state_->HandleText(
        handle, serial, [](const SimDevice& device) { return device.traits_.serial; });
    return error == 0 || Fail(error);
}

bool SimHidBackend::PathPort(const std::string& path, std::string& port) {
    const int error =
        state_->PathText(path, port, [](const SimDevice& device) { return device.traits_.port; });
    return error == 0 || Fail(error);
}

bool SimHidBackend::PathSerial(const std::string& path, std::string& serial) {
    const int error = state_->PathText(
        path, serial, [](const SimDevice& device) { return device.traits_.serial; });
    return error == 0 || Fail(error);
}

int SimHidBackend::LastError() {
    return t_lastError;
}

void SimHidBackend::Sleep(unsigned milliseconds) {
    {
        std::lock_guard lock(state_->mutex);
        state_->Log({Event::Kind::Sleep, -1, {}, milliseconds, 0});
    }
    if (!state_->Pass(std::chrono::milliseconds(milliseconds)) && state_->realSleep.load()) {
        NymFirmware::Platform::NativeHidBackend().Sleep(milliseconds);
    }
}

// Hands over a plain pointer, so the backend must outlive this object.
ScopedBackend::ScopedBackend(NymFirmware::Platform::HidBackend& backend) {
    NymFirmware::Platform::SetHidBackend(&backend);
}

ScopedBackend::~ScopedBackend() {
    // Sets null instead of restoring an earlier backend, so scopes should not be nested: the end
    // of the inner one would take away the outer one's backend as well.
    NymFirmware::Platform::SetHidBackend(nullptr);
}

} // namespace OrvikSim
