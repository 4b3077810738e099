// The program's main window on Windows: the status banner, "Begin" and "Cancel", the window
// menu with the About box and the package choice, drops, and the device notifications. What it
// shows and when comes from Dialog::DialogLogic: the window forwards its events there and
// renders the View it is given.
#pragma once

#include "HighContrast.h"
#include "LiveRegion.h"
#include "TaskbarButton.h"
#include "UiStatic.h"
#include "WinHandles.h"

#include <dialog/DialogLogic.h>
#include <dialog/TaskQueue.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class COrvikFlasherDlg {
public:
    // Tells the window that work posted by another thread waits for it.
    static constexpr UINT WM_RUNPOSTED = WM_APP + 1;
    // Lays the banner out anew once the dialog manager has scaled the dialog to a new DPI.
    static constexpr UINT WM_LAYOUTBANNER = WM_APP + 2;
    // Puts the focus where it belongs once the dialog manager has restored it on an activation.
    static constexpr UINT WM_KEEPFOCUS = WM_APP + 8;

    // `defaultPackage`: the package beside the program, sent when the user chose none.
    explicit COrvikFlasherDlg(std::filesystem::path defaultPackage);
    ~COrvikFlasherDlg();
    COrvikFlasherDlg(const COrvikFlasherDlg&) = delete;
    COrvikFlasherDlg& operator=(const COrvikFlasherDlg&) = delete;

    // Creates the window, which runs the first device check, and shows it in the middle of the
    // monitor the program was started on as `showCommand` says (wWinMain's, which carries the
    // start's: `start /min`, a shortcut's "Run"); false when the window could not be made.
    bool Create(int showCommand = SW_SHOWNORMAL);
    // Pumps the thread's messages until the window has closed.
    void RunMessageLoop();
    // Takes `file` as the package "Begin" sends (the command line's argument).
    void ChoosePackage(const std::filesystem::path& file);
    // The recording this run makes (--record), for the diagnostics; none by default.
    void SetRecording(const std::filesystem::path& recording) { m_recording = recording; }

    HWND GetSafeHwnd() const { return m_wnd.get(); }
    CUiStatic& Banner() { return m_wndBanner; }
    // Null before the banner is made and once the window is gone.
    const WinApp::LiveRegion* LiveBanner() const { return m_liveBanner.get(); }
    // The banner's font as made from the status message, before any shrinking.
    HFONT BannerFont() const { return m_fontBanner.get(); }
    // The DPI the window is drawn for: its monitor's, followed as it moves between monitors.
    UINT Dpi() const { return m_nDpi; }
    // What decides what the window shows; there from the window's creation on.
    const Dialog::DialogLogic& Logic() const { return *m_logic; }
    // The reason the window gave Windows for holding off a logoff or shutdown; empty while it
    // holds off none.
    const std::wstring& ShutdownBlockReason() const { return m_strShutdownBlockReason; }

    BOOL OnInitDialog();
    BOOL OnSysCommand(UINT nID, LPARAM lParam);
    BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
    void OnBnClickedBegin();
    void OnBnClickedCancel();
    void OnDropFiles(HDROP hDropInfo);
    void OnChoosePackage();
    void OnSaveDiagnostics();
    BOOL OnPaint();
    void OnDpiChanged(UINT nDpi, const RECT* pSuggested);
    BOOL OnQueryEndSession();
    void OnEndSession(BOOL bEnding);
    BOOL OnHandOver(const COPYDATASTRUCT& data);
    HCURSOR OnQueryDragIcon() const { return m_hAppIcon; }

private:
    // Tests' own way in (tests/winapp): the logic behind the window.
    friend struct WindowTestSeam;

    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void AddMenuItems();
    void CreateBanner();
    void LayOutBanner();
    // The banner's colours and bitmap for the system's colours and contrast as they are now.
    void ApplyBannerLook();
    void StartDeviceWatch();
    void RefreshBanner(const std::wstring& text);
    HFONT BannerFontFor(const std::wstring& text);
    int BannerTextWidth(HFONT font, const std::wstring& text) const;
    void PaintIcon();

    // What the dialog logic needs of its window.
    Dialog::Window MakeLogicWindow();
    void Render(const Dialog::View& view);
    // Enables, or disables, the buttons `view` has so.
    void EnableButtons(const Dialog::View& view, bool enabled);
    // Moves the focus where `view` has it belong, if it would be lost or "Begin" became usable;
    // only in the active window: a window in the background takes no focus.
    void KeepFocus(const Dialog::View& view);
    Dialog::Control FocusedControl() const;
    // The window menu's Close (with the title bar's close box and Alt+F4), its package item and
    // the drops, as the view allows them.
    void RenderJobLock(const Dialog::View& view);
    // What came of "Save Diagnostics…", in a message box over the window.
    void Tell(const std::string& text, bool failed);
    void RenderTaskbar(const Dialog::View& view);
    // Has screen readers speak the banner, if a text worth hearing waits and the banner shows it.
    void SpeakBanner();
    std::optional<std::filesystem::path> AskPackage(const std::filesystem::path& folder);
    void WaitForJob();
    void HoldSessionEndForJob();

    std::filesystem::path m_defaultPackage;
    std::filesystem::path m_recording;
    HICON m_hAppIcon = nullptr;
    WinApp::UniqueWindow m_wnd;
    // The window woken for work the workers hand over; read by the workers.
    std::atomic<HWND> m_hWndPosts{nullptr};
    Dialog::TaskQueue m_uiThread;
    WinApp::UniqueDeviceNotify m_hDeviceNotify;
    // The text the logic last gave the banner; shown once the window is not minimised.
    std::wstring m_status;
    UINT m_nDpi = USER_DEFAULT_SCREEN_DPI;
    // Before the banner: the label borrows them.
    WinApp::UniqueFont m_fontBanner;
    // The banner's font at the largest size at which a too-wide text fits.
    WinApp::UniqueFont m_fontBannerFitted;
    CUiStatic m_wndBanner;
    WinApp::HighContrastQuery m_isHighContrast = &WinApp::SystemHighContrast;
    // The template's place for the banner (IDC_BANNER, as the banner's own ID), hidden.
    HWND m_hBannerPlace = nullptr;
    // The banner as a live region, from its creation until the window's end; and whether a text
    // worth hearing waits for the banner, which takes no text while the window is minimised.
    std::unique_ptr<WinApp::LiveRegion> m_liveBanner;
    std::uint64_t m_nSpokenStatus = 0;
    bool m_bBannerToSpeak = false;
    std::wstring m_strShutdownBlockReason;
    // The upload's progress on the taskbar button, from the window's creation on; and the
    // attention the logic last asked for.
    std::unique_ptr<WinApp::TaskbarButton> m_taskbarButton;
    std::uint64_t m_nAttention = 0;
    bool m_bRecheckTimer = false;
    // Where the focus belonged when the window last put it there.
    Dialog::Control m_focusKept = Dialog::Control::Cancel;
    bool m_bRunningLoop = false;
    std::unique_ptr<Dialog::DialogLogic> m_logic;
};
