#include "LiveRegion.h"

#include <cwchar>
#include <string>

namespace WinApp {
namespace {

void LogMarkFailure(HRESULT result) {
    wchar_t line[128];
    std::swprintf(line, sizeof line / sizeof line[0],
                  L"orvik.app: the banner is no live region (0x%08lX); its changes are still "
                  L"raised\n",
                  static_cast<unsigned long>(result));
    OutputDebugStringW(line);
}

} // namespace

LiveRegion::LiveRegion(HWND control)
    : control_(control), com_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
    IAccPropServices* services = nullptr;
    marked_ = CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAccPropServices, reinterpret_cast<void**>(&services));
    if (SUCCEEDED(marked_)) {
        services_.reset(services);
        VARIANT polite{};
        polite.vt = VT_I4;
        polite.lVal = kLivePolite;
        marked_ = services_->SetHwndProp(control_, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                         kLiveSettingProperty, polite);
    }
    if (FAILED(marked_))
        LogMarkFailure(marked_);
}

LiveRegion::~LiveRegion() {
    if (services_ && SUCCEEDED(marked_)) {
        MSAAPROPID property = kLiveSettingProperty;
        services_->ClearHwndProps(control_, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                  &property, 1);
    }
    services_.reset();
    if (SUCCEEDED(com_))
        CoUninitialize();
}

void LiveRegion::Changed() const {
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, control_, OBJID_CLIENT, CHILDID_SELF);
}

} // namespace WinApp
