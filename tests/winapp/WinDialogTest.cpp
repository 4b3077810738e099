// OrvikFlasher.exe's window on the simulated bus, driven through its real message loop: device
// notifications, "Begin", drops, and what the banner shows, read as a screen reader reads it (the
// banner window's text) and as the user sees it (a copy of the window's pixels).
#include "OrvikFlasherDlg.h"
#include "PackageFolder.h"
#include "Resource.h"
#include "RunningWindow.h"

#include <dialog/TestSeam.h>
#include <flow/HostSystem.h>
#include <flow/HostWideText.h>
#include <sim/SimBusTest.h>

#include <windows.h>

#include <commdlg.h>
#include <dbt.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The logic behind the window, for what only a test does to it.
struct WindowTestSeam {
    static Dialog::DialogLogic& Logic(COrvikFlasherDlg& dialog) { return *dialog.m_logic; }
    // Stands in for the system's question whether a high-contrast scheme is on: Wine has none.
    static void AskHighContrast(COrvikFlasherDlg& dialog, WinApp::HighContrastQuery query) {
        dialog.m_isHighContrast = query;
    }
    static WinApp::TaskbarButton& Taskbar(COrvikFlasherDlg& dialog) {
        return *dialog.m_taskbarButton;
    }
};

namespace {

using namespace std::chrono_literals;

// Has the banner show `text` as the job's own threads do.
void SetStatus(COrvikFlasherDlg& dialog, std::string text) {
    Dialog::TestSeam::SetStatus(WindowTestSeam::Logic(dialog), std::move(text));
}

constexpr COLORREF kOrange = RGB(255, 100, 0);
constexpr wchar_t kCoolerPath[] =
    L"\\\\?\\HID#VID_1044&PID_7A4D#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr wchar_t kOtherHidPath[] =
    L"\\\\?\\HID#VID_1044&PID_7A54#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The client area of a window as the screen shows it, top-down, one BGRA word a pixel.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> bgra;

    COLORREF At(int x, int y) const {
        const std::uint32_t pixel = bgra[static_cast<std::size_t>(y * width + x)];
        return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    }

    // A 32-bit BMP, which ImageMagick turns into a PNG for a look.
    void Save(const std::filesystem::path& file) const {
        BITMAPINFOHEADER info{};
        info.biSize = sizeof(info);
        info.biWidth = width;
        info.biHeight = -height;
        info.biPlanes = 1;
        info.biBitCount = 32;
        info.biCompression = BI_RGB;
        // Opaque: a zero alpha byte would read as transparent.
        std::vector<std::uint32_t> opaque(bgra);
        for (std::uint32_t& pixel : opaque)
            pixel |= 0xFF000000u;
        const DWORD pixelBytes = static_cast<DWORD>(opaque.size() * sizeof(std::uint32_t));
        BITMAPFILEHEADER header{};
        header.bfType = 0x4D42;
        header.bfOffBits = sizeof(header) + sizeof(info);
        header.bfSize = header.bfOffBits + pixelBytes;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&header), sizeof(header));
        out.write(reinterpret_cast<const char*>(&info), sizeof(info));
        out.write(reinterpret_cast<const char*>(opaque.data()), pixelBytes);
    }
};

// `width` by `height` pixels of `source` from (`left`, `top`), as 32-bit pixels.
Shot CopyPixels(HDC source, int left, int top, int width, int height) {
    Shot shot{width, height, {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const WinApp::WindowDc screen(nullptr);
    const WinApp::UniqueBitmap dib(
        CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    const WinApp::UniqueMemoryDc dc(CreateCompatibleDC(screen.Get()));
    const WinApp::Selection selected(dc.get(), dib.get());
    BitBlt(dc.get(), 0, 0, shot.width, shot.height, source, left, top, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    shot.bgra.assign(pixels, pixels + shot.width * shot.height);
    return shot;
}

Shot Capture(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    // What the window shows on the screen, its children included. PrintWindow would not do:
    // Wine prints a dialog without its child windows.
    const WinApp::WindowDc shown(window);
    return CopyPixels(shown.Get(), 0, 0, client.right, client.bottom);
}

// A part of the screen as it shows, menus over windows included.
Shot CaptureScreen(const RECT& area) {
    const WinApp::WindowDc screen(nullptr);
    return CopyPixels(screen.Get(), area.left, area.top, area.right - area.left,
                      area.bottom - area.top);
}

// Orange text blended onto black: no blue, green the orange's share of red.
bool IsOrangeOnBlack(COLORREF pixel) {
    const int r = GetRValue(pixel), g = GetGValue(pixel), b = GetBValue(pixel);
    return b == 0 && std::abs(g - r * 100 / 255) <= 1;
}

// The DPI the test runs at: the screen's LogPixels its runner set in the prefix
// (cmake/wine-dpi-run.sh), 96 when run by hand.
UINT ExpectedDpi() {
    const char* dpi = std::getenv("ORVIK_WINAPP_DPI");
    return dpi != nullptr ? static_cast<UINT>(std::atoi(dpi)) : USER_DEFAULT_SCREEN_DPI;
}

// A window's place in its parent's client area.
RECT PlaceInParent(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

LOGFONTW FontOf(HFONT font) {
    LOGFONTW logFont{};
    GetObjectW(font, sizeof(logFont), &logFont);
    return logFont;
}

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

class WinDialogTest : public OrvikSim::BusTest {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("winapp-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder_);
    }

    void TearDown() override {
        dialog_.reset();
        std::filesystem::remove_all(folder_);
        BusTest::TearDown();
    }

    // The program's window, with no package beside it, shown as `showCommand` says.
    void Start(int showCommand = SW_SHOWNORMAL) {
        dialog_ = std::make_unique<COrvikFlasherDlg>(folder_ / "ITEPKG03.PKG");
        ASSERT_TRUE(dialog_->Create(showCommand));
        Pump();
    }

    HWND Window() const { return dialog_->GetSafeHwnd(); }
    std::wstring Status() { return TextOf(dialog_->Banner().GetSafeHwnd()); }
    bool BeginEnabled() const { return IsWindowEnabled(GetDlgItem(Window(), IDOK)) != FALSE; }
    bool CancelEnabled() const { return IsWindowEnabled(GetDlgItem(Window(), IDCANCEL)) != FALSE; }

    // Runs the window's messages until `done` holds, noting every text the banner showed.
    template <class Done> bool PumpUntil(Done done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            Pump();
        }
        return true;
    }

    void Pump() {
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageW(Window(), &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (dialog_->GetSafeHwnd() != nullptr)
                seen_.insert(Status());
        }
    }

    // What the system sends on an interface's arrival or removal.
    void SendInterface(UINT event, const std::wstring& path) {
        std::vector<std::uint8_t> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                         path.size() * sizeof(wchar_t));
        auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
        header->dbcc_size = static_cast<DWORD>(record.size());
        header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        std::memcpy(header->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        SendMessageW(Window(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
        Pump();
    }

    // A file dropped from Explorer, as the shell hands it over.
    void Drop(const std::filesystem::path& file) {
        const std::wstring name = file.wstring();
        const std::size_t bytes = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GHND, bytes);
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), name.c_str(),
                    name.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        // The window ends the drop, which frees the memory.
        SendMessageW(Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
        Pump();
    }

    std::filesystem::path WritePackage(std::size_t bytes) {
        const std::filesystem::path file = folder_ / "fw-update.bin";
        std::ofstream(file, std::ios::binary) << std::string(bytes, '\x5A');
        return file;
    }

    // The upload's pauses as the hardware needs them, so that it lasts long enough to be seen.
    void ClickBegin() {
        bus.SetRealSleep(true);
        SendMessageW(GetDlgItem(Window(), IDOK), BM_CLICK, 0, 0);
        Pump();
    }

    // The template's empty place for the banner, which keeps the banner's control ID.
    HWND Placeholder() const { return FindWindowExW(Window(), nullptr, L"Static", nullptr); }

    RECT BannerRect() const { return PlaceInParent(dialog_->Banner().GetSafeHwnd()); }
    int BannerWidth() const { return BannerRect().right - BannerRect().left; }
    int BannerHeight() const { return BannerRect().bottom - BannerRect().top; }

    // The banner as the user sees it: orange on black only, the text's ink centred on one line
    // and, at the window's DPI, as tall as the banner's font makes it.
    void ExpectBannerShows(const char* shotName) {
        const Shot shot = Capture(Window());
        shot.Save(std::string(shotName) + ".bmp");
        const int width = BannerWidth(), height = BannerHeight();
        ASSERT_GE(shot.width, width);
        ASSERT_GE(shot.height, height);
        const int scale100 = MulDiv(100, static_cast<int>(dialog_->Dpi()), 96);
        int ink = 0, left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const COLORREF pixel = shot.At(x, y);
                ASSERT_TRUE(IsOrangeOnBlack(pixel)) << x << "," << y << " " << std::hex << pixel;
                if (pixel == RGB(0, 0, 0))
                    continue;
                ink += pixel == kOrange;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        EXPECT_GT(ink, 300 * scale100 * scale100 / 10000) << "no text on the banner";
        EXPECT_NEAR((left + right) / 2.0, (width - 1) / 2.0, 3.0 * scale100 / 100);
        EXPECT_NEAR((top + bottom) / 2.0, (height - 1) / 2.0, 4.0 * scale100 / 100);
        EXPECT_LE(bottom - top, Dialog::BannerCellHeight(static_cast<int>(dialog_->Dpi())))
            << "more than one line";
        EXPECT_GT(left, 0) << "the text reaches the banner's left edge";
        EXPECT_LT(right, width - 1) << "the text reaches the banner's right edge";
        // Beneath the banner the dialog's own face.
        EXPECT_EQ(shot.At(10, shot.height - 4), GetSysColor(COLOR_BTNFACE));
    }

    std::filesystem::path folder_;
    std::unique_ptr<COrvikFlasherDlg> dialog_;
    std::set<std::wstring> seen_;
};

TEST_F(WinDialogTest, StartsWithoutACoolerShowingDeviceNotFoundAndBeginGreyed) {
    Start();
    EXPECT_EQ(Status(), L"Device was not found.");
    EXPECT_FALSE(BeginEnabled());
    EXPECT_TRUE(CancelEnabled());
    EXPECT_EQ(TextOf(Window()), L"Orvik Flasher");
    ExpectBannerShows("winapp-startup");
}

TEST_F(WinDialogTest, TheWindowIsDrawnAtTheScreensDpiTheBannerFillingItsTop) {
    Start();
    const UINT dpi = ExpectedDpi();
    // The manifest's per-monitor awareness: Windows hands the window its monitor's DPI instead of
    // stretching a picture of it drawn at 96 (Wine does so for every window).
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(Window())),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    EXPECT_EQ(GetDpiForWindow(Window()), dpi);
    EXPECT_EQ(dialog_->Dpi(), dpi);
    RECT client{};
    GetClientRect(Window(), &client);
    const RECT banner = BannerRect();
    EXPECT_EQ(banner.left, 0);
    EXPECT_EQ(banner.top, 0);
    EXPECT_EQ(banner.right, client.right) << "the banner spans the window";
    // The template's 51 of the dialog's 67 units of height, as the dialog's font scales them.
    EXPECT_NEAR(banner.bottom, client.bottom * 51 / 67, 2);
    EXPECT_NEAR(banner.right, MulDiv(480, static_cast<int>(dpi), 96), 480 * 0.15 * dpi / 96)
        << "not scaled with the DPI";
    EXPECT_EQ(FontOf(dialog_->BannerFont()).lfHeight,
              Dialog::BannerCellHeight(static_cast<int>(dpi)));
}

TEST_F(WinDialogTest, AnotherDpiTakesTheSuggestedPlaceAndTheBannerFontFollows) {
    Start();
    SetStatus(*dialog_, "Firmware was newest.");
    Pump();
    RECT before{};
    GetWindowRect(Window(), &before);
    const UINT dpi = ExpectedDpi() * 2;
    RECT suggested{before.left + 10, before.top + 20,
                   before.left + 10 + 2 * (before.right - before.left),
                   before.top + 20 + 2 * (before.bottom - before.top)};
    SendMessageW(Window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    Pump();
    RECT after{};
    GetWindowRect(Window(), &after);
    EXPECT_TRUE(EqualRect(&after, &suggested));
    EXPECT_EQ(dialog_->Dpi(), dpi);
    EXPECT_EQ(FontOf(dialog_->BannerFont()).lfHeight,
              Dialog::BannerCellHeight(static_cast<int>(dpi)));
    // The banner lies where the dialog manager put the template's place for it (Wine leaves the
    // dialog's controls at their size), and the text, too wide for it now, still shows whole.
    const RECT place = PlaceInParent(Placeholder());
    const RECT banner = BannerRect();
    EXPECT_TRUE(EqualRect(&place, &banner));
    ExpectBannerShows("winapp-dpi-changed");
}

TEST_F(WinDialogTest, ACoolerArrivingShowsItsVersionAndEnablesBegin) {
    struct Case {
        std::uint8_t major, minor;
        const wchar_t* status;
    };
    int position = 0;
    for (const Case& c :
         {Case{1, 5, L"Flash firmware F1.5 to F1.6"}, Case{1, 6, L"Firmware was newest."},
          Case{2, 0, L"Firmware was newest."}}) {
        // The cooler arrives after start-up, so start-up finds none.
        Start();
        ASSERT_EQ(Status(), L"Device was not found.");
        AddCooler(c.major, c.minor);
        SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
        EXPECT_EQ(Status(), c.status);
        EXPECT_TRUE(BeginEnabled());
        if (c.minor == 5)
            ExpectBannerShows("winapp-version");
        dialog_.reset();
        bus.Device(position++).Unplug();
    }
}

TEST_F(WinDialogTest, OtherDevicesAndVolumesChangeNothingTheCoolerInAnyCaseDoes) {
    Start();
    AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kOtherHidPath);
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << ('E' - 'A');
    SendMessageW(Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    SendMessageW(Window(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    Pump();
    EXPECT_EQ(Status(), L"Device was not found.");
    EXPECT_FALSE(BeginEnabled());

    // Windows does not promise the case of an interface path.
    std::wstring lower = kCoolerPath;
    CharLowerW(lower.data());
    SendInterface(DBT_DEVICEARRIVAL, lower);
    Pump();
    EXPECT_EQ(Status(), L"Flash firmware F1.5 to F1.6");
    EXPECT_TRUE(BeginEnabled());
}

TEST_F(WinDialogTest, BeginSendsTheDroppedPackageWithProgressThenAsksForTheReset) {
    Start();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    const std::filesystem::path package = WritePackage(96 * 1024);
    Drop(package);
    EXPECT_EQ(TextOf(Window()), L"Orvik Flasher - fw-update.bin");
    ClickBegin();
    bool shotTaken = false;
    ASSERT_TRUE(PumpUntil([&] {
        if (!shotTaken && Status().starts_with(L"Firmware Sending: ")) {
            shotTaken = true;
            EXPECT_FALSE(BeginEnabled());
            EXPECT_FALSE(CancelEnabled());
            ExpectBannerShows("winapp-progress");
            // The close box and Alt+F4 still reach the window: it stays while the job runs.
            SendMessageW(Window(), WM_CLOSE, 0, 0);
            EXPECT_NE(dialog_->GetSafeHwnd(), nullptr) << "closed during the upload";
        }
        return Status() == L"Send Finish, please reset your cooler to flash.";
    })) << "the banner shows "
        << testing::PrintToString(Status());
    int progressTexts = 0;
    for (const std::wstring& text : seen_)
        progressTexts += text.starts_with(L"Firmware Sending: ") && text.ends_with(L"%.");
    EXPECT_GT(progressTexts, 1);
    EXPECT_TRUE(shotTaken);
    ASSERT_TRUE(PumpUntil([&] { return BeginEnabled() && CancelEnabled(); }));
    const std::optional<OrvikSim::StoredPackage> stored = cooler->Package();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size, 96u * 1024u);
    EXPECT_EQ(stored->name, "ITEPKG03.PKG");
}

TEST_F(WinDialogTest, ALogoffOrShutdownWaitsForTheUploadWithItsReasonAndNotAfterIt) {
    Start();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(96 * 1024));
    const std::pair<const char*, LPARAM> ends[] = {{"logoff", ENDSESSION_LOGOFF}, {"shutdown", 0}};
    for (const auto& [end, flags] : ends)
        EXPECT_EQ(SendMessageW(Window(), WM_QUERYENDSESSION, 0, flags), TRUE) << end << " before";
    ClickBegin();
    for (const auto& [end, flags] : ends)
        EXPECT_EQ(SendMessageW(Window(), WM_QUERYENDSESSION, 0, flags), FALSE) << end;
    EXPECT_EQ(dialog_->ShutdownBlockReason(), L"The firmware is being sent to the cooler.");

    ASSERT_TRUE(PumpUntil([&] { return !dialog_->Logic().IsJobRunning(); }));
    EXPECT_EQ(dialog_->ShutdownBlockReason(), L"");
    for (const auto& [end, flags] : ends)
        EXPECT_EQ(SendMessageW(Window(), WM_QUERYENDSESSION, 0, flags), TRUE) << end << " after";
    EXPECT_TRUE(cooler->Package().has_value());
}

TEST_F(WinDialogTest, ASessionEndingAnywayStopsTheUploadBeforeTheWindowAnswers) {
    Start();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(96 * 1024));
    ClickBegin();
    ASSERT_TRUE(PumpUntil([&] { return Status().starts_with(L"Firmware Sending: "); }));
    // Another program refused the end: the session goes on, and so does the upload.
    SendMessageW(Window(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(dialog_->Logic().IsJobRunning());

    SendMessageW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_FALSE(dialog_->Logic().IsJobRunning()) << "answered while the upload ran";
    EXPECT_EQ(dialog_->ShutdownBlockReason(), L"");
    EXPECT_FALSE(cooler->Package().has_value()) << "the upload ran to its end";
    Pump();
    EXPECT_EQ(Status(), L"Send failed, please reconnect your cooler.");
}

TEST_F(WinDialogTest, ACoolerVanishingMidUploadLeavesTheFailureShown) {
    Start();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(96 * 1024));
    cooler->VanishAfter(100);
    ClickBegin();
    const std::wstring failed = L"Send failed, please reconnect your cooler.";
    ASSERT_TRUE(PumpUntil([&] { return Status() == failed; }))
        << "the banner shows " << testing::PrintToString(Status());
    ASSERT_TRUE(PumpUntil([&] { return CancelEnabled(); }));
    // The removal's check finds no cooler, and the reason stays on the banner.
    SendInterface(DBT_DEVICEREMOVECOMPLETE, kCoolerPath);
    EXPECT_EQ(Status(), failed);
    ExpectBannerShows("winapp-failure");
}

// The cooler back from its reset with its old firmware: the window says the package was not
// installed, and "Begin" may try again.
TEST_F(WinDialogTest, TheCoolerBackWithItsOldFirmwareSaysThePackageWasNotInstalled) {
    Start();
    const auto cooler = AddCooler(1, 5);
    cooler->SetInstallFails(true);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(253 * 20));
    ClickBegin();
    ASSERT_TRUE(
        PumpUntil([&] { return Status() == L"Send Finish, please reset your cooler to flash."; }));
    ASSERT_TRUE(PumpUntil([&] { return !dialog_->Logic().IsJobRunning(); }));
    bus.Device(0).Unplug();
    SendInterface(DBT_DEVICEREMOVECOMPLETE, kCoolerPath);
    OrvikSim::ResetCooler(bus, bus.Device(0), cooler);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Pump();
    EXPECT_EQ(Status(), L"The cooler still runs F1.5: the package was not installed.");
    EXPECT_TRUE(PumpUntil([&] { return BeginEnabled(); }));
    ExpectBannerShows("winapp-not-installed");
}

// The shell's taskbar as the window meets it: what it was told of the window's button. A COM
// object ends through Release, never through its interface's destructor, which COM has none of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TaskbarSeen : public ITaskbarList3 {
public:
    struct Value {
        ULONGLONG done, total;
    };
    std::vector<TBPFLAG> states;
    std::vector<Value> values;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 ||
            iid == IID_ITaskbarList3) {
            *object = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack: the count is kept only to be checked.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG done, ULONGLONG total) override {
        values.push_back({done, total});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG state) override {
        states.push_back(state);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

    ULONG references = 1;
};
#pragma GCC diagnostic pop

bool MenuItemGreyed(HWND window, UINT item) {
    return (GetMenuState(GetSystemMenu(window, FALSE), item, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

bool TakesDrops(HWND window) {
    return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
}

// What ShootWindowMenu shoots, for the timer that runs in the menu's modal loop.
struct MenuShot {
    HWND window = nullptr;
    std::string name;
    bool shown = false;
    int ticks = 0;
};
MenuShot g_menuShot;

// Once the window menu shows, saves the screen under it and the window, and closes the menu; a
// menu that never shows ends the wait after five seconds.
void CALLBACK ShootMenuOnceShown(HWND, UINT, UINT_PTR, DWORD) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu == nullptr && ++g_menuShot.ticks < 50)
        return;
    if (menu != nullptr && !g_menuShot.shown) {
        g_menuShot.shown = true;
        RECT area{}, popup{};
        GetWindowRect(g_menuShot.window, &area);
        GetWindowRect(menu, &popup);
        UnionRect(&area, &area, &popup);
        CaptureScreen(area).Save(g_menuShot.name + ".bmp");
    }
    EndMenu();
}

// The window menu opened as the user opens it (Alt+Space), a screenshot of it over the window
// saved as `shotName`.bmp, and the menu closed; whether the menu showed.
bool ShootWindowMenu(HWND window, const std::string& shotName) {
    g_menuShot = {window, shotName, false, 0};
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, &ShootMenuOnceShown);
    SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, L' ');
    KillTimer(nullptr, timer);
    return g_menuShot.shown;
}

// The window with the taskbar in the shell's place; the taskbar outlives the window.
class TaskbarTest : public WinDialogTest {
protected:
    void StartWithTaskbar() {
        Start();
        WindowTestSeam::Taskbar(*dialog_).Use(&taskbar);
    }

    TaskbarSeen taskbar;
};

TEST_F(TaskbarTest, DuringAnUploadCloseAndChoosePackageAreGreyedAndDropsRefused) {
    StartWithTaskbar();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(96 * 1024));
    const std::filesystem::path other = folder_ / "other.bin";
    std::ofstream(other) << "another package";
    EXPECT_FALSE(MenuItemGreyed(Window(), SC_CLOSE));
    EXPECT_FALSE(MenuItemGreyed(Window(), IDM_CHOOSEPACKAGE));
    EXPECT_TRUE(TakesDrops(Window()));
    EXPECT_EQ(TextOf(Window()), L"Orvik Flasher - fw-update.bin");

    ClickBegin();
    bool looked = false;
    ASSERT_TRUE(PumpUntil([&] {
        if (!looked && Status().starts_with(L"Firmware Sending: ")) {
            looked = true;
            EXPECT_TRUE(MenuItemGreyed(Window(), SC_CLOSE));
            EXPECT_TRUE(MenuItemGreyed(Window(), IDM_CHOOSEPACKAGE));
            EXPECT_FALSE(TakesDrops(Window()));
            EXPECT_TRUE(ShootWindowMenu(Window(), "winapp-menu-during-upload"));
            Drop(other);
            SendMessageW(Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_NE(dialog_->GetSafeHwnd(), nullptr) << "closed during the upload";
        }
        return !dialog_->Logic().IsJobRunning();
    }));
    EXPECT_TRUE(looked);

    EXPECT_EQ(Status(), L"Send Finish, please reset your cooler to flash.");
    EXPECT_EQ(TextOf(Window()), L"Orvik Flasher - fw-update.bin") << "renamed by a drop during it";
    EXPECT_FALSE(MenuItemGreyed(Window(), SC_CLOSE));
    EXPECT_FALSE(MenuItemGreyed(Window(), IDM_CHOOSEPACKAGE));
    EXPECT_TRUE(TakesDrops(Window()));
    const std::optional<OrvikSim::StoredPackage> stored = cooler->Package();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size, 96u * 1024u);
    // The taskbar showed the upload rising to its end, and nothing once it was sent.
    ASSERT_GE(taskbar.values.size(), 2u);
    EXPECT_EQ(taskbar.values.front().total, 10000u);
    EXPECT_LT(taskbar.values.front().done, taskbar.values.back().done);
    EXPECT_LE(taskbar.values.back().done, 10000u);
    ASSERT_FALSE(taskbar.states.empty());
    EXPECT_NE(std::find(taskbar.states.begin(), taskbar.states.end(), TBPF_NORMAL),
              taskbar.states.end());
    EXPECT_EQ(taskbar.states.back(), TBPF_NOPROGRESS);
    dialog_.reset();
    EXPECT_EQ(taskbar.references, 1u) << "the window kept the taskbar";
}

TEST_F(WinDialogTest, ADroppedFolderIsRefusedWithAText) {
    Start();
    AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    const std::filesystem::path dropped = folder_ / "Firmware";
    std::filesystem::create_directories(dropped);

    Drop(dropped);

    EXPECT_EQ(Status(), L"A folder is not a package.");
    EXPECT_EQ(TextOf(Window()), L"Orvik Flasher");
    EXPECT_TRUE(BeginEnabled());
    EXPECT_TRUE(TakesDrops(Window()));
}

TEST_F(TaskbarTest, AFailedUploadStaysOnTheTaskbarAsAnError) {
    StartWithTaskbar();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(96 * 1024));
    cooler->VanishAfter(100);
    ClickBegin();
    ASSERT_TRUE(PumpUntil([&] { return !dialog_->Logic().IsJobRunning(); }));
    SendInterface(DBT_DEVICEREMOVECOMPLETE, kCoolerPath);

    EXPECT_EQ(Status(), L"Send failed, please reconnect your cooler.");
    ASSERT_FALSE(taskbar.states.empty());
    EXPECT_EQ(taskbar.states.back(), TBPF_ERROR);
    ASSERT_FALSE(taskbar.values.empty());
    EXPECT_GT(taskbar.values.back().done, 0u);
    EXPECT_LT(taskbar.values.back().done, 10000u);
}

// The ink's columns on a banner of `width` by `height`: where the text starts and ends.
std::pair<int, int> InkColumns(const Shot& shot, int width, int height) {
    int left = width, right = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (shot.At(x, y) != RGB(0, 0, 0)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return {left, right};
}

TEST_F(WinDialogTest, ATextWiderThanTheBannerShrinksToFitBetweenItsMargins) {
    Start();
    const std::wstring wide = L"Flash firmware F1.5 to F1.6, then reset the cooler twice";
    SetStatus(*dialog_, Host::Utf8FromUtf16(wide));
    Pump();
    ASSERT_EQ(Status(), wide);
    EXPECT_NE(dialog_->Banner().m_pFont, dialog_->BannerFont()) << "not shrunk";
    const Shot shot = Capture(Window());
    shot.Save("winapp-wide.bmp");
    const int width = BannerWidth();
    const auto [left, right] = InkColumns(shot, width, BannerHeight());
    EXPECT_GE(left, Dialog::kBannerShrinkMargin);
    EXPECT_LT(right, width - Dialog::kBannerShrinkMargin);
    EXPECT_GT(right - left, width / 2) << "shrunk further than it had to";

    // A text that fits keeps the banner's own font.
    SetStatus(*dialog_, "Firmware was newest.");
    Pump();
    EXPECT_EQ(dialog_->Banner().m_pFont, dialog_->BannerFont());
}

TEST_F(WinDialogTest, TheWindowMenuEndsWithTheAboutItemChoosePackageAndSaveDiagnostics) {
    Start();
    HMENU menu = GetSystemMenu(Window(), FALSE);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 4);
    EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(count - 4), MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));
    std::wstring text(64, L'\0');
    text.resize(static_cast<std::size_t>(
        GetMenuStringW(menu, IDM_ABOUTBOX, text.data(), 64, MF_BYCOMMAND)));
    EXPECT_EQ(text, L"&About OrvikFlasher...");
    text.assign(64, L'\0');
    text.resize(static_cast<std::size_t>(
        GetMenuStringW(menu, IDM_CHOOSEPACKAGE, text.data(), 64, MF_BYCOMMAND)));
    EXPECT_EQ(text, L"Choose Package\u2026");
    text.assign(64, L'\0');
    text.resize(static_cast<std::size_t>(
        GetMenuStringW(menu, IDM_SAVEDIAGNOSTICS, text.data(), 64, MF_BYCOMMAND)));
    EXPECT_EQ(text, L"Save Diagnostics\u2026");
    EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_SAVEDIAGNOSTICS))
        << "beside Choose Package, at the end";
}

// A window menu item that opens a modal box, answered by `answer`, a timer that runs in the box's
// modal loop; returns once the box has closed.
void ChooseMenuItemAndAnswer(HWND window, UINT item, TIMERPROC answer) {
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, answer);
    SendMessageW(window, WM_SYSCOMMAND, item, 0);
    KillTimer(nullptr, timer);
}

// The box of `caption` once it shows, which ends the timer; null until then.
HWND ModalBoxShown(const wchar_t* caption, UINT_PTR timer) {
    HWND box = FindWindowW(L"#32770", caption);
    if (box != nullptr)
        KillTimer(nullptr, timer);
    return box;
}

// What the About box showed, read from a timer while its modal loop ran, before its OK closed it.
struct AboutSeen {
    bool found = false;
    HWND owner = nullptr;
    std::wstring version;
    bool hasIcon = false;
    RECT place{};
};
AboutSeen g_aboutSeen;

void CALLBACK AnswerAboutBox(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = ModalBoxShown(L"About OrvikFlasher", timer);
    if (box == nullptr)
        return;
    g_aboutSeen.found = true;
    g_aboutSeen.owner = GetWindow(box, GW_OWNER);
    GetWindowRect(box, &g_aboutSeen.place);
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (SendMessageW(child, STM_GETICON, 0, 0) != 0)
            g_aboutSeen.hasIcon = true;
        else if (GetDlgCtrlID(child) != IDOK && GetWindowTextLengthW(child) > 0)
            g_aboutSeen.version = TextOf(child);
    }
    SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST_F(WinDialogTest, TheAboutItemOpensTheAboutBoxModallyOverTheWindow) {
    Start();
    g_aboutSeen = {};
    ChooseMenuItemAndAnswer(Window(), IDM_ABOUTBOX, AnswerAboutBox);
    ASSERT_TRUE(g_aboutSeen.found);
    EXPECT_EQ(g_aboutSeen.owner, Window());
    EXPECT_EQ(g_aboutSeen.version, L"OrvikFlasher, Version 1.0");
    EXPECT_TRUE(g_aboutSeen.hasIcon);
    EXPECT_EQ(Status(), L"Device was not found.") << "the window changed behind the box";
}

// What the message of "Save Diagnostics…" said, read from a timer in its modal loop before its
// OK closed it, and a screenshot of it over the window saved as `shot`.bmp once it is drawn.
struct SavedSeen {
    bool found = false;
    HWND window = nullptr;
    HWND owner = nullptr;
    std::wstring text;
    std::string shot;
    int ticks = 0;
};
SavedSeen g_savedSeen;

void CALLBACK AnswerSavedMessage(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = FindWindowW(L"#32770", L"Save Diagnostics");
    if (box == nullptr)
        return;
    // A few ticks for the box to be drawn whole before it is shot.
    if (++g_savedSeen.ticks < 10) {
        UpdateWindow(box);
        return;
    }
    g_savedSeen.owner = GetWindow(box, GW_OWNER);
    // A message box's text is its static control 0xFFFF.
    if (HWND text = GetDlgItem(box, 0xFFFF))
        g_savedSeen.text = TextOf(text);
    RECT area{}, place{};
    GetWindowRect(g_savedSeen.window, &area);
    GetWindowRect(box, &place);
    UnionRect(&area, &area, &place);
    CaptureScreen(area).Save(g_savedSeen.shot + ".bmp");
    g_savedSeen.found = true;
    SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(WinDialogTest, SaveDiagnosticsSavesIntoDownloadsAndSaysWhereInAMessageBox) {
    AddCooler(1, 5);
    Start();
    ASSERT_TRUE(PumpUntil([this] { return BeginEnabled(); }));
    const std::filesystem::path downloads = Host::DownloadsFolder();
    ASSERT_FALSE(downloads.empty());
    std::filesystem::create_directories(downloads);

    g_savedSeen = {};
    g_savedSeen.window = Window();
    g_savedSeen.shot = "save-diagnostics";
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, &AnswerSavedMessage);
    SendMessageW(Window(), WM_SYSCOMMAND, IDM_SAVEDIAGNOSTICS, 0);
    EXPECT_TRUE(MenuItemGreyed(Window(), IDM_SAVEDIAGNOSTICS)) << "greyed while it saves";
    const bool told = PumpUntil([] { return g_savedSeen.found; });
    KillTimer(nullptr, timer);
    ASSERT_TRUE(told) << "no message box";

    EXPECT_EQ(g_savedSeen.owner, Window());
    const std::wstring prefix = L"Diagnostics saved to ";
    ASSERT_TRUE(g_savedSeen.text.starts_with(prefix) && g_savedSeen.text.ends_with(L".zip."))
        << Host::Utf8FromUtf16(g_savedSeen.text);
    const std::filesystem::path bundle =
        g_savedSeen.text.substr(prefix.size(), g_savedSeen.text.size() - prefix.size() - 1);
    EXPECT_TRUE(std::filesystem::equivalent(bundle.parent_path(), downloads));
    const std::string bytes = ReadBytes(bundle);
    std::filesystem::remove(bundle);
    EXPECT_NE(bytes.find("OrvikFlasher 1."), std::string::npos);
    EXPECT_NE(bytes.find("for Windows"), std::string::npos);
    EXPECT_NE(bytes.find(R"("state":"ready")"), std::string::npos) << "the window's own cooler";
    EXPECT_EQ(bytes.find(R"("state":"busy")"), std::string::npos);
    EXPECT_FALSE(MenuItemGreyed(Window(), IDM_SAVEDIAGNOSTICS));
    EXPECT_TRUE(BeginEnabled()) << "the window still holds its cooler";
}

// Twice the centre of `rect`, which stays whole for a rectangle of odd width.
POINT DoubleCentre(const RECT& rect) {
    return {rect.left + rect.right, rect.top + rect.bottom};
}

void ExpectCentredOn(const RECT& inner, const RECT& outer, const char* what) {
    const POINT a = DoubleCentre(inner);
    const POINT b = DoubleCentre(outer);
    EXPECT_LE(std::abs(a.x - b.x), 2) << what << ": " << a.x << " against " << b.x;
    EXPECT_LE(std::abs(a.y - b.y), 2) << what << ": " << a.y << " against " << b.y;
}

// Where a native window opens: in the middle of its monitor's work area, the About box over the
// window it belongs to.
TEST_F(WinDialogTest, TheWindowOpensCentredOnItsMonitorAndTheAboutBoxOverIt) {
    Start();
    RECT window{};
    ASSERT_TRUE(GetWindowRect(Window(), &window));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(Window(), MONITOR_DEFAULTTOPRIMARY), &monitor));
    ExpectCentredOn(window, monitor.rcWork, "the window on its monitor's work area");

    // Moved off the middle first, so that a box centred on the screen would not pass.
    SetWindowPos(Window(), nullptr, monitor.rcWork.left + 10, monitor.rcWork.top + 10, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(GetWindowRect(Window(), &window));
    g_aboutSeen = {};
    ChooseMenuItemAndAnswer(Window(), IDM_ABOUTBOX, AnswerAboutBox);
    ASSERT_TRUE(g_aboutSeen.found);
    const RECT& box = g_aboutSeen.place;
    EXPECT_GE(box.left, monitor.rcWork.left);
    EXPECT_GE(box.top, monitor.rcWork.top);
    ExpectCentredOn(box, window, "the About box over the window");
}

// The show command the program was started with (`start /min`, a shortcut's "Run: Minimised").
TEST_F(WinDialogTest, TheWindowOpensAsTheShowCommandSays) {
    Start(SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(IsWindowVisible(Window()));
    EXPECT_TRUE(IsIconic(Window()));
}

// A second start hands its package to the window already open and brings that to the front, as a
// native program does, instead of opening another window over it.
TEST_F(WinDialogTest, ASecondStartHandsItsPackageToTheRunningWindowAndRestoresIt) {
    Start();
    ShowWindow(Window(), SW_MINIMIZE);
    Pump();
    const std::filesystem::path package = folder_ / L"second-start.pkg";

    ASSERT_TRUE(WinApp::HandToRunningWindow(package));
    Pump();

    EXPECT_FALSE(IsIconic(Window()));
    std::wstring title(256, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(Window(), title.data(), 256)));
    EXPECT_NE(title.find(L"second-start.pkg"), std::wstring::npos) << Host::Utf8FromUtf16(title);
    // With nothing to hand over the window is only brought to the front.
    ASSERT_TRUE(WinApp::HandToRunningWindow(std::nullopt));
    dialog_.reset();
    EXPECT_FALSE(WinApp::HandToRunningWindow(package)) << "no window runs any more";
}

// What the file dialog showed when the timer found it, before cancelling it.
struct FileDialogSeen {
    bool found = false;
    HWND owner = nullptr;
    std::wstring folder;
};
FileDialogSeen g_fileDialogSeen;

void CALLBACK AnswerFileDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = ModalBoxShown(L"Choose Package", timer);
    if (box == nullptr)
        return;
    g_fileDialogSeen.found = true;
    g_fileDialogSeen.owner = GetWindow(box, GW_OWNER);
    std::wstring folder(MAX_PATH, L'\0');
    const LRESULT length = SendMessageW(box, CDM_GETFOLDERPATH, folder.size(),
                                        reinterpret_cast<LPARAM>(folder.data()));
    folder.resize(length > 0 ? static_cast<std::size_t>(length) - 1 : 0);
    g_fileDialogSeen.folder = folder;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

TEST_F(WinDialogTest, TheFileDialogOpensInTheFolderLastChosenInItKeptPerUser) {
    const std::filesystem::path picked = folder_ / "picked";
    std::filesystem::create_directories(picked);
    WinApp::RememberPackageFolder(picked);
    EXPECT_EQ(WinApp::LastPackageFolder(), picked);

    Start();
    g_fileDialogSeen = {};
    ChooseMenuItemAndAnswer(Window(), IDM_CHOOSEPACKAGE, AnswerFileDialog);
    const FileDialogSeen& seen = g_fileDialogSeen;
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.owner, Window());
    EXPECT_TRUE(std::filesystem::equivalent(seen.folder, picked))
        << Host::Utf8FromUtf16(seen.folder);
    // Cancelled: nothing chosen, nothing remembered anew.
    EXPECT_EQ(TextOf(Window()), L"Orvik Flasher");
    EXPECT_EQ(WinApp::LastPackageFolder(), picked);

    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OrvikFlasher");
    EXPECT_TRUE(WinApp::LastPackageFolder().empty());
}

TEST_F(WinDialogTest, CancelTheCloseBoxAndEscapeCloseTheWindowWhenNoJobRuns) {
    const std::pair<const char*, std::function<void(HWND)>> ways[] = {
        {"Cancel", [](HWND window) { SendMessageW(GetDlgItem(window, IDCANCEL), BM_CLICK, 0, 0); }},
        {"close box, Alt+F4", [](HWND window) { SendMessageW(window, WM_CLOSE, 0, 0); }},
        {"Escape", [](HWND window) { PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0); }},
    };
    for (const auto& [way, close] : ways) {
        Start();
        close(Window());
        Pump();
        EXPECT_EQ(dialog_->GetSafeHwnd(), nullptr) << way;
        dialog_.reset();
    }
}

TEST_F(WinDialogTest, AStatusChangeWhileMinimisedShowsOnTheRestore) {
    Start();
    ShowWindow(Window(), SW_MINIMIZE);
    Pump();
    ASSERT_TRUE(IsIconic(Window()));
    SetStatus(*dialog_, "Firmware was newest.");
    Pump();
    EXPECT_EQ(Status(), L"Device was not found.");
    ShowWindow(Window(), SW_RESTORE);
    Pump();
    EXPECT_EQ(Status(), L"Firmware was newest.");
}

// The answer the stand-in gives while a test has a high-contrast scheme on.
bool g_highContrast = false;
bool StandInHighContrast() {
    return g_highContrast;
}

// The system's window and text colours, set for a test and set back after it.
class SchemeColours {
public:
    SchemeColours() : saved_{GetSysColor(kElements[0]), GetSysColor(kElements[1])} {}
    ~SchemeColours() {
        Set(saved_[0], saved_[1]);
        g_highContrast = false;
    }
    SchemeColours(const SchemeColours&) = delete;
    SchemeColours& operator=(const SchemeColours&) = delete;

    void Set(COLORREF window, COLORREF text) {
        const COLORREF values[] = {window, text};
        SetSysColors(2, kElements, values);
    }

private:
    static constexpr int kElements[] = {COLOR_WINDOW, COLOR_WINDOWTEXT};
    COLORREF saved_[2];
};

// A pixel of text in `text` anti-aliased onto `fill`: each channel the same share of the way.
bool IsBlendOf(COLORREF pixel, COLORREF fill, COLORREF text) {
    const int got[] = {GetRValue(pixel), GetGValue(pixel), GetBValue(pixel)};
    const int from[] = {GetRValue(fill), GetGValue(fill), GetBValue(fill)};
    const int to[] = {GetRValue(text), GetGValue(text), GetBValue(text)};
    double share = -1.0;
    for (int c = 0; c < 3; ++c) {
        if (from[c] == to[c]) {
            if (got[c] != from[c])
                return false;
            continue;
        }
        const double t = static_cast<double>(got[c] - from[c]) / (to[c] - from[c]);
        if (t < -0.01 || t > 1.01 || (share >= 0.0 && std::abs(t - share) > 0.02))
            return false;
        share = t;
    }
    return true;
}

TEST_F(WinDialogTest, AHighContrastSchemeGivesTheBannerItsColoursAtOnceWithoutTheBitmap) {
    SchemeColours scheme;
    Start();
    WindowTestSeam::AskHighContrast(*dialog_, &StandInHighContrast);
    SetStatus(*dialog_, "Firmware was newest.");
    Pump();
    struct Scheme {
        const char* name;
        COLORREF window;
        COLORREF text;
    };
    // Wine's two contrast schemes: white on black, and black on white.
    for (const Scheme& s : {Scheme{"black", RGB(0, 0, 0), RGB(255, 255, 255)},
                            Scheme{"white", RGB(255, 255, 255), RGB(0, 0, 0)}}) {
        g_highContrast = true;
        scheme.Set(s.window, s.text);
        SendMessageW(Window(), WM_SYSCOLORCHANGE, 0, 0);
        Pump();
        const Shot shot = Capture(Window());
        shot.Save(std::string("winapp-high-contrast-") + s.name + ".bmp");
        int text = 0, fill = 0;
        for (int y = 0; y < BannerHeight(); ++y) {
            for (int x = 0; x < BannerWidth(); ++x) {
                const COLORREF pixel = shot.At(x, y);
                ASSERT_TRUE(IsBlendOf(pixel, s.window, s.text))
                    << s.name << " " << x << "," << y << " " << std::hex << pixel;
                text += pixel == s.text;
                fill += pixel == s.window;
            }
        }
        EXPECT_GT(text, 200) << s.name << ": no text on the banner";
        EXPECT_GT(fill, BannerWidth() * BannerHeight() * 3 / 4) << s.name << ": no plain fill";
    }
    // The scheme turned off: the settings' change alone brings the banner's own look back.
    g_highContrast = false;
    SendMessageW(Window(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    Pump();
    ExpectBannerShows("winapp-high-contrast-off");
}

// What a screen reader's review cursor reads of a window: its role and name.
struct Accessible {
    LONG role = 0;
    std::wstring name;
    HWND window = nullptr; // the window the reader finds behind the object
};

Accessible AccessibleOf(HWND window) {
    Accessible found;
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object))))
        return found;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4)
        found.role = role.lVal;
    BSTR name = nullptr;
    if (object->get_accName(self, &name) == S_OK && name != nullptr) {
        found.name = name;
        SysFreeString(name);
    }
    WindowFromAccessibleObject(object, &found.window);
    object->Release();
    return found;
}

TEST_F(WinDialogTest, AScreenReaderReadsTheBannerFirstAsStaticTextNamedByItsText) {
    Start();
    HWND banner = dialog_->Banner().GetSafeHwnd();
    // A review cursor goes through the dialog's children in their order, past hidden ones.
    std::vector<HWND> read;
    for (HWND child = GetWindow(Window(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child))
            read.push_back(child);
    }
    EXPECT_EQ(read, (std::vector<HWND>{banner, GetDlgItem(Window(), IDOK),
                                       GetDlgItem(Window(), IDCANCEL)}));
    ASSERT_NE(Placeholder(), nullptr);
    EXPECT_EQ(GetDlgCtrlID(Placeholder()), IDC_BANNER);
    EXPECT_FALSE(IsWindowVisible(Placeholder())) << "the empty placeholder is read";

    Accessible seen = AccessibleOf(banner);
    EXPECT_EQ(seen.role, ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(seen.name, L"Device was not found.");
    EXPECT_EQ(seen.window, banner);
    SetStatus(*dialog_, "Firmware was newest.");
    Pump();
    EXPECT_EQ(AccessibleOf(banner).name, L"Firmware was newest.");
    // Tab still goes from "Begin" to "Cancel" only.
    EXPECT_EQ(GetNextDlgTabItem(Window(), GetDlgItem(Window(), IDCANCEL), FALSE),
              GetDlgItem(Window(), IDCANCEL))
        << "Begin is greyed: nothing else takes the focus";
}

// The keyboard as a user has it: the key goes to the window with the focus, through the loop's
// dialog manager.
void PressKey(WPARAM key) {
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, key, 0);
    PostMessageW(focus, WM_KEYUP, key, 0xC0000000);
}

class FocusTest : public WinDialogTest {
protected:
    HWND Focus() const { return GetFocus(); }
    HWND BeginButton() const { return GetDlgItem(Window(), IDOK); }
    HWND CancelButton() const { return GetDlgItem(Window(), IDCANCEL); }

    void StartActive() {
        Start();
        SetForegroundWindow(Window());
        ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == Window(); }, 5s));
    }
};

TEST_F(FocusTest, EnterStartsTheUploadTheWindowKeepsTheFocusAndBeginHasItAfter) {
    StartActive();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(96 * 1024));
    ASSERT_EQ(Focus(), BeginButton());
    bus.SetRealSleep(true);
    PressKey(VK_RETURN);
    Pump();
    ASSERT_TRUE(dialog_->Logic().IsJobRunning()) << "Enter did not start the upload";
    bool seenSending = false;
    ASSERT_TRUE(PumpUntil([&] {
        if (!seenSending && Status().starts_with(L"Firmware Sending: ")) {
            seenSending = true;
            EXPECT_FALSE(BeginEnabled());
            EXPECT_EQ(Focus(), Window()) << "no control left to focus: the window itself";
        }
        return !dialog_->Logic().IsJobRunning();
    }));
    EXPECT_TRUE(seenSending);
    EXPECT_TRUE(cooler->Package().has_value());
    EXPECT_EQ(Focus(), BeginButton()) << "the focus is not back on Begin";
    // The keyboard still works: Tab goes to Cancel, and Escape closes the window.
    PressKey(VK_TAB);
    Pump();
    EXPECT_EQ(Focus(), CancelButton());
    PressKey(VK_ESCAPE);
    Pump();
    EXPECT_EQ(dialog_->GetSafeHwnd(), nullptr) << "Escape did not close the window";
}

TEST_F(FocusTest, BeginTakesTheFocusFromCancelWhenACoolerArrivesAndGivesItBackOnItsRemoval) {
    StartActive();
    ASSERT_FALSE(BeginEnabled());
    EXPECT_EQ(Focus(), CancelButton()) << "the only control to use";
    AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    ASSERT_TRUE(BeginEnabled());
    EXPECT_EQ(Focus(), BeginButton());
    bus.Device(0).Unplug();
    SendInterface(DBT_DEVICEREMOVECOMPLETE, kCoolerPath);
    ASSERT_FALSE(BeginEnabled());
    EXPECT_EQ(Focus(), CancelButton()) << "left on the greyed Begin";
}

TEST_F(FocusTest, ACancelTheUserTabbedToKeepsTheFocusThroughAnotherText) {
    AddCooler(1, 5);
    StartActive();
    ASSERT_EQ(Focus(), BeginButton());
    PressKey(VK_TAB);
    Pump();
    ASSERT_EQ(Focus(), CancelButton());
    SetStatus(*dialog_, "Firmware was newest.");
    Pump();
    EXPECT_EQ(Focus(), CancelButton());
}

TEST_F(FocusTest, AWindowInTheBackgroundTakesNoFocusAndFindsItOnBeginWhenActivatedAgain) {
    StartActive();
    ASSERT_EQ(Focus(), CancelButton());
    HWND other = CreateWindowExW(0, L"Static", L"another program", WS_OVERLAPPED | WS_VISIBLE, 0, 0,
                                 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == other; }, 5s));
    AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    ASSERT_TRUE(BeginEnabled());
    EXPECT_EQ(GetActiveWindow(), other) << "the arrival took the activation";
    SetForegroundWindow(Window());
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == Window(); }, 5s));
    EXPECT_TRUE(PumpUntil([&] { return Focus() == BeginButton(); }, 2s));
    DestroyWindow(other);
}

// What a screen reader hears of the banner: each EVENT_OBJECT_LIVEREGIONCHANGED raised in this
// process, with the text its window had as the event arrived. Delivered through the message
// loop of the thread that set the hook, which the tests pump.
struct LiveRegionEvent {
    HWND window;
    LONG object;
    LONG child;
    std::wstring text;
};

std::vector<LiveRegionEvent> g_liveRegionEvents;

void CALLBACK OnLiveRegionChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                                  DWORD) {
    g_liveRegionEvents.push_back({window, object, child, TextOf(window)});
}

class LiveRegionTest : public WinDialogTest {
protected:
    void SetUp() override {
        WinDialogTest::SetUp();
        g_liveRegionEvents.clear();
        hook_ =
            SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                            &OnLiveRegionChanged, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
        ASSERT_NE(hook_, nullptr);
    }

    void TearDown() override {
        UnhookWinEvent(hook_);
        WinDialogTest::TearDown();
    }

    // The texts heard since the last call, each from the banner's client object.
    std::vector<std::wstring> Heard() {
        std::vector<std::wstring> texts;
        for (const LiveRegionEvent& event : g_liveRegionEvents) {
            EXPECT_EQ(event.window, dialog_->Banner().GetSafeHwnd()) << "not the banner";
            EXPECT_EQ(event.object, OBJID_CLIENT);
            EXPECT_EQ(event.child, CHILDID_SELF);
            texts.push_back(event.text);
        }
        g_liveRegionEvents.clear();
        return texts;
    }

    bool HeardSoFar(const std::wstring& text) {
        for (const LiveRegionEvent& event : g_liveRegionEvents)
            if (event.text == text)
                return true;
        return false;
    }

    HWINEVENTHOOK hook_ = nullptr;
};

constexpr wchar_t kStartText[] = L"Firmware Sending: 0.00%.";
constexpr wchar_t kPromptText[] = L"Flash firmware F1.5 to F1.6";
constexpr wchar_t kFinishText[] = L"Send Finish, please reset your cooler to flash.";
constexpr wchar_t kFailedText[] = L"Send failed, please reconnect your cooler.";

int QuarterOf(const std::wstring& text) {
    return static_cast<int>(std::stod(text.substr(std::wstring(L"Firmware Sending: ").size())) /
                            25.0);
}

// An upload as a listener hears it: the version text, the start, at most one percentage a
// quarter past the start, and `end`; the quarters heard.
std::vector<int> ExpectUploadHeard(const std::vector<std::wstring>& heard,
                                   const std::wstring& end) {
    const std::string shown = testing::PrintToString(heard);
    std::vector<int> quarters;
    if (heard.size() < 3) {
        ADD_FAILURE() << "too few texts heard: " << shown;
        return quarters;
    }
    EXPECT_EQ(heard[0], kPromptText) << shown;
    EXPECT_EQ(heard[1], kStartText) << shown;
    EXPECT_EQ(heard.back(), end) << shown;
    for (std::size_t i = 2; i + 1 < heard.size(); ++i) {
        if (!heard[i].starts_with(L"Firmware Sending: ")) {
            ADD_FAILURE() << "not a percentage: " << shown;
            continue;
        }
        quarters.push_back(QuarterOf(heard[i]));
    }
    for (std::size_t i = 0; i < quarters.size(); ++i)
        EXPECT_TRUE(quarters[i] > (i == 0 ? 0 : quarters[i - 1])) << "one a quarter: " << shown;
    return quarters;
}

TEST_F(LiveRegionTest, TheBannerIsMarkedPoliteWhereTheSystemKeepsTheMark) {
    Start();
    ASSERT_NE(dialog_->LiveBanner(), nullptr);
    // Wine keeps no marks; anything else (COM not set up, no such class) is the program's fault.
    const HRESULT marked = dialog_->LiveBanner()->Marked();
    EXPECT_TRUE(marked == S_OK || marked == E_NOTIMPL) << std::hex << marked;
}

TEST_F(LiveRegionTest, AFlashIsHeardAtItsStartEachQuarterAndItsFinish) {
    Start();
    EXPECT_EQ(Heard(), (std::vector<std::wstring>{L"Device was not found."}));
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    // Long enough for several progress texts in every quarter.
    Drop(WritePackage(253 * 3000));
    ClickBegin();
    ASSERT_TRUE(PumpUntil([&] { return HeardSoFar(kFinishText); }, 120s))
        << "the banner shows " << testing::PrintToString(Status());
    std::vector<int> quarters = ExpectUploadHeard(Heard(), kFinishText);
    if (!quarters.empty() && quarters.back() == 4)
        quarters.pop_back();
    EXPECT_EQ(quarters, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(cooler->Package().has_value());
}

TEST_F(LiveRegionTest, AnUploadTheCoolerBreaksOffIsHeardUpToItsFailure) {
    Start();
    Heard();
    const auto cooler = AddCooler(1, 5);
    SendInterface(DBT_DEVICEARRIVAL, kCoolerPath);
    Drop(WritePackage(253 * 3000));
    cooler->VanishAfter(1500);
    ClickBegin();
    ASSERT_TRUE(PumpUntil([&] { return HeardSoFar(kFailedText); }, 120s))
        << "the banner shows " << testing::PrintToString(Status());
    ASSERT_TRUE(PumpUntil([&] { return CancelEnabled(); }));
    // The removal's check keeps the failure on the banner: nothing new to hear.
    SendInterface(DBT_DEVICEREMOVECOMPLETE, kCoolerPath);
    ExpectUploadHeard(Heard(), kFailedText);
}

TEST_F(LiveRegionTest, ATextSetWhileMinimisedIsHeardOnTheRestore) {
    Start();
    Heard();
    ShowWindow(Window(), SW_MINIMIZE);
    Pump();
    ASSERT_TRUE(IsIconic(Window()));
    SetStatus(*dialog_, "Firmware was newest.");
    Pump();
    EXPECT_EQ(Heard(), std::vector<std::wstring>{});
    ShowWindow(Window(), SW_RESTORE);
    ASSERT_TRUE(PumpUntil([&] { return HeardSoFar(L"Firmware was newest."); }, 10s));
    EXPECT_EQ(Heard(), (std::vector<std::wstring>{L"Firmware was newest."}));
}

} // namespace
