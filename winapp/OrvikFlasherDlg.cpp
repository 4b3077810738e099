#include "OrvikFlasherDlg.h"

#include "AboutDlg.h"
#include "MessageFilter.h"
#include "PackageFolder.h"
#include "ProgramLog.h"
#include "Resource.h"
#include "RunningWindow.h"
#include "WindowDpi.h"
#include "WindowPlace.h"

#include <flow/Diagnostics.h>
#include <flow/HostSystem.h>
#include <flow/HostWideText.h>
#include <quillon/Quillon.h>

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

COLORREF ColourRef(Dialog::Colour colour) {
    return RGB(colour.red, colour.green, colour.blue);
}

Dialog::Colour SystemColour(int element) {
    const COLORREF colour = GetSysColor(element);
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

constexpr DWORD kBannerStyle = UIS_CENTER | UIS_VCENTER | UIS_SINGLELINE;
constexpr UINT_PTR kRecheckTimerId = 1;
// What Windows shows beside the program when a logoff or shutdown waits for it.
constexpr wchar_t kShutdownBlockReason[] = L"The firmware is being sent to the cooler.";

// A positive height asks the font mapper for the character cell's height, as the banner's font
// always has.
LOGFONTW MakeLogFont(int dpiY) {
    LOGFONTW logFont{};
    const std::wstring face = Host::Utf16FromUtf8(Dialog::kBannerFace);
    face.copy(logFont.lfFaceName, std::size(logFont.lfFaceName) - 1);
    logFont.lfHeight = Dialog::BannerCellHeight(dpiY);
    logFont.lfWeight = Dialog::kBannerBold ? FW_BOLD : FW_NORMAL;
    return logFont;
}

// "Firmware packages (*.PKG;*.pkg)\0*.PKG;*.pkg\0All files (*)\0*\0", as the file dialog
// takes its filter.
std::wstring FilterText() {
    std::wstring text;
    for (const Dialog::FileFilter& filter : Dialog::kPackageFilters) {
        std::wstring patterns = Host::Utf16FromUtf8(filter.patterns);
        std::replace(patterns.begin(), patterns.end(), L' ', L';');
        text +=
            Host::Utf16FromUtf8(filter.name) + L" (" + patterns + L")" + L'\0' + patterns + L'\0';
    }
    return text + L'\0';
}

// Where the dialog's template puts the banner, its `placeholder`, in the dialog's client
// coordinates: the dialog manager scales it with the dialog's DPI.
RECT BannerPlace(HWND placeholder) {
    RECT rect{};
    GetWindowRect(placeholder, &rect);
    MapWindowPoints(nullptr, GetParent(placeholder), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The device checks' and the job's lines, in the window's log (ProgramLog.h).
Flow::LogSink LogTo(const char* category) {
    return [category](Flow::Severity severity, const std::string& line) {
        WinApp::WriteLog(category, severity, line);
    };
}

} // namespace

COrvikFlasherDlg::COrvikFlasherDlg(std::filesystem::path defaultPackage)
    : m_defaultPackage(std::move(defaultPackage)),
      m_hAppIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_uiThread([this] {
          // Once the window is gone, nothing runs the work any more.
          if (HWND window = m_hWndPosts.load())
              PostMessageW(window, WM_RUNPOSTED, 0, 0);
      }) {}

COrvikFlasherDlg::~COrvikFlasherDlg() {
    WaitForJob();
    m_hWndPosts = nullptr;
    m_logic.reset();
    m_wnd.reset();
}

bool COrvikFlasherDlg::Create(int showCommand) {
    HWND window =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ORVIKFLASHER_DIALOG),
                           nullptr, &COrvikFlasherDlg::DialogProc, reinterpret_cast<LPARAM>(this));
    if (window == nullptr)
        return false;
    WinApp::CentreWindow(window, WinApp::StartingWorkArea());
    ShowWindow(window, showCommand);
    return true;
}

void COrvikFlasherDlg::RunMessageLoop() {
    m_bRunningLoop = true;
    MSG msg{};
    while (m_wnd && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(m_wnd.get(), &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    m_bRunningLoop = false;
}

void COrvikFlasherDlg::ChoosePackage(const std::filesystem::path& file) {
    if (m_logic)
        m_logic->OnPackageChosen(file);
}

INT_PTR CALLBACK COrvikFlasherDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dlg = reinterpret_cast<COrvikFlasherDlg*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        dlg->m_wnd.reset(hDlg);
        dlg->m_hWndPosts = hDlg;
        return dlg->OnInitDialog();
    }
    auto* dlg = reinterpret_cast<COrvikFlasherDlg*>(GetWindowLongPtrW(hDlg, DWLP_USER));
    if (dlg == nullptr)
        return FALSE;
    return dlg->OnMessage(message, wParam, lParam);
}

INT_PTR COrvikFlasherDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = m_wnd.get();
    if (message == WinApp::TaskbarButton::ButtonCreatedMessage()) {
        if (m_taskbarButton)
            m_taskbarButton->OnButtonCreated();
        return TRUE;
    }
    switch (message) {
    case WM_SYSCOMMAND:
        return OnSysCommand(static_cast<UINT>(wParam), lParam);
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    case WM_DEVICECHANGE:
        SetWindowLongPtrW(window, DWLP_MSGRESULT,
                          OnDeviceChange(static_cast<UINT>(wParam), lParam));
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        if (LOWORD(wParam) == IDOK)
            OnBnClickedBegin();
        else if (LOWORD(wParam) == IDCANCEL)
            OnBnClickedCancel();
        return TRUE;
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_TIMER:
        if (wParam == kRecheckTimerId && m_logic)
            m_logic->OnRecheckTimer();
        return TRUE;
    case WM_SIZE:
        // The first paint after a restore brings the latest status.
        if (wParam == SIZE_RESTORED)
            RefreshBanner(m_status);
        return FALSE;
    case WM_RUNPOSTED:
        m_uiThread.RunPending();
        HoldSessionEndForJob();
        return TRUE;
    case WM_DPICHANGED:
        OnDpiChanged(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        // The dialog manager goes on to scale the dialog's own controls (per-monitor v2).
        return FALSE;
    case WM_LAYOUTBANNER:
        LayOutBanner();
        return TRUE;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
        // A high-contrast scheme turned on or off, or its colours changed: at once, not at the
        // next status.
        ApplyBannerLook();
        return FALSE;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            PostMessageW(window, WM_KEEPFOCUS, 0, 0);
        return FALSE;
    case WM_KEEPFOCUS:
        if (m_logic)
            KeepFocus(m_logic->CurrentView());
        return TRUE;
    case WM_SETFOCUS:
        // With no control to use, the window keeps the focus itself: the dialog manager would
        // hand it on to a control about to be greyed.
        return m_logic && m_logic->CurrentView().focus == Dialog::Control::None;
    case WM_COPYDATA:
        SetWindowLongPtrW(window, DWLP_MSGRESULT,
                          OnHandOver(*reinterpret_cast<const COPYDATASTRUCT*>(lParam)));
        return TRUE;
    case WM_QUERYENDSESSION:
        SetWindowLongPtrW(window, DWLP_MSGRESULT, OnQueryEndSession());
        return TRUE;
    case WM_ENDSESSION:
        OnEndSession(static_cast<BOOL>(wParam));
        return TRUE;
    case WM_DESTROY:
        // The banner still is, until after this.
        m_liveBanner.reset();
        WinApp::UnmarkRunningWindow(window);
        m_hWndPosts = nullptr;
        m_wnd.release();
        if (m_bRunningLoop)
            PostQuitMessage(0);
        return FALSE;
    default:
        return FALSE;
    }
}

BOOL COrvikFlasherDlg::OnInitDialog() {
    AddMenuItems();
    SendMessageW(m_wnd.get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hAppIcon));
    SendMessageW(m_wnd.get(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hAppIcon));
    DragAcceptFiles(m_wnd.get(), TRUE);
    // Run as administrator, the window would otherwise take no drop from Explorer.
    if (!WinApp::LetDropsThrough(m_wnd.get(), WinApp::SystemMessageFilter()))
        OutputDebugStringW(L"orvik.window: drops from programs of a lower integrity level may "
                           L"not reach the window\n");
    CreateBanner();
    m_taskbarButton = std::make_unique<WinApp::TaskbarButton>(m_wnd.get());
    // Run as administrator, the window would otherwise never hear of its button from Explorer.
    if (const WinApp::ChangeMessageFilter change = WinApp::SystemMessageFilter())
        change(m_wnd.get(), WinApp::TaskbarButton::ButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);
    m_logic = std::make_unique<Dialog::DialogLogic>(MakeLogicWindow(), m_defaultPackage);
    StartDeviceWatch();
    WinApp::MarkRunningWindow(m_wnd.get());
    return TRUE;
}

// A second start of the program: its package, if it named one, is taken as a drop is, and the
// window comes to the front.
BOOL COrvikFlasherDlg::OnHandOver(const COPYDATASTRUCT& data) {
    if (!WinApp::IsHandOver(data))
        return FALSE;
    if (const std::optional<std::filesystem::path> package = WinApp::HandedPackage(data))
        ChoosePackage(*package);
    WinApp::BringToFront(m_wnd.get());
    return TRUE;
}

void COrvikFlasherDlg::AddMenuItems() {
    HMENU menu = GetSystemMenu(m_wnd.get(), FALSE);
    if (menu == nullptr)
        return;
    std::array<wchar_t, 256> about{};
    if (LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, about.data(),
                    static_cast<int>(about.size())) > 0) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.data());
    }
    AppendMenuW(menu, MF_STRING, IDM_CHOOSEPACKAGE,
                Host::Utf16FromUtf8(Dialog::kChoosePackageItem).c_str());
    AppendMenuW(menu, MF_STRING, IDM_SAVEDIAGNOSTICS,
                Host::Utf16FromUtf8(Dialog::kSaveDiagnosticsItem).c_str());
}

BOOL COrvikFlasherDlg::OnSysCommand(UINT nID, LPARAM) {
    // Every other command of the window menu is the system's.
    switch (nID & 0xFFF0) {
    case SC_CLOSE:
        // Greyed while a job runs; Alt+F4 still sends it.
        return m_logic && !m_logic->CurrentView().closeEnabled;
    case IDM_ABOUTBOX:
        CAboutDlg::DoModal(m_wnd.get());
        return TRUE;
    case IDM_CHOOSEPACKAGE:
        if (m_logic->CurrentView().choosePackageEnabled)
            OnChoosePackage();
        return TRUE;
    case IDM_SAVEDIAGNOSTICS:
        if (m_logic->CurrentView().saveDiagnosticsEnabled)
            OnSaveDiagnostics();
        return TRUE;
    default:
        return FALSE;
    }
}

void COrvikFlasherDlg::OnChoosePackage() {
    m_logic->OnChoosePackageItem();
}

void COrvikFlasherDlg::OnSaveDiagnostics() {
    m_logic->OnSaveDiagnosticsItem();
}

void COrvikFlasherDlg::Tell(const std::string& text, bool failed) {
    MessageBoxW(m_wnd.get(), Host::Utf16FromUtf8(text).c_str(),
                Host::Utf16FromUtf8(Dialog::kSaveDiagnosticsCaption).c_str(),
                MB_OK | (failed ? MB_ICONWARNING : MB_ICONINFORMATION));
}

void COrvikFlasherDlg::OnDropFiles(HDROP hDropInfo) {
    // One file is a package; several say nothing about which one is meant.
    if (DragQueryFileW(hDropInfo, 0xFFFFFFFF, nullptr, 0) == 1) {
        const UINT length = DragQueryFileW(hDropInfo, 0, nullptr, 0);
        std::wstring file(length + 1, L'\0');
        DragQueryFileW(hDropInfo, 0, file.data(), length + 1);
        file.resize(length);
        ChoosePackage(file);
    }
    DragFinish(hDropInfo);
}

void COrvikFlasherDlg::CreateBanner() {
    m_nDpi = WinApp::WindowDpi(m_wnd.get(), WinApp::SystemWindowDpi());
    m_hBannerPlace = GetDlgItem(m_wnd.get(), IDC_BANNER);
    const RECT rect = BannerPlace(m_hBannerPlace);
    m_wndBanner.CreateFromParam(CUiStaticParam(m_wnd.get(), rect.left, rect.top, rect.right,
                                               rect.bottom, std::wstring(), IDB_BANNER, CLR_NONE,
                                               WS_CHILD | WS_VISIBLE));
    const LOGFONTW logFont = MakeLogFont(static_cast<int>(m_nDpi));
    m_fontBanner.reset(CreateFontIndirectW(&logFont));
    m_wndBanner.m_pFont = m_fontBanner.get();
    m_wndBanner.ModifyUiStyle(0, kBannerStyle);
    ApplyBannerLook();
    m_liveBanner = std::make_unique<WinApp::LiveRegion>(m_wndBanner.GetSafeHwnd());
    // A screen reader reads the children in their order: the banner first, as it shows above
    // the buttons, and not the empty place under it, which only keeps the banner's place.
    SetWindowPos(m_wndBanner.GetSafeHwnd(), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(m_hBannerPlace, SW_HIDE);
}

void COrvikFlasherDlg::ApplyBannerLook() {
    if (m_wndBanner.GetSafeHwnd() == nullptr)
        return;
    const Dialog::BannerLook look = Dialog::BannerLookFor(
        m_isHighContrast(), SystemColour(COLOR_WINDOW), SystemColour(COLOR_WINDOWTEXT));
    m_wndBanner.m_nBitmap = look.bitmap ? IDB_BANNER : 0;
    m_wndBanner.m_crFill = look.bitmap ? CLR_NONE : ColourRef(look.fill);
    m_wndBanner.m_crText = ColourRef(look.text);
    InvalidateRect(m_wndBanner.GetSafeHwnd(), nullptr, FALSE);
}

// The window moved to a monitor of another DPI, or the user changed its scale: the window takes
// the size Windows suggests for it, and the banner and its font follow the new DPI once the
// dialog's controls have been scaled.
void COrvikFlasherDlg::OnDpiChanged(UINT nDpi, const RECT* pSuggested) {
    m_nDpi = nDpi;
    if (pSuggested != nullptr)
        SetWindowPos(m_wnd.get(), nullptr, pSuggested->left, pSuggested->top,
                     pSuggested->right - pSuggested->left, pSuggested->bottom - pSuggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    PostMessageW(m_wnd.get(), WM_LAYOUTBANNER, 0, 0);
}

void COrvikFlasherDlg::LayOutBanner() {
    const RECT rect = BannerPlace(m_hBannerPlace);
    SetWindowPos(m_wndBanner.GetSafeHwnd(), nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    const LOGFONTW logFont = MakeLogFont(static_cast<int>(m_nDpi));
    // The label borrows the font: the old one goes only once the label has the new one.
    const WinApp::UniqueFont previous =
        std::exchange(m_fontBanner, WinApp::UniqueFont(CreateFontIndirectW(&logFont)));
    RefreshBanner(m_status);
}

void COrvikFlasherDlg::StartDeviceWatch() {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    {
        NymFirmware::Quillon probe(false);
        probe.GetGuid(&filter.dbcc_classguid);
    }
    m_hDeviceNotify.reset(
        RegisterDeviceNotificationW(m_wnd.get(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    m_logic->OnInitialised();
}

BOOL COrvikFlasherDlg::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
    if (dwData == 0)
        return FALSE;
    if (nEventType != DBT_DEVICEARRIVAL && nEventType != DBT_DEVICEREMOVECOMPLETE)
        return FALSE;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
    // Volumes, ports and the like reach every top-level window; only interfaces name a cooler.
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return FALSE;
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(dwData);
    m_logic->OnDeviceChange(Host::Utf8FromUtf16(record->dbcc_name));
    return FALSE;
}

void COrvikFlasherDlg::OnBnClickedBegin() {
    m_logic->OnBegin();
    HoldSessionEndForJob();
}

// A logoff or shutdown would cut the upload off and leave part of a package on the cooler: while
// a job runs the window asks the session to wait.
BOOL COrvikFlasherDlg::OnQueryEndSession() {
    HoldSessionEndForJob();
    return m_logic && m_logic->IsJobRunning() ? FALSE : TRUE;
}

// The session ends even so (the user chose "Log off anyway"): the upload stops before its next
// frame, and the window waits for the job, as the process may end once it has answered.
void COrvikFlasherDlg::OnEndSession(BOOL bEnding) {
    if (!bEnding || !m_logic || !m_logic->OnSessionEnding())
        return;
    WaitForJob();
    HoldSessionEndForJob();
}

// The reason Windows shows while it waits, from the job's start to its end.
void COrvikFlasherDlg::HoldSessionEndForJob() {
    const bool running = m_logic && m_logic->IsJobRunning();
    if (running == !m_strShutdownBlockReason.empty() || !m_wnd)
        return;
    if (running) {
        // Without the reason (Wine has none) Windows still asks the window first.
        ShutdownBlockReasonCreate(m_wnd.get(), kShutdownBlockReason);
        m_strShutdownBlockReason = kShutdownBlockReason;
    } else {
        ShutdownBlockReasonDestroy(m_wnd.get());
        m_strShutdownBlockReason.clear();
    }
}

void COrvikFlasherDlg::OnBnClickedCancel() {
    if (m_logic && !m_logic->OnCancel())
        return;
    m_wnd.reset();
}

BOOL COrvikFlasherDlg::OnPaint() {
    if (IsIconic(m_wnd.get())) {
        PaintIcon();
        return TRUE;
    }
    // Handing the banner the text it already shows would only repaint it.
    if (m_status != m_wndBanner.GetText())
        RefreshBanner(m_status);
    SpeakBanner();
    return FALSE;
}

void COrvikFlasherDlg::PaintIcon() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_wnd.get(), &paint);
    SendMessageW(m_wnd.get(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT rect{};
    GetClientRect(m_wnd.get(), &rect);
    DrawIcon(dc, (rect.right - iconWidth + 1) / 2, (rect.bottom - iconHeight + 1) / 2, m_hAppIcon);
    EndPaint(m_wnd.get(), &paint);
}

void COrvikFlasherDlg::RefreshBanner(const std::wstring& text) {
    if (m_wndBanner.GetSafeHwnd() == nullptr)
        return;
    m_wndBanner.m_pFont = BannerFontFor(text);
    m_wndBanner.SetText(text);
}

int COrvikFlasherDlg::BannerTextWidth(HFONT font, const std::wstring& text) const {
    const WinApp::WindowDc dc(m_wndBanner.GetSafeHwnd());
    const WinApp::Selection selected(dc.Get(), font);
    RECT rect{};
    DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &rect,
              m_wndBanner.GetDrawFormat() | DT_CALCRECT);
    return rect.right - rect.left;
}

HFONT COrvikFlasherDlg::BannerFontFor(const std::wstring& text) {
    RECT banner{};
    GetClientRect(m_wndBanner.GetSafeHwnd(), &banner);
    LOGFONTW logFont{};
    GetObjectW(m_fontBanner.get(), sizeof(logFont), &logFont);
    const int fullHeight = logFont.lfHeight;
    const int height = Dialog::FitBannerTextSize(fullHeight, banner.right, [&](int cellHeight) {
        if (cellHeight == fullHeight)
            return BannerTextWidth(m_fontBanner.get(), text);
        logFont.lfHeight = cellHeight;
        m_fontBannerFitted.reset(CreateFontIndirectW(&logFont));
        return BannerTextWidth(m_fontBannerFitted.get(), text);
    });
    return height == fullHeight ? m_fontBanner.get() : m_fontBannerFitted.get();
}

Dialog::Window COrvikFlasherDlg::MakeLogicWindow() {
    Dialog::Window window;
    window.post = [this](std::function<void()> task) { m_uiThread.Post(std::move(task)); };
    window.render = [this](const Dialog::View& view) { Render(view); };
    window.askPackage = [this](const std::filesystem::path& folder) { return AskPackage(folder); };
    window.loadPackageFolder = &WinApp::LastPackageFolder;
    window.savePackageFolder = &WinApp::RememberPackageFolder;
    window.isInFront = [this] { return GetForegroundWindow() == m_wnd.get(); };
    window.downloadsFolder = WinApp::DownloadsFolder();
    window.deviceLog = LogTo("orvik.device");
    window.jobLog = LogTo("orvik.job");
    window.diagnosticsSource = [this] {
        return Flow::DiagnosticsSource{Flow::BuildText("OrvikFlasher"), Host::LogFolder(),
                                       WinApp::RunLogPath(), m_recording};
    };
    window.flushLog = &WinApp::FlushRunLog;
    window.tell = [this](const std::string& text, bool failed) { Tell(text, failed); };
    return window;
}

void COrvikFlasherDlg::Render(const Dialog::View& view) {
    HWND window = m_wnd.get();
    m_status = Host::Utf16FromUtf8(view.status);
    if (view.spokenStatus != m_nSpokenStatus) {
        m_nSpokenStatus = view.spokenStatus;
        m_bBannerToSpeak = true;
    }
    if (!IsIconic(window)) {
        RefreshBanner(m_status);
        SpeakBanner();
    }
    // A control takes the focus once enabled, and gives it up before it is disabled: a disabled
    // control with the focus leaves the window with none, deaf to Enter, Escape and Tab.
    EnableButtons(view, true);
    KeepFocus(view);
    EnableButtons(view, false);
    SetWindowTextW(window, Host::Utf16FromUtf8(view.title).c_str());
    RenderJobLock(view);
    RenderTaskbar(view);
    if (view.recheckTimer != m_bRecheckTimer) {
        m_bRecheckTimer = view.recheckTimer;
        if (m_bRecheckTimer)
            SetTimer(window, kRecheckTimerId, static_cast<UINT>(Dialog::kRecheckInterval.count()),
                     nullptr);
        else
            KillTimer(window, kRecheckTimerId);
    }
}

void COrvikFlasherDlg::EnableButtons(const Dialog::View& view, bool enabled) {
    HWND window = m_wnd.get();
    if (view.beginEnabled == enabled)
        EnableWindow(GetDlgItem(window, IDOK), enabled);
    if (view.cancelEnabled == enabled)
        EnableWindow(GetDlgItem(window, IDCANCEL), enabled);
}

Dialog::Control COrvikFlasherDlg::FocusedControl() const {
    HWND focus = GetFocus();
    if (focus != nullptr && focus == GetDlgItem(m_wnd.get(), IDOK))
        return Dialog::Control::Begin;
    if (focus != nullptr && focus == GetDlgItem(m_wnd.get(), IDCANCEL))
        return Dialog::Control::Cancel;
    return Dialog::Control::None;
}

void COrvikFlasherDlg::KeepFocus(const Dialog::View& view) {
    HWND window = m_wnd.get();
    if (window == nullptr || GetActiveWindow() != window)
        return;
    const std::optional<Dialog::Control> move =
        Dialog::FocusMove(view, std::exchange(m_focusKept, view.focus), FocusedControl());
    if (!move)
        return;
    if (*move == Dialog::Control::None) {
        SetFocus(window);
        return;
    }
    const int id = *move == Dialog::Control::Begin ? IDOK : IDCANCEL;
    // As Tab moves it: the default button's frame follows.
    SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window, id)), TRUE);
}

void COrvikFlasherDlg::RenderJobLock(const Dialog::View& view) {
    HWND window = m_wnd.get();
    if (HMENU menu = GetSystemMenu(window, FALSE)) {
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (view.closeEnabled ? MF_ENABLED : MF_GRAYED));
        EnableMenuItem(menu, IDM_CHOOSEPACKAGE,
                       MF_BYCOMMAND | (view.choosePackageEnabled ? MF_ENABLED : MF_GRAYED));
        EnableMenuItem(menu, IDM_SAVEDIAGNOSTICS,
                       MF_BYCOMMAND | (view.saveDiagnosticsEnabled ? MF_ENABLED : MF_GRAYED));
    }
    // Without WS_EX_ACCEPTFILES Explorer shows the no-drop cursor over the window.
    const bool accepting = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
    if (accepting != view.dropsAccepted)
        DragAcceptFiles(window, view.dropsAccepted);
}

void COrvikFlasherDlg::RenderTaskbar(const Dialog::View& view) {
    if (!m_taskbarButton)
        return;
    m_taskbarButton->Show(view.taskbar, view.taskbarHundredths);
    if (view.attention != m_nAttention) {
        m_nAttention = view.attention;
        m_taskbarButton->Flash();
    }
}

void COrvikFlasherDlg::SpeakBanner() {
    if (!m_bBannerToSpeak || !m_liveBanner)
        return;
    m_bBannerToSpeak = false;
    m_liveBanner->Changed();
}

std::optional<std::filesystem::path>
COrvikFlasherDlg::AskPackage(const std::filesystem::path& folder) {
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring filter = FilterText();
    const std::wstring caption = Host::Utf16FromUtf8(Dialog::kChoosePackageCaption);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_wnd.get();
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = caption.c_str();
    dialog.Flags =
        OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog))
        return std::nullopt;
    return std::filesystem::path(file.data());
}

void COrvikFlasherDlg::WaitForJob() {
    // The job's end reaches the logic through the window's messages.
    MSG msg{};
    while (m_logic && m_logic->IsJobRunning() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
