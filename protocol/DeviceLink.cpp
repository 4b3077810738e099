// The program's only path to the cooler: opening it and carrying frames to and from device 0.
#include "LinkInternal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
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

// Reads the next input report into `buffer`. A read that brings nothing is repeated until the
// total wait or the number of empty reads runs out.
Failure ReadReply(unsigned char* buffer) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReplyWaitMs);
    int lastStatus = NymFirmware::Quillon::ReadTimedOut;
    for (int failed = 0; failed < MaxFailedReplyReads; ++failed) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        int bytesRead = 0;
        lastStatus = g_device.ReadByteTimed(DeviceIndex, buffer, ReplyLength,
                                            static_cast<int>(left.count()), bytesRead);
        if (lastStatus == 0 && bytesRead > 0) {
            return {};
        }
    }
    return {.step = FailedStep::Reply, .error = lastStatus};
}

// Input reports already waiting belong to earlier exchanges, a reply that came after its wait
// gave up among them; left queued, the oldest would be taken for this command's reply.
void DiscardWaitingReports() {
    ReportBuffer scratch{};
    for (int i = 0; i < MaxStaleReports; ++i) {
        int bytesRead = 0;
        if (g_device.ReadByteTimed(DeviceIndex, scratch.data(), static_cast<int>(scratch.size()), 0,
                                   bytesRead) != 0) {
            return;
        }
    }
}

// Takes the cooler that the last Initialize found as the one to talk to, if the protocol fits it.
Failure AdoptOpenedCooler() {
    const int length = g_device.m_Devices[DeviceIndex].OutputReportLength;
    const int inputLength = g_device.m_Devices[DeviceIndex].InputReportLength;
    // The data frames' count byte is laid out for 256-byte reports; at any other length the
    // cooler would store a corrupted package. Replies are read as 256 bytes, and Windows fails a
    // read shorter than the device's input reports. Such a cooler is not kept open for traffic.
    if (length != ProtocolReportLength) {
        g_device.Destroy();
        return {.step = FailedStep::ReportLength, .value = length};
    }
    if (inputLength != ReplyLength) {
        g_device.Destroy();
        return {.step = FailedStep::InputReportLength, .value = inputLength};
    }
    g_reportLength = length;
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

} // namespace

namespace Internal {

Failure OpenAny() {
    BeginOpen();
    return OpenFirstOf(ProductIds).failure;
}

Failure WriteFrame(const unsigned char* frame, int length) {
    if (g_reportLength != ProtocolReportLength) {
        return {.step = FailedStep::ReportLength, .value = g_reportLength};
    }
    ReportBuffer report = MakeReport(frame, length);
    const int status =
        g_device.WriteByte(DeviceIndex, report.data(), ProtocolReportLength, PlainAddress);
    if (status != 0) {
        return {.step = FailedStep::Write, .error = status};
    }
    return {};
}

Failure Exchange(const unsigned char* frame, unsigned char* reply) {
    if (reply == nullptr) {
        return WriteFrame(frame, CommandFrameLength);
    }
    DiscardWaitingReports();
    if (const Failure written = WriteFrame(frame, CommandFrameLength); written.Failed()) {
        return written;
    }
    ReportBuffer buffer{};
    if (const Failure read = ReadReply(buffer.data()); read.Failed()) {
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
    return {.value = Link(open, opened.value), .failure = {}};
}

Result<Link> Open() {
    return Link::Open(ProductIds);
}

Result<Link> Open(unsigned int productId) {
    const unsigned int only[] = {productId};
    return Link::Open(only);
}

Link::~Link() {
    Close();
}

Link::Link(Link&& other) noexcept
    : generation_(std::exchange(other.generation_, 0)), productId_(other.productId_) {}

Link& Link::operator=(Link&& other) noexcept {
    if (this != &other) {
        Close();
        generation_ = std::exchange(other.generation_, 0);
        productId_ = other.productId_;
    }
    return *this;
}

bool Link::IsOpen() const {
    return generation_ != 0 && generation_ == g_openCount.load();
}

void Link::Close() {
    if (IsOpen()) {
        g_device.Destroy();
        BeginOpen();
    }
    generation_ = 0;
}

Failure Link::SendFrame(const unsigned char* frame, int length) const {
    if (!IsOpen()) {
        return Internal::NotOpen();
    }
    return Internal::WriteFrame(frame, length);
}

Failure Link::SendAndReceive(const unsigned char* frame, unsigned char* reply) const {
    if (!IsOpen()) {
        return Internal::NotOpen();
    }
    return Internal::Exchange(frame, reply);
}

bool OpenCooler() {
    return !Internal::OpenAny().Failed();
}

bool SendFrame(const unsigned char* frame, int length) {
    return !Internal::WriteFrame(frame, length).Failed();
}

bool SendAndReceive(const unsigned char* frame, unsigned char* reply) {
    return !Internal::Exchange(frame, reply).Failed();
}

} // namespace Cooler
