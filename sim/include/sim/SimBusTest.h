// The simulated bus as a test fixture, shared by the suites of the protocol, the flows, the tool
// and the program: the bus stands under the transport for the test's lifetime, and the test ends
// with every device it opened closed again.
#pragma once

#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace OrvikSim {

class BusTest : public ::testing::Test {
protected:
    // A test that leaves a device open leaks it into the next test: whatever opened it (a link,
    // a dialog) must be closed or gone by now.
    void TearDown() override { EXPECT_EQ(bus.OpenHandles(), 0) << "a device was left open"; }

    std::shared_ptr<SimCooler> AddCooler(std::uint8_t major, std::uint8_t minor,
                                         std::uint16_t productId = 0x7A4D) {
        CoolerConfig config;
        config.major = major;
        config.minor = minor;
        return OrvikSim::AddCooler(bus, productId, config);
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

    // Writes of one command (byte 1) with one sub-command (byte 2), or any when subCommand < 0.
    int Writes(std::uint8_t command, int subCommand = -1) const {
        int count = 0;
        for (const Event& event : EventsOf(Event::Kind::Write)) {
            if (event.bytes.size() > 2 && event.bytes[1] == command &&
                (subCommand < 0 || event.bytes[2] == subCommand)) {
                ++count;
            }
        }
        return count;
    }

    SimHidBackend bus;
    ScopedBackend installed{bus};
};

} // namespace OrvikSim
