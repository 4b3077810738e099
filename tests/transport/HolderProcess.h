// Runs device_lock_holder, which lies beside the test program, as another process holding a
// device.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

class HolderProcess {
public:
    // Starts the holder: `mode` is "lock" (the device lock alone) or "open" (the backend's open).
    HolderProcess(const wchar_t* mode, const std::wstring& path);
    ~HolderProcess();
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // What the holder did: 0 when it holds the device, otherwise the code of its failed attempt;
    // nothing when it could not be started or ended without a word.
    std::optional<DWORD> Outcome();
    // Ends the hold: the holder's input ends, and it lets go and exits.
    void Release();
    // Ends the holder as a crash would, without its letting go of anything itself.
    void Kill();

private:
    void WaitForExit();

    PROCESS_INFORMATION process_{};
    HANDLE input_ = nullptr;  // the holder's standard input, this end
    HANDLE output_ = nullptr; // the holder's standard output, this end
};
