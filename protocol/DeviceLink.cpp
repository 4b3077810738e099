// The program's only path to the cooler: opening it and carrying frames to and from device 0.
#include "FailureRecord.h"
#include <cooler/Cooler.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

NymFirmware::Quillon g_device(false);
int g_reportLength = Cooler::ProtocolReportLength;

namespace {

using Cooler::FailedStep;
using Cooler::Internal::Fail;

constexpr int DeviceIndex = 0;
// No address command precedes a plain report.
constexpr int PlainAddress = -1;

// A zero-filled buffer of `size` bytes holding the frame's first min(length, reportLength) bytes.
std::vector<unsigned char> MakeReportBuffer(const unsigned char* frame, int length,
                                            int reportLength, int size) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size), 0x00);
    const int covered = std::min(length, reportLength);
    if (covered > 0) {
        std::memcpy(buffer.data(), frame, static_cast<std::size_t>(covered));
    }
    return buffer;
}

bool WriteReport(unsigned char* report) {
    const int status = g_device.WriteByte(DeviceIndex, report, g_reportLength, PlainAddress);
    return status == 0 || Fail({.step = FailedStep::Write, .error = status});
}

// Reads the next input report into `buffer`. A read that brings nothing is repeated until the
// total wait or the number of empty reads runs out.
bool ReadReply(unsigned char* buffer) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Cooler::ReplyWaitMs);
    int lastStatus = NymFirmware::Quillon::ReadTimedOut;
    for (int failed = 0; failed < Cooler::MaxFailedReplyReads; ++failed) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        int bytesRead = 0;
        lastStatus = g_device.ReadByteTimed(DeviceIndex, buffer, Cooler::ReplyLength,
                                            static_cast<int>(left.count()), bytesRead);
        if (lastStatus == 0 && bytesRead > 0) {
            return true;
        }
    }
    return Fail({.step = FailedStep::Reply, .error = lastStatus});
}

// Input reports already waiting belong to earlier exchanges, a reply that came after its wait
// gave up among them; left queued, the oldest would be taken for this command's reply.
void DiscardWaitingReports(std::vector<unsigned char>& scratch) {
    for (int i = 0; i < Cooler::MaxStaleReports; ++i) {
        int bytesRead = 0;
        if (g_device.ReadByteTimed(DeviceIndex, scratch.data(), static_cast<int>(scratch.size()), 0,
                                   bytesRead) != 0) {
            return;
        }
    }
}

// Takes the cooler that the last Initialize found as the one to talk to, if the protocol fits it.
bool AdoptOpenedCooler() {
    const int length = g_device.m_Devices[DeviceIndex].OutputReportLength;
    if (length != Cooler::ProtocolReportLength) {
        // The data frames' count byte is laid out for 256-byte reports; at any other length the
        // cooler would store a corrupted package, so it is not kept open for traffic.
        g_device.Destroy();
        return Fail({.step = FailedStep::ReportLength, .value = length});
    }
    g_reportLength = length;
    return true;
}

// Looks for a cooler of `productId`: nothing when none opened, or whether the one that opened is
// kept. `refused` keeps the first open error of a cooler that was seen but could not be opened.
std::optional<bool> OpenProduct(unsigned int productId, int& refused) {
    if (g_device.Initialize(Cooler::VendorId, productId, Cooler::UsagePage) > 0) {
        return AdoptOpenedCooler();
    }
    if (refused == 0) {
        refused = NymFirmware::Quillon::LastOpenFailure();
    }
    return std::nullopt;
}

bool FailToOpen(int refused) {
    if (refused != 0) {
        return Fail({.step = FailedStep::OpenRefused, .error = refused});
    }
    return Fail({.step = FailedStep::NoCooler});
}

} // namespace

bool OpenCooler() {
    Cooler::Internal::ClearFailure();
    int refused = 0;
    for (const unsigned int productId : Cooler::ProductIds) {
        if (const std::optional<bool> kept = OpenProduct(productId, refused)) {
            return *kept;
        }
    }
    return FailToOpen(refused);
}

bool OpenCooler(unsigned int productId) {
    Cooler::Internal::ClearFailure();
    int refused = 0;
    const std::optional<bool> kept = OpenProduct(productId, refused);
    return kept ? *kept : FailToOpen(refused);
}

bool SendFrame(const unsigned char* frame, int length) {
    Cooler::Internal::ClearFailure();
    std::vector<unsigned char> report =
        MakeReportBuffer(frame, length, g_reportLength, g_reportLength);
    return WriteReport(report.data());
}

bool SendAndReceive(const unsigned char* frame, unsigned char* reply) {
    Cooler::Internal::ClearFailure();
    // The same buffer carries the command out and the reply in, so it holds a whole reply.
    const int size = std::max(g_reportLength, Cooler::ReplyLength);
    std::vector<unsigned char> buffer =
        MakeReportBuffer(frame, Cooler::CommandFrameLength, g_reportLength, size);
    if (reply != nullptr) {
        std::vector<unsigned char> scratch(static_cast<std::size_t>(size));
        DiscardWaitingReports(scratch);
    }
    if (!WriteReport(buffer.data())) {
        return false;
    }
    if (reply == nullptr) {
        return true;
    }
    if (!ReadReply(buffer.data())) {
        return false;
    }
    std::memcpy(reply, buffer.data(), Cooler::ReplyLength);
    return true;
}
