// A stand-in for SetThreadExecutionState (Host::SetExecutionStateCall) for the tests under Wine:
// each thread's state as the calls left it, and a way to have the call fail.
#pragma once

#include <flow/HostSystem.h>

#include <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace flowtest {

class ExecutionStateStandIn {
public:
    // A thread the stand-in has not seen yet is in the state a thread starts with.
    static constexpr unsigned long kFirstState = ES_CONTINUOUS;
    static constexpr unsigned long kHeld = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

    ExecutionStateStandIn() {
        Reset();
        Host::SetExecutionStateCall(&Call);
    }
    ~ExecutionStateStandIn() {
        Host::SetExecutionStateCall(nullptr);
        Reset();
    }
    ExecutionStateStandIn(const ExecutionStateStandIn&) = delete;
    ExecutionStateStandIn& operator=(const ExecutionStateStandIn&) = delete;

    // From now on every call fails, as the system's does for a state it refuses.
    void Refuse() {
        const std::lock_guard lock(Shared().lock);
        Shared().refuse = true;
    }
    // The state `thread` is in, as if the system had set it before the test.
    void Give(std::thread::id thread, unsigned long state) {
        const std::lock_guard lock(Shared().lock);
        Shared().states[thread] = state;
    }
    // The lasting state of `thread`: none while nothing was asked on it.
    std::optional<unsigned long> StateOf(std::thread::id thread) const {
        const std::lock_guard lock(Shared().lock);
        const auto found = Shared().states.find(thread);
        return found == Shared().states.end() ? std::nullopt : std::optional(found->second);
    }
    // Calls made so far, on any thread.
    int Calls() const {
        const std::lock_guard lock(Shared().lock);
        return Shared().calls;
    }

private:
    struct State {
        std::mutex lock;
        std::map<std::thread::id, unsigned long> states;
        bool refuse = false;
        int calls = 0;
    };
    static State& Shared() {
        static State state;
        return state;
    }
    static void Reset() {
        const std::lock_guard lock(Shared().lock);
        Shared().states.clear();
        Shared().refuse = false;
        Shared().calls = 0;
    }
    // A state without ES_CONTINUOUS lasts for its call only, as the system has it.
    static unsigned long Call(unsigned long state) {
        const std::lock_guard lock(Shared().lock);
        ++Shared().calls;
        if (Shared().refuse) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const auto [place, added] =
            Shared().states.try_emplace(std::this_thread::get_id(), kFirstState);
        const unsigned long before = place->second;
        if ((state & ES_CONTINUOUS) != 0) {
            place->second = state;
        }
        return before;
    }
};

} // namespace flowtest
