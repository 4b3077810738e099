// Shared set-up of the protocol tests: a simulated bus installed for the test's lifetime and the
// process-wide link state reset around every test.
#pragma once

#include <cooler/Cooler.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace CoolerTest {

using Bytes = std::vector<std::uint8_t>;
using OrvikSim::Event;

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_device.Destroy();
        g_reportLength = Cooler::ProtocolReportLength;
    }
    void TearDown() override {
        g_device.Destroy();
        g_reportLength = Cooler::ProtocolReportLength;
        SetMessageHandler({});
    }

    // Plugs in a cooler and opens it, as the device check does.
    std::shared_ptr<OrvikSim::SimCooler> OpenSimCooler(OrvikSim::CoolerConfig config = {}) {
        auto cooler = OrvikSim::AddCooler(bus, 0x7A4D, std::move(config));
        EXPECT_TRUE(OpenCooler());
        bus.ClearEvents();
        return cooler;
    }

    std::vector<Event> EventsOf(Event::Kind kind) const {
        std::vector<Event> found;
        for (const Event& event : bus.Events()) {
            if (event.kind == kind) {
                found.push_back(event);
            }
        }
        return found;
    }

    OrvikSim::SimHidBackend bus;
    OrvikSim::ScopedBackend installed{bus};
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
