// The program's main dialog: the status banner, "Begin" and "Cancel", the device watch. What it
// shows and when is the dialog logic's (Dialog::DialogLogic): the dialog forwards its events
// there and renders the view it is given.
#pragma once

#include "DeviceNotify.h"
#include "LauncherEntry.h"
#include "PackageChoice.h"
#include "StatusMessage.h"
#include "StatusNotice.h"
#include "ThreadMailbox.h"

#include <UiStatic.h>

#include <dialog/DialogLogic.h>

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>

class QAction;
class QFrame;
class QMenu;
class QPushButton;

class COrvikFlasherDlg : public QDialog {
public:
    COrvikFlasherDlg();
    ~COrvikFlasherDlg() override;
    COrvikFlasherDlg(const COrvikFlasherDlg&) = delete;
    COrvikFlasherDlg& operator=(const COrvikFlasherDlg&) = delete;

    BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnBnClickedBegin();
    void OnBnClickedCancel();
    // The window menu's "Choose Package…" and "Save Diagnostics…".
    void OnChoosePackage();
    void OnSaveDiagnostics();
    // The recording this run makes (--record), for the diagnostics; none by default.
    void SetRecording(const std::filesystem::path& recording) { m_recording = recording; }

    // Takes `file` as the package "Begin" sends, from the command line, a drop or the menu.
    void ChoosePackage(const std::filesystem::path& file);
    PackageChoice& Package() { return m_package; }
    const Dialog::DialogLogic& Logic() const { return m_logic; }

    static bool IsCoolerPath(const QString& path);
    // A HID interface at `path` arrived or left.
    void CheckDevice(const QString& path);

    // From "Begin" until the job's progress thread has ended. UI thread.
    bool IsJobRunning() const { return m_logic.IsJobRunning(); }
    QPushButton* GetDlgItem(int nID) const;
    CUiStatic& Banner() { return m_wndBanner; }
    // The window menu, which the dialog offers as its context menu.
    const QMenu& WindowMenu() const { return *m_sysMenu; }

    void setVisible(bool visible) override;

protected:
    BOOL OnInitDialog();
    void OnPaint();
    void OnCancel();

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    // Tests' own way in (tests/app): the logic behind the window.
    friend struct WindowTestSeam;

    void CreateControls();
    Dialog::Window MakeWindow();
    void Render(const Dialog::View& view);
    // Enables, or disables, the buttons `view` has so.
    void EnableButtons(const Dialog::View& view, bool enabled);
    // Moves the focus where `view` has it belong, if it would be lost or "Begin" became usable.
    void KeepFocus(const Dialog::View& view);
    Dialog::Control FocusedControl() const;
    // Shows which file "Begin" will send: the title names a chosen one, the banner's tooltip
    // gives the whole path.
    void ShowPackage(const Dialog::View& view);
    // The menu's "Choose Package…" and the drops as the view allows them, the progress on the
    // dock, and the attention asked for when an upload ended behind another window.
    void RenderJob(const Dialog::View& view);
    // What came of "Save Diagnostics…", in a message box that waits for no answer.
    void Tell(const std::string& text, bool failed);
    void CreateBanner();
    void RefreshBanner(const QString& text);
    const QFont* BannerFontFor(const QString& text);
    int BannerTextWidth(const QFont& font, const QString& text) const;
    void StartDeviceWatch();
    void WaitForJob();

    // Worker threads reach the dialog only through here.
    ThreadMailbox m_uiThread;
    QIcon m_hAppIcon;
    std::unique_ptr<DeviceWatch> m_hDeviceNotify;
    // What the banner shows, as the logic last rendered it. UI thread.
    StatusMessage m_status;
    QFont m_fontBanner;
    // The banner's font at the largest size at which a too-wide text fits; UI thread.
    QFont m_fontBannerFitted;
    CUiStatic m_wndBanner;
    // What screen readers speak of the banner, and the view's count of texts worth hearing that
    // it was last given. UI thread.
    std::unique_ptr<StatusNotice> m_wndNotice;
    std::uint64_t m_nSpokenStatus = 0;
    // Whether the window has been active, when the status spoken last is told again.
    bool m_bActivatedOnce = false;

    QPushButton* m_btnBegin = nullptr;
    QFrame* m_placeholder = nullptr;
    QPushButton* m_btnCancel = nullptr;
    std::unique_ptr<QMenu> m_sysMenu;
    QAction* m_chooseAction = nullptr;
    QAction* m_saveDiagnosticsAction = nullptr;
    std::filesystem::path m_recording;
    // From "Begin" to the job's end the dialog takes no drop.
    bool m_bDropsAccepted = true;
    // The upload's progress on the dock's button, and the attention the logic last asked for.
    LauncherEntry m_launcherEntry;
    std::uint64_t m_nAttention = 0;
    bool m_bInitialised = false;
    // Where the focus belonged when the dialog last put it there. UI thread.
    Dialog::Control m_focusKept = Dialog::Control::Cancel;
    PackageChoice m_package;
    // Runs while the logic asks for it: a cooler is busy or not ours to open.
    QTimer m_recheckTimer;
    // Last, so that it goes first: it holds the cooler and its tasks render into the above.
    Dialog::DialogLogic m_logic;
};
