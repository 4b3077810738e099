// The program's main dialog: the status banner, "Begin" and "Cancel", the device watch and the
// flash job.
#pragma once

#include "DeviceNotify.h"
#include "PackageChoice.h"
#include "StatusMessage.h"
#include "ThreadMailbox.h"

#include <UiStatic.h>

#include <cooler/Cooler.h>
#include <flow/FlowCheck.h>

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

class QFrame;
class QMenu;
class QPushButton;

class COrvikFlasherDlg : public QDialog {
public:
    // Space kept on either side of a text that had to shrink to fit the banner.
    static constexpr int kBannerShrinkMargin = 8;

    COrvikFlasherDlg();
    ~COrvikFlasherDlg() override;
    COrvikFlasherDlg(const COrvikFlasherDlg&) = delete;
    COrvikFlasherDlg& operator=(const COrvikFlasherDlg&) = delete;

    // Replaces the status message and has the banner show it; any thread. Returns once the UI
    // thread has handled the change.
    void SetStatus(const QString& text);

    BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnBnClickedBegin();
    void OnBnClickedCancel();

    // Takes `file` as the package "Begin" sends, from the command line, a drop or the menu.
    void ChoosePackage(const std::filesystem::path& file);
    PackageChoice& Package() { return m_package; }

    static bool IsCoolerPath(const QString& path);
    void CheckDevice(const QString& path);

    // The package the job uploads.
    std::filesystem::path PackagePath() const;

    // Thread procedures of the flash job; pParam is the dialog.
    static std::uint32_t RunFlashJob(void* pParam);
    static std::uint32_t ProgressLoop(void* pParam);

    // From "Begin" until the job's progress thread has ended. UI thread.
    bool IsJobRunning() const { return m_bJobRunning; }
    QPushButton* GetDlgItem(int nID) const;
    CUiStatic& Banner() { return m_wndBanner; }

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
    void CreateControls();
    void OnChoosePackage();
    // Shows which file "Begin" will send: the title names a chosen one, the banner's tooltip
    // gives the whole path.
    void ShowPackage();
    void CreateBanner();
    void RefreshBanner(const QString& text);
    const QFont* BannerFontFor(const QString& text);
    int BannerTextWidth(const QFont& font, const QString& text) const;
    void StartDeviceWatch();
    // Keeps looking at a cooler that is present but could not be opened, until it can be.
    void RecheckWhileRefused(Flow::Access access);
    void EnableControl(int nID, bool enable);
    void RunJob();
    // Around the upload: the buttons, and the progress thread that BeginSending starts.
    std::thread BeginSending();
    void EndSending(bool sent, std::thread& progress);
    void OnJobEnded();
    void WaitForJob();

    // Worker threads reach the dialog only through here.
    ThreadMailbox m_uiThread;
    QIcon m_hAppIcon;
    std::unique_ptr<DeviceWatch> m_hDeviceNotify;
    StatusMessage m_status;
    std::mutex m_statusLock;
    std::atomic<bool> m_bSending{false};
    // Wakes the progress thread at once when the upload returns.
    std::mutex m_progressLock;
    std::condition_variable m_progressWake;
    std::atomic<double> m_dProgress{0.0};
    QFont m_fontBanner;
    // The banner's font at the largest size at which a too-wide text fits; UI thread.
    QFont m_fontBannerFitted;
    CUiStatic m_wndBanner;

    QPushButton* m_btnBegin = nullptr;
    QFrame* m_placeholder = nullptr;
    QPushButton* m_btnCancel = nullptr;
    std::unique_ptr<QMenu> m_sysMenu;
    bool m_bInitialised = false;

    // The job's bookkeeping, on the UI thread. The job thread joins its progress thread before
    // it reports the end; the UI thread then joins the job thread.
    bool m_bJobRunning = false;
    bool m_bCheckPending = false;
    std::thread m_jobThread;
    PackageChoice m_package;
    // The cooler the last device check opened; the job uses it, and no check runs meanwhile.
    Cooler::Link m_cooler;
    // The package of the running job, taken when "Begin" was clicked.
    std::filesystem::path m_jobPackage;
    std::atomic<bool> m_bUploadFailed{false};
    // From a failed upload until a device check finds a cooler again. UI thread.
    bool m_bKeepUploadFailure = false;
    // While a cooler is present but busy or not ours to open, the check runs again now and then:
    // nothing tells us when the other program lets go or the access rule arrives.
    QTimer m_recheckTimer;
};
