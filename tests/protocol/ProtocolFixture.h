// Shared set-up of the protocol tests: the simulated bus, and a cooler opened as the device check
// opens it.
#pragma once

#include <cooler/Cooler.h>
#include <cooler/PackageFile.h>
#include <sim/SimBusTest.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace CoolerTest {

using namespace Cooler;
using Bytes = std::vector<std::uint8_t>;
using OrvikSim::Event;

// The plain functions (OpenCooler, SendFrame, ...) leave g_device open without a link; this
// fixture closes it and resets the report length, which some tests change.
class ProtocolTest : public OrvikSim::BusTest {
protected:
    void SetUp() override { g_reportLength = ProtocolReportLength; }
    void TearDown() override {
        link.Close();
        g_device.Destroy();
        g_reportLength = ProtocolReportLength;
        SetMessageHandler({});
        BusTest::TearDown();
    }

    // Plugs in a cooler and opens it into `link`, as the device check does.
    std::shared_ptr<OrvikSim::SimCooler> OpenSimCooler(OrvikSim::CoolerConfig config = {}) {
        auto cooler = OrvikSim::AddCooler(bus, 0x7A4D, std::move(config));
        Result<Link> opened = Open();
        EXPECT_FALSE(opened.Failed()) << Describe(opened.failure);
        link = std::move(opened.value);
        bus.ClearEvents();
        return cooler;
    }

    // The cooler OpenSimCooler opened; the plain functions use it too.
    Link link;
};

// A report of `length` bytes starting with `head`, zero after it.
inline Bytes Report(Bytes head, std::size_t length = Cooler::ProtocolReportLength) {
    head.resize(length, 0x00);
    return head;
}

inline Event WriteOf(Bytes bytes, int position = 0, int error = 0) {
    return {Event::Kind::Write, position, std::move(bytes), 0, error};
}

inline Event PauseOf(unsigned milliseconds) {
    return {Event::Kind::Sleep, -1, {}, milliseconds, 0};
}

} // namespace CoolerTest
