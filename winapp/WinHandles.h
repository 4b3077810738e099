// Owners of the Win32 and GDI handles the program makes: each is released when its owner ends.
#pragma once

#include <windows.h>

#include <dbt.h>

#include <memory>
#include <type_traits>

namespace WinApp {

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct MemoryDcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct WindowDeleter {
    void operator()(HWND window) const { DestroyWindow(window); }
};
struct DeviceNotifyDeleter {
    void operator()(HDEVNOTIFY notify) const { UnregisterDeviceNotification(notify); }
};

using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;
using UniqueMemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDeleter>;
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;
using UniqueDeviceNotify = std::unique_ptr<void, DeviceNotifyDeleter>;

// A window's device context from GetDC, or the screen's for no window.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr)
            ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// An object selected into a device context until the end of the scope.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR)
            SelectObject(dc_, previous_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A memory device context compatible with `like`, drawing into a bitmap of its own of the given
// size; both are released together.
class MemoryCanvas {
public:
    MemoryCanvas(HDC like, int width, int height)
        : dc_(CreateCompatibleDC(like)), bitmap_(CreateCompatibleBitmap(like, width, height)),
          selection_(dc_.get(), bitmap_.get()) {}
    HDC Get() const { return dc_.get(); }

private:
    // Declared in the order of creation: the bitmap is deselected before either is deleted.
    UniqueMemoryDc dc_;
    UniqueBitmap bitmap_;
    Selection selection_;
};

} // namespace WinApp
