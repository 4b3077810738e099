// The banner as a polite live region. Narrator and NVDA speak a control's text when it raises
// EVENT_OBJECT_LIVEREGIONCHANGED, once the control is marked as a live region: UI Automation's
// LiveSetting property, set on the control's window through oleacc's IAccPropServices. The mark
// comes off again before the window goes. Wine keeps no such marks (E_NOTIMPL): the events are
// raised all the same.
#pragma once

#include <windows.h>

#include <oleacc.h>

#include <memory>

namespace WinApp {

// UI Automation's LiveSetting property and its value Polite (uiautomationcore.h), which
// mingw-w64's headers lack.
inline constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
inline constexpr LONG kLivePolite = 1;

class LiveRegion {
public:
    // Marks `control` as a polite live region; a failure leaves it unmarked and is logged.
    explicit LiveRegion(HWND control);
    ~LiveRegion();
    LiveRegion(const LiveRegion&) = delete;
    LiveRegion& operator=(const LiveRegion&) = delete;

    // The control's text changed to one worth hearing.
    void Changed() const;
    // What marking the control gave: S_OK, or why it is not marked.
    HRESULT Marked() const { return marked_; }

private:
    struct Release {
        void operator()(IUnknown* object) const { object->Release(); }
    };

    HWND control_;
    // COM on this thread, for as long as the mark's service is held; undone only when it was
    // done here.
    HRESULT com_;
    std::unique_ptr<IAccPropServices, Release> services_;
    HRESULT marked_ = E_FAIL;
};

} // namespace WinApp
