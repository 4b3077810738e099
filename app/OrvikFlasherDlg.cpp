#include "OrvikFlasherDlg.h"

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "FlashJob.h"
#include "Logging.h"
#include "Resource.h"

#include <cooler/Cooler.h>
#include <flow/FlowCheck.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>

#include <UiText.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace {

// The texts that name a cooler in an interface path, "VID_1044&PID_7A4D" and so on: one per
// product of the protocol's table, so the watch notices every cooler the program can open.
const auto kCoolerPathTexts = [] {
    std::array<QString, std::size(Cooler::ProductIds)> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = QString::asprintf("VID_%04X&PID_%04X", Cooler::VendorId, Cooler::ProductIds[i]);
    return texts;
}();
// The first check looks for any cooler: a cooler's path text passes the path test.
const QString& kStartupCheckPath = kCoolerPathTexts.front();
constexpr char kTitle[] = "Orvik Flasher";

constexpr COLORREF kBannerTextColour = RGB(255, 100, 0);
constexpr DWORD kBannerStyle = UIS_CENTER | UIS_VCENTER | UIS_SINGLELINE;
// What a screen reader calls the banner; its text is the status itself.
constexpr char kTextBannerName[] = "Status";
// The size of a large icon, drawn centred while the dialog is minimised.
constexpr int kIconSize = 32;
// The progress text changes at most this often: the eye takes in no more, and every change
// costs the UI thread a repaint.
constexpr std::chrono::milliseconds kProgressInterval(33);
// How often a cooler that is busy or not ours to open is looked at again.
constexpr std::chrono::milliseconds kRecheckInterval(2000);

using LogCategory = const QLoggingCategory& (*)();

// Files the flow's lines in one of the program's log categories.
Flow::LogSink LogTo(LogCategory category) {
    return [category](Flow::Severity severity, const std::string& line) {
        const QString text = QString::fromStdString(line);
        switch (severity) {
        case Flow::Severity::Detail:
            qCDebug(category).noquote() << text;
            break;
        case Flow::Severity::Info:
            qCInfo(category).noquote() << text;
            break;
        case Flow::Severity::Warning:
            qCWarning(category).noquote() << text;
            break;
        }
    };
}

} // namespace

COrvikFlasherDlg::COrvikFlasherDlg()
    : m_hAppIcon(LoadAppIcon(IDR_MAINFRAME)), m_status(MakeStatusMessage(QString())),
      m_sysMenu(std::make_unique<QMenu>()) {
    CreateControls();
}

COrvikFlasherDlg::~COrvikFlasherDlg() {
    WaitForJob();
}

void COrvikFlasherDlg::CreateControls() {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(kTitle));
    setAcceptDrops(true);
    setFont(DialogFont());
    setFixedSize(MapDialogRect(0, 0, 320, 67).size());

    // Template order is tab order: "Begin", the placeholder, "Cancel".
    m_btnBegin = new QPushButton(QStringLiteral("Begin"), this);
    m_btnBegin->setGeometry(MapDialogRect(107, 53, 50, 14));
    m_btnBegin->setDefault(true);
    m_placeholder = new QFrame(this);
    m_placeholder->setGeometry(MapDialogRect(0, 0, 320, 51));
    m_placeholder->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette black = m_placeholder->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    m_placeholder->setPalette(black);
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnCancel->setGeometry(MapDialogRect(161, 53, 50, 14));
    setTabOrder(m_btnBegin, m_btnCancel);

    connect(m_btnBegin, &QPushButton::clicked, this, &COrvikFlasherDlg::OnBnClickedBegin);
    m_recheckTimer.setInterval(kRecheckInterval);
    connect(&m_recheckTimer, &QTimer::timeout, this, [this] { CheckDevice(kStartupCheckPath); });
    connect(m_btnCancel, &QPushButton::clicked, this, &COrvikFlasherDlg::OnBnClickedCancel);
}

QPushButton* COrvikFlasherDlg::GetDlgItem(int nID) const {
    if (nID == IDOK)
        return m_btnBegin;
    if (nID == IDCANCEL)
        return m_btnCancel;
    return nullptr;
}

void COrvikFlasherDlg::setVisible(bool visible) {
    // The dialog is initialised once, right before it is first shown.
    if (visible && !m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

BOOL COrvikFlasherDlg::OnInitDialog() {
    const QString aboutText = LoadResourceString(IDS_ABOUTBOX);
    if (!aboutText.isEmpty()) {
        m_sysMenu->addSeparator();
        QAction* about = m_sysMenu->addAction(aboutText);
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
    }
    QAction* choose = m_sysMenu->addAction(QStringLiteral("Choose Package\u2026"));
    connect(choose, &QAction::triggered, this, &COrvikFlasherDlg::OnChoosePackage);
    setWindowIcon(m_hAppIcon);
    CreateBanner();
    ShowPackage();
    StartDeviceWatch();
    return TRUE;
}

void COrvikFlasherDlg::OnSysCommand(UINT nID, LPARAM) {
    // The window manager carries out every other window command itself.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.exec();
    }
}

void COrvikFlasherDlg::ChoosePackage(const std::filesystem::path& file) {
    m_package.Choose(file);
    ShowPackage();
}

void COrvikFlasherDlg::OnChoosePackage() {
    if (m_package.Ask(this))
        ShowPackage();
}

void COrvikFlasherDlg::ShowPackage() {
    const std::filesystem::path package = m_package.Current();
    setWindowTitle(m_package.HasChoice() ? QStringLiteral("%1 - %2").arg(
                                               QString::fromLatin1(kTitle),
                                               QString::fromStdString(package.filename().string()))
                                         : QString::fromLatin1(kTitle));
    m_wndBanner.setToolTip(QStringLiteral("Package: ") + QString::fromStdString(package.string()));
}

void COrvikFlasherDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile())
        event->acceptProposedAction();
}

void COrvikFlasherDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return;
    ChoosePackage(urls.front().toLocalFile().toStdString());
    event->acceptProposedAction();
}

void COrvikFlasherDlg::contextMenuEvent(QContextMenuEvent* event) {
    // A Linux window manager owns the window menu, so the dialog offers its item here.
    if (!m_sysMenu->isEmpty())
        m_sysMenu->exec(event->globalPos());
}

void COrvikFlasherDlg::CreateBanner() {
    const QRect rect = m_placeholder->rect();
    m_wndBanner.CreateFromParam(CUiStaticParam(
        this, rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height(),
        QString(), IDB_BANNER, CLR_NONE, WS_CHILD | WS_VISIBLE));
    m_wndBanner.setAccessibleName(QString::fromLatin1(kTextBannerName));
    m_wndBanner.SetAccessibleRole(QAccessible::StatusBar);
    LogFont logFont;
    {
        const std::lock_guard lock(m_statusLock);
        logFont = MakeLogFont(m_status);
    }
    m_fontBanner = CreateFontIndirect(logFont);
    m_wndBanner.m_pFont = &m_fontBanner;
    m_wndBanner.m_crText = kBannerTextColour;
    m_wndBanner.ModifyUiStyle(0, kBannerStyle);
}

void COrvikFlasherDlg::RefreshBanner(const QString& text) {
    m_wndBanner.m_pFont = BannerFontFor(text);
    m_wndBanner.SetText(text);
}

int COrvikFlasherDlg::BannerTextWidth(const QFont& font, const QString& text) const {
    int widest = 0;
    for (const UiTextLine& line :
         UiLayoutText(QFontMetrics(font), text, m_wndBanner.rect(), m_wndBanner.GetDrawFormat()))
        widest = std::max(widest, line.width);
    return widest;
}

const QFont* COrvikFlasherDlg::BannerFontFor(const QString& text) {
    // A text that fits is drawn as it always was; a wider one would lose letters at both edges,
    // so it shrinks until it fits with a margin that keeps it off the edges.
    if (BannerTextWidth(m_fontBanner, text) <= m_wndBanner.width())
        return &m_fontBanner;
    const int room = m_wndBanner.width() - 2 * kBannerShrinkMargin;
    m_fontBannerFitted = m_fontBanner;
    for (int size = m_fontBanner.pixelSize() - 1; size > 1; --size) {
        m_fontBannerFitted.setPixelSize(size);
        if (BannerTextWidth(m_fontBannerFitted, text) <= room)
            break;
    }
    return &m_fontBannerFitted;
}

void COrvikFlasherDlg::SetStatus(const QString& text) {
    const StatusMessage message = MakeStatusMessage(text);
    {
        const std::lock_guard lock(m_statusLock);
        m_status = message;
    }
    // Never under the lock: the UI thread takes it to paint.
    m_uiThread.Send([this] { OnPaint(); });
}

void COrvikFlasherDlg::OnPaint() {
    // A minimised dialog shows only its icon; the banner keeps its text until the restore.
    if (isMinimized())
        return;
    QString text;
    {
        const std::lock_guard lock(m_statusLock);
        text = m_status.text;
    }
    RefreshBanner(text);
}

void COrvikFlasherDlg::paintEvent(QPaintEvent* event) {
    if (isMinimized()) {
        QPainter painter(this);
        painter.drawPixmap((width() - kIconSize + 1) / 2, (height() - kIconSize + 1) / 2,
                           m_hAppIcon.pixmap(kIconSize, kIconSize));
        return;
    }
    // Handing the banner the text it already shows would only repaint it, and repainting the
    // banner repaints the dialog beneath it.
    QString text;
    {
        const std::lock_guard lock(m_statusLock);
        text = m_status.text;
    }
    if (text != m_wndBanner.GetText())
        RefreshBanner(text);
    QDialog::paintEvent(event);
}

void COrvikFlasherDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        OnPaint();
    QDialog::changeEvent(event);
}

void COrvikFlasherDlg::StartDeviceWatch() {
    NymFirmware::GUID hidGuid{};
    {
        NymFirmware::Quillon probe(false);
        probe.GetGuid(&hidGuid);
    }
    m_hDeviceNotify = std::make_unique<DeviceWatch>(
        hidGuid, [this](UINT eventType, DWORD_PTR record) { OnDeviceChange(eventType, record); });
    CheckDevice(kStartupCheckPath);
}

BOOL COrvikFlasherDlg::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
    if (dwData == 0)
        return FALSE;
    if (nEventType != DBT_DEVICEARRIVAL && nEventType != DBT_DEVICEREMOVECOMPLETE)
        return FALSE;
    const auto* header = reinterpret_cast<const DeviceBroadcastHeader*>(dwData);
    if (header->deviceType != DBT_DEVTYP_DEVICEINTERFACE)
        return FALSE;
    // Arrival and removal alike: the check looks at what is present now.
    CheckDevice(static_cast<const DeviceBroadcastInterface*>(header)->name);
    return FALSE;
}

bool COrvikFlasherDlg::IsCoolerPath(const QString& path) {
    for (const QString& text : kCoolerPathTexts) {
        if (path.contains(text, Qt::CaseSensitive))
            return true;
    }
    return false;
}

void COrvikFlasherDlg::CheckDevice(const QString& path) {
    if (!IsCoolerPath(path))
        return;
    // The job owns the cooler and the buttons until it has ended; the check runs then.
    if (m_bJobRunning) {
        m_bCheckPending = true;
        return;
    }
    Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, LogTo(lcDevice));
    // The cooler stays open for the job until the next check.
    m_cooler = std::move(check.cooler);
    const Flow::CoolerState& cooler = check.state;
    if (cooler.BeginEnabled())
        m_bKeepUploadFailure = false;
    RecheckWhileRefused(cooler.access);
    EnableControl(IDOK, cooler.BeginEnabled());
    EnableControl(IDCANCEL, true);
    // Why the last upload failed stays on the banner until a cooler is back.
    if (!m_bKeepUploadFailure)
        SetStatus(QString::fromStdString(cooler.status));
}

void COrvikFlasherDlg::RecheckWhileRefused(Flow::Access access) {
    const bool refused = access == Flow::Access::Busy || access == Flow::Access::NoPermission;
    if (!refused)
        m_recheckTimer.stop();
    else if (!m_recheckTimer.isActive())
        m_recheckTimer.start();
}

void COrvikFlasherDlg::EnableControl(int nID, bool enable) {
    if (m_uiThread.IsOwnerThread())
        GetDlgItem(nID)->setEnabled(enable);
    else
        m_uiThread.Post([this, nID, enable] { GetDlgItem(nID)->setEnabled(enable); });
}

void COrvikFlasherDlg::OnBnClickedBegin() {
    // One job at a time: a job runs until its progress thread has ended.
    if (m_bJobRunning)
        return;
    m_bKeepUploadFailure = false;
    std::error_code error;
    if (!m_package.HasChoice() && !std::filesystem::exists(m_package.Current(), error)) {
        if (m_package.Current().empty())
            qCWarning(lcJob) << "the program's own path cannot be read; no package beside it";
        // Nothing was given and nothing lies beside the program: the user may pick a file.
        if (!m_package.Ask(this)) {
            SetStatus(QString::fromLatin1(Flow::kTextFileLost));
            return;
        }
        ShowPackage();
    }
    m_jobPackage = m_package.Current();
    // Every job starts without the last one's failure, whether it gets to upload or not.
    m_bUploadFailed = false;
    m_bJobRunning = true;
    try {
        m_jobThread = std::thread(RunFlashJob, this);
    } catch (const std::system_error&) {
        m_bJobRunning = false;
    }
}

void COrvikFlasherDlg::OnBnClickedCancel() {
    OnCancel();
}

void COrvikFlasherDlg::reject() {
    OnBnClickedCancel();
}

void COrvikFlasherDlg::OnCancel() {
    // The workers hold the dialog: it stays until the job has ended.
    if (m_bJobRunning)
        return;
    QDialog::reject();
}

std::uint32_t COrvikFlasherDlg::RunFlashJob(void* pParam) {
    auto* dlg = static_cast<COrvikFlasherDlg*>(pParam);
    dlg->RunJob();
    // The UI thread learns of the end only after every button change the job queued.
    dlg->m_uiThread.Post([dlg] { dlg->OnJobEnded(); });
    return 0;
}

std::filesystem::path COrvikFlasherDlg::PackagePath() const {
    return m_jobPackage;
}

void COrvikFlasherDlg::RunJob() {
    const std::filesystem::path path = PackagePath();
    std::thread progress;
    Flow::JobHooks hooks;
    hooks.log = LogTo(lcJob);
    hooks.progress = &m_dProgress;
    hooks.onUploadStart = [this, &progress](std::uintmax_t) { progress = BeginSending(); };
    const Flow::JobOutcome outcome = Flow::FlashPackage(m_cooler, path, hooks);
    if (!outcome.uploadStarted) {
        SetStatus(QString::fromStdString(outcome.text));
        return;
    }
    EndSending(outcome.Succeeded(), progress);
}

std::thread COrvikFlasherDlg::BeginSending() {
    m_bSending = true;
    EnableControl(IDOK, false);
    EnableControl(IDCANCEL, false);
    m_dProgress = 0.0;
    try {
        return std::thread(ProgressLoop, this);
    } catch (const std::system_error&) {
        // The upload still runs, without progress texts.
        return {};
    }
}

void COrvikFlasherDlg::EndSending(bool sent, std::thread& progress) {
    m_bUploadFailed = !sent;
    {
        const std::lock_guard lock(m_progressLock);
        m_bSending = false;
    }
    m_progressWake.notify_all();
    EnableControl(IDOK, true);
    EnableControl(IDCANCEL, true);
    if (progress.joinable())
        progress.join();
}

std::uint32_t COrvikFlasherDlg::ProgressLoop(void* pParam) {
    auto* dlg = static_cast<COrvikFlasherDlg*>(pParam);
    QString shown;
    while (dlg->m_bSending) {
        const QString text = FormatText(kTextSending, dlg->m_dProgress.load());
        if (text != shown) {
            dlg->SetStatus(text);
            shown = text;
        }
        std::unique_lock lock(dlg->m_progressLock);
        dlg->m_progressWake.wait_for(lock, kProgressInterval, [dlg] { return !dlg->m_bSending; });
    }
    dlg->SetStatus(
        QString::fromLatin1(dlg->m_bUploadFailed ? Flow::kTextSendFailed : Flow::kTextFinished));
    return 0;
}

void COrvikFlasherDlg::OnJobEnded() {
    if (m_jobThread.joinable())
        m_jobThread.join();
    m_bJobRunning = false;
    if (m_bUploadFailed)
        m_bKeepUploadFailure = true;
    if (m_bCheckPending) {
        m_bCheckPending = false;
        CheckDevice(kStartupCheckPath);
    }
}

void COrvikFlasherDlg::WaitForJob() {
    while (m_bJobRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
