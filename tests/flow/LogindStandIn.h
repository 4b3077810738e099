// The test's side of logind's stand-in (with-logind-stand-in.sh, python3-dbusmock's template):
// the locks it holds, asked through sd-bus on the bus DBUS_SYSTEM_BUS_ADDRESS names.
#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace flowtest {

struct Inhibitor {
    std::string what, who, why, mode;
};

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// The stand-in's bus, DBUS_SYSTEM_BUS_ADDRESS's.
inline std::unique_ptr<sd_bus, BusUnref> OpenStandInBus() {
    sd_bus* opened = nullptr;
    EXPECT_GE(sd_bus_open_system(&opened), 0) << "no bus at DBUS_SYSTEM_BUS_ADDRESS";
    std::unique_ptr<sd_bus, BusUnref> bus(opened);
    if (bus) {
        sd_bus_set_method_call_timeout(bus.get(), 5'000'000);
    }
    return bus;
}

// Calls the stand-in's own interface (python3-dbusmock's), `signature` and the arguments after
// it as sd_bus_call_method takes them.
template <class... Args> void CallStandIn(const char* method, const char* signature, Args... args) {
    const auto bus = OpenStandInBus();
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C99 compound literal
    const int called =
        bus ? sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.DBus.Mock", method, &error, nullptr, signature,
                                 args...)
            : -1;
    EXPECT_GE(called, 0) << method << ": " << (error.message != nullptr ? error.message : "no bus");
    sd_bus_error_free(&error);
}

// From now on the stand-in answers Inhibit with an access-denied error saying `why`.
inline void RefuseInhibit(const std::string& why) {
    const std::string code = "raise dbus.exceptions.DBusException('" + why +
                             "', name='org.freedesktop.DBus.Error.AccessDenied')";
    CallStandIn("AddMethod", "sssss", "org.freedesktop.login1.Manager", "Inhibit", "ssss", "h",
                code.c_str());
}

// The stand-in as its template made it.
inline void ResetStandIn() {
    CallStandIn("Reset", "");
}

// The locks logind's stand-in holds now, asked on the bus DBUS_SYSTEM_BUS_ADDRESS names.
inline std::vector<Inhibitor> ListInhibitors() {
    const auto bus = OpenStandInBus();
    if (!bus) {
        return {};
    }
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C99 compound literal
    sd_bus_message* answered = nullptr;
    const int called = sd_bus_call_method(
        bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "ListInhibitors", &error, &answered, "");
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(answered);
    EXPECT_GE(called, 0) << (error.message != nullptr ? error.message : "ListInhibitors failed");
    sd_bus_error_free(&error);
    std::vector<Inhibitor> inhibitors;
    if (called < 0 || sd_bus_message_enter_container(reply.get(), 'a', "(ssssuu)") < 0) {
        return inhibitors;
    }
    const char* field[4] = {};
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    while (sd_bus_message_read(reply.get(), "(ssssuu)", &field[0], &field[1], &field[2], &field[3],
                               &uid, &pid) > 0) {
        inhibitors.push_back({field[0], field[1], field[2], field[3]});
    }
    return inhibitors;
}

// The stand-in drops a lock once it sees its descriptor closed, on its own time: a bounded wait.
inline bool InhibitorsGone() {
    for (int i = 0; i < 50; ++i) {
        if (ListInhibitors().empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace flowtest
