// The program's only path to the cooler: opening it and carrying frames to and from device 0 of
// its transport, g_device or a link's own.
#include "LinkInternal.h"

#include <quillon/QuillonPlatform.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

NymFirmware::Quillon g_device(false);
int g_reportLength = Cooler::ProtocolReportLength;

namespace Cooler {
namespace {

constexpr int DeviceIndex = 0;
// No address command precedes a plain report.
constexpr int PlainAddress = -1;

// Counts the opens of g_device: a link holds the count of the open that made it, and holds the
// cooler only while no later open or close has happened. 0 stands for no open.
std::atomic<std::uint64_t> g_openCount{0};

std::uint64_t BeginOpen() {
    return g_openCount.fetch_add(1) + 1;
}

// Carries one report out and, for a query, its reply in; sized for a whole reply.
using ReportBuffer = std::array<unsigned char, ProtocolReportLength>;
static_assert(ReplyLength <= ProtocolReportLength);

// A zero-filled report holding the frame's first min(length, report length) bytes.
ReportBuffer MakeReport(const unsigned char* frame, int length) {
    ReportBuffer report{};
    const int covered = std::min(length, ProtocolReportLength);
    if (covered > 0) {
        std::memcpy(report.data(), frame, static_cast<std::size_t>(covered));
    }
    return report;
}

// Now, on the clock the backend's timed reads wait on.
std::chrono::steady_clock::time_point WaitNow() {
    auto* clock =
        dynamic_cast<NymFirmware::Platform::HidClock*>(&NymFirmware::Platform::CurrentHidBackend());
    return clock != nullptr ? clock->Now() : std::chrono::steady_clock::now();
}

// Whether a report is the reply to an earlier query rather than to this one: byte 1 names another
// command of the protocol. A reply that came after its own query's wait gave up arrives during a
// later wait; taken for that query's answer, the free space would be read from a version reply.
// A report with 0 or this query's own command there is taken, so a cooler that echoes nothing
// is answered as before.
bool IsStaleReply(const unsigned char* report, int bytesRead, unsigned char command) {
    if (bytesRead <= static_cast<int>(Internal::CommandOffset)) {
        return false;
    }
    const unsigned char named = report[Internal::CommandOffset];
    return named != command && std::find(Internal::Commands.begin(), Internal::Commands.end(),
                                         named) != Internal::Commands.end();
}

// Reads the reply to the query of `command` into `buffer`. A read that brings nothing is repeated
// until the total wait or the number of empty reads runs out; a stale reply is discarded within
// the same wait, at most MaxStaleReports of them, so a cooler streaming them cannot hold us.
Failure ReadReply(NymFirmware::Quillon& device, unsigned char* buffer, unsigned char command) {
    const auto deadline = WaitNow() + std::chrono::milliseconds(ReplyWaitMs);
    int lastStatus = NymFirmware::Quillon::ReadTimedOut;
    int failed = 0;
    int stale = 0;
    while (failed < MaxFailedReplyReads && stale < MaxStaleReports) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WaitNow());
        if (left.count() <= 0) {
            break;
        }
        int bytesRead = 0;
        lastStatus = device.ReadByteTimed(DeviceIndex, buffer, ReplyLength,
                                          static_cast<int>(left.count()), bytesRead);
        if (lastStatus != 0 || bytesRead <= 0) {
            ++failed;
        } else if (IsStaleReply(buffer, bytesRead, command)) {
            ++stale;
            lastStatus = NymFirmware::Quillon::ReadTimedOut;
        } else {
            return {};
        }
    }
    return {.step = FailedStep::Reply, .error = lastStatus};
}

// Input reports already waiting belong to earlier exchanges, a reply that came after its wait
// gave up among them; left queued, the oldest would be taken for this command's reply.
void DiscardWaitingReports(NymFirmware::Quillon& device) {
    ReportBuffer scratch{};
    for (int i = 0; i < MaxStaleReports; ++i) {
        int bytesRead = 0;
        if (device.ReadByteTimed(DeviceIndex, scratch.data(), static_cast<int>(scratch.size()), 0,
                                 bytesRead) != 0) {
            return;
        }
    }
}

// Whether the protocol fits a device of these report lengths. The data frames' count byte is laid
// out for 256-byte reports; at any other length the cooler would store a corrupted package.
// Replies are read as 256 bytes, and Windows fails a read shorter than the device's input
// reports. Such a cooler is not kept open for traffic.
Failure ProtocolFits(const NymFirmware::HidDeviceInfo& info) {
    if (info.OutputReportLength != ProtocolReportLength) {
        return {.step = FailedStep::ReportLength, .value = info.OutputReportLength};
    }
    if (info.InputReportLength != ReplyLength) {
        return {.step = FailedStep::InputReportLength, .value = info.InputReportLength};
    }
    return {};
}

// Takes the cooler that the last Initialize found as the one to talk to, if the protocol fits it.
Failure AdoptOpenedCooler() {
    Failure fits = ProtocolFits(g_device.m_Devices[DeviceIndex]);
    if (fits.Failed()) {
        g_device.Destroy();
        return fits;
    }
    g_reportLength = g_device.m_Devices[DeviceIndex].OutputReportLength;
    return {};
}

// The first cooler that was seen but could not be opened: the open's error, its product and its
// device path.
struct Refusal {
    int error = 0;
    unsigned int productId = 0;
    std::string node;
};

// Looks for a cooler of `productId`: nothing when none opened, or whether the one that opened is
// kept. `refused` keeps the first cooler that was seen but could not be opened.
std::optional<Failure> OpenProduct(unsigned int productId, Refusal& refused) {
    if (g_device.Initialize(VendorId, productId, UsagePage) > 0) {
        return AdoptOpenedCooler();
    }
    if (refused.error == 0) {
        refused = {NymFirmware::Quillon::LastOpenFailure(), productId,
                   NymFirmware::Quillon::LastOpenFailurePath()};
    }
    return std::nullopt;
}

Failure NotFound(const Refusal& refused) {
    if (refused.error != 0) {
        return {.step = FailedStep::OpenRefused,
                .error = refused.error,
                .value = static_cast<std::int64_t>(refused.productId),
                .node = refused.node};
    }
    return {.step = FailedStep::NoCooler};
}

// The product ID of the cooler that the first of `productIds` to yield one opened, or why none
// is open.
template <typename Products> Result<unsigned int> OpenFirstOf(const Products& productIds) {
    Refusal refused;
    for (const unsigned int productId : productIds) {
        if (const std::optional<Failure> adopted = OpenProduct(productId, refused)) {
            return {.value = productId, .failure = *adopted};
        }
    }
    return {.failure = NotFound(refused)};
}

// One of the texts that name the device at `index`; empty when the platform tells none.
std::string DeviceText(NymFirmware::Quillon& device, int index, int kind) {
    char text[NymFirmware::Quillon::MaxDeviceTextLength + 1];
    return device.GetDeviceText(index, kind, text, sizeof text) == 0 ? std::string(text)
                                                                     : std::string();
}

// The device at `index` of `all`, moved to a transport object of its own: the slot's handle is
// the new object's, and `all` no longer closes it.
std::unique_ptr<OwnTransport> TakeSlot(NymFirmware::Quillon& all, int index,
                                       unsigned int productId) {
    auto own = std::make_unique<OwnTransport>();
    // Bypass mode: one slot, and the IDs, with nothing opened.
    own->device.Initialize(VendorId, productId, UsagePage);
    own->device.m_DeviceHandles[DeviceIndex] = all.m_DeviceHandles[index];
    own->device.m_Devices[DeviceIndex] = all.m_Devices[index];
    own->reportLength = all.m_Devices[index].OutputReportLength;
    all.m_DeviceHandles[index] = nullptr;
    all.m_Devices[index] = {};
    return own;
}

void CloseSlot(NymFirmware::Quillon& all, int index) {
    NymFirmware::Platform::CurrentHidBackend().Close(all.m_DeviceHandles[index]);
    all.m_DeviceHandles[index] = nullptr;
    all.m_Devices[index] = {};
}

// Every cooler of `productId` that the protocol fits into `opened`, each on its own transport
// object; why the others stayed closed into `sweep`.
void OpenEveryOf(unsigned int productId, Sweep& sweep,
                 std::vector<std::unique_ptr<OwnTransport>>& opened) {
    NymFirmware::Quillon all(false);
    const int count = all.Initialize(VendorId, productId, UsagePage);
    if (NymFirmware::Quillon::LastOpenFailure() != 0) {
        sweep.refused.push_back({.step = FailedStep::OpenRefused,
                                 .error = NymFirmware::Quillon::LastOpenFailure(),
                                 .value = static_cast<std::int64_t>(productId),
                                 .node = NymFirmware::Quillon::LastOpenFailurePath()});
    }
    for (int index = 0; index < count; ++index) {
        Failure fits = ProtocolFits(all.m_Devices[index]);
        if (fits.Failed()) {
            fits.node = DeviceText(all, index, NymFirmware::Quillon::DevicePathText);
            CloseSlot(all, index);
            sweep.refused.push_back(std::move(fits));
            continue;
        }
        opened.push_back(TakeSlot(all, index, productId));
    }
    // Every slot was taken or closed.
    all.m_DeviceCount = 0;
}

} // namespace

namespace Internal {

Channel SharedChannel() {
    return {g_device, g_reportLength};
}

Failure OpenAny() {
    BeginOpen();
    return OpenFirstOf(ProductIds).failure;
}

Failure WriteFrame(const Channel& channel, const unsigned char* frame, int length) {
    if (channel.reportLength != ProtocolReportLength) {
        return {.step = FailedStep::ReportLength, .value = channel.reportLength};
    }
    ReportBuffer report = MakeReport(frame, length);
    const int status =
        channel.device.WriteByte(DeviceIndex, report.data(), ProtocolReportLength, PlainAddress);
    if (status != 0) {
        return {.step = FailedStep::Write, .error = status};
    }
    return {};
}

Failure Exchange(const Channel& channel, const unsigned char* frame, unsigned char* reply) {
    if (reply == nullptr) {
        return WriteFrame(channel, frame, CommandFrameLength);
    }
    DiscardWaitingReports(channel.device);
    if (Failure written = WriteFrame(channel, frame, CommandFrameLength); written.Failed()) {
        return written;
    }
    ReportBuffer buffer{};
    if (Failure read = ReadReply(channel.device, buffer.data(), frame[Internal::CommandOffset]);
        read.Failed()) {
        return read;
    }
    std::memcpy(reply, buffer.data(), ReplyLength);
    return {};
}

} // namespace Internal

Result<Link> Link::Open(std::span<const unsigned int> productIds) {
    const std::uint64_t open = BeginOpen();
    const Result<unsigned int> opened = OpenFirstOf(productIds);
    if (opened.Failed()) {
        return {.failure = opened.failure};
    }
    Link link(open, opened.value);
    link.node_ = DeviceText(g_device, DeviceIndex, NymFirmware::Quillon::DevicePathText);
    link.port_ = DeviceText(g_device, DeviceIndex, NymFirmware::Quillon::PortText);
    link.serial_ = DeviceText(g_device, DeviceIndex, NymFirmware::Quillon::SerialText);
    return {.value = std::move(link), .failure = {}};
}

Result<Link> Open() {
    return Link::Open(ProductIds);
}

Result<Link> Open(unsigned int productId) {
    const unsigned int only[] = {productId};
    return Link::Open(only);
}

NodeNames NamesOfNode(const std::string& node) {
    char text[NymFirmware::Quillon::MaxDeviceTextLength + 1];
    const auto textOf = [&](int kind) {
        return NymFirmware::Quillon::GetPathText(node.c_str(), kind, text, sizeof text) == 0
                   ? std::string(text)
                   : std::string();
    };
    return {textOf(NymFirmware::Quillon::PortText), textOf(NymFirmware::Quillon::SerialText)};
}

Sweep OpenEvery() {
    Sweep sweep;
    std::vector<std::unique_ptr<OwnTransport>> opened;
    for (const unsigned int productId : ProductIds) {
        OpenEveryOf(productId, sweep, opened);
    }
    for (std::unique_ptr<OwnTransport>& own : opened) {
        const unsigned int productId = own->device.m_ProductId;
        sweep.coolers.push_back(Link(std::move(own), productId));
    }
    return sweep;
}

Link::Link(std::unique_ptr<OwnTransport> own, unsigned int productId)
    : productId_(productId), own_(std::move(own)),
      node_(DeviceText(own_->device, DeviceIndex, NymFirmware::Quillon::DevicePathText)),
      port_(DeviceText(own_->device, DeviceIndex, NymFirmware::Quillon::PortText)),
      serial_(DeviceText(own_->device, DeviceIndex, NymFirmware::Quillon::SerialText)) {}

Link::~Link() {
    Close();
}

Link::Link(Link&& other) noexcept
    : generation_(std::exchange(other.generation_, 0)), productId_(other.productId_),
      own_(std::move(other.own_)), node_(std::move(other.node_)), port_(std::move(other.port_)),
      serial_(std::move(other.serial_)) {}

Link& Link::operator=(Link&& other) noexcept {
    if (this != &other) {
        Close();
        generation_ = std::exchange(other.generation_, 0);
        productId_ = other.productId_;
        own_ = std::move(other.own_);
        node_ = std::move(other.node_);
        port_ = std::move(other.port_);
        serial_ = std::move(other.serial_);
    }
    return *this;
}

bool Link::IsOpen() const {
    return own_ != nullptr || (generation_ != 0 && generation_ == g_openCount.load());
}

void Link::Close() {
    if (own_ != nullptr) {
        own_->device.Destroy();
        own_.reset();
    } else if (IsOpen()) {
        g_device.Destroy();
        BeginOpen();
    }
    generation_ = 0;
}

Internal::Channel Link::Transport() const {
    return own_ != nullptr ? Internal::Channel{own_->device, own_->reportLength}
                           : Internal::SharedChannel();
}

Failure Link::SendFrame(const unsigned char* frame, int length) const {
    if (!IsOpen()) {
        return Internal::NotOpen();
    }
    return Internal::WriteFrame(Transport(), frame, length);
}

Failure Link::SendAndReceive(const unsigned char* frame, unsigned char* reply) const {
    if (!IsOpen()) {
        return Internal::NotOpen();
    }
    return Internal::Exchange(Transport(), frame, reply);
}

bool OpenCooler() {
    return !Internal::OpenAny().Failed();
}

bool SendFrame(const unsigned char* frame, int length) {
    return !Internal::WriteFrame(Internal::SharedChannel(), frame, length).Failed();
}

bool SendAndReceive(const unsigned char* frame, unsigned char* reply) {
    return !Internal::Exchange(Internal::SharedChannel(), frame, reply).Failed();
}

} // namespace Cooler
