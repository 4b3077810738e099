#include "OrvikFlasherDlg.h"

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "FlashJob.h"
#include "Logging.h"
#include "Resource.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>

#include <UiText.h>

#include <flow/Diagnostics.h>
#include <flow/HostSystem.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace {

constexpr COLORREF kBannerTextColour = RGB(
    Dialog::kBannerTextColour.red, Dialog::kBannerTextColour.green, Dialog::kBannerTextColour.blue);
constexpr DWORD kBannerStyle = UIS_CENTER | UIS_VCENTER | UIS_SINGLELINE;
// What a screen reader calls the banner; its text is the status itself.
constexpr char kTextBannerName[] = "Status";
// The program as the diagnostics' version.txt names it.
constexpr char kProgramName[] = "OrvikFlasher";
// The size of a large icon, drawn centred while the dialog is minimised.
constexpr int kIconSize = 32;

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

// MakeWindow runs inside the initialisation of m_logic, after the members declared before it. The
// buttons are still null then and stay so until CreateControls, so its callbacks must not render
// before that.
COrvikFlasherDlg::COrvikFlasherDlg()
    : m_hAppIcon(LoadAppIcon(IDR_MAINFRAME)), m_status(MakeStatusMessage(QString())),
      m_sysMenu(std::make_unique<QMenu>()),
      m_logic(MakeWindow(), MakeProgramFolderPath(QString::fromLatin1(Flow::kPackageName))) {
    CreateControls();
}

COrvikFlasherDlg::~COrvikFlasherDlg() {
    // Members are destroyed only after this returns, so a running job still finds the logic, the
    // mailbox and the widgets.
    WaitForJob();
}

void COrvikFlasherDlg::CreateControls() {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(Dialog::kTitle));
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
    m_recheckTimer.setInterval(Dialog::kRecheckInterval);
    connect(&m_recheckTimer, &QTimer::timeout, this, [this] { m_logic.OnRecheckTimer(); });
    connect(m_btnCancel, &QPushButton::clicked, this, &COrvikFlasherDlg::OnBnClickedCancel);
}

Dialog::Window COrvikFlasherDlg::MakeWindow() {
    Dialog::Window window;
    window.post = [this](std::function<void()> task) { m_uiThread.Post(std::move(task)); };
    window.render = [this](const Dialog::View& view) { Render(view); };
    window.askPackage = [this](const std::filesystem::path& folder) {
        return m_package.Ask(this, folder);
    };
    window.loadPackageFolder = &PackageChoice::LastFolder;
    window.savePackageFolder = &PackageChoice::RememberFolder;
    window.isInFront = [this] { return isActiveWindow(); };
    window.downloadsFolder = PackageChoice::DownloadsFolder();
    window.deviceLog = LogTo(lcDevice);
    window.jobLog = LogTo(lcJob);
    window.diagnosticsSource = [this] {
        return Flow::DiagnosticsSource{Flow::BuildText(kProgramName), Host::LogFolder(),
                                       RunLogPath(), m_recording};
    };
    window.flushLog = &FlushRunLog;
    window.tell = [this](const std::string& text, bool failed) { Tell(text, failed); };
    return window;
}

void COrvikFlasherDlg::Render(const Dialog::View& view) {
    // The buttons first: a banner that repaints at once shows them as they now are. A button
    // takes the focus once enabled and gives it up before it is disabled: Qt would hand it on
    // along the tab order, or to nothing.
    EnableButtons(view, true);
    KeepFocus(view);
    EnableButtons(view, false);
    const QString text = QString::fromStdString(view.status);
    if (text != m_status.text) {
        m_status = MakeStatusMessage(text);
        OnPaint();
    }
    if (view.spokenStatus != m_nSpokenStatus) {
        m_nSpokenStatus = view.spokenStatus;
        m_wndNotice->Announce(text);
    }
    ShowPackage(view);
    RenderJob(view);
    if (!view.recheckTimer)
        m_recheckTimer.stop();
    else if (!m_recheckTimer.isActive())
        m_recheckTimer.start();
}

void COrvikFlasherDlg::EnableButtons(const Dialog::View& view, bool enabled) {
    if (view.beginEnabled == enabled)
        m_btnBegin->setEnabled(enabled);
    if (view.cancelEnabled == enabled)
        m_btnCancel->setEnabled(enabled);
}

Dialog::Control COrvikFlasherDlg::FocusedControl() const {
    // The dialog's own focus, which it keeps while another window is active.
    const QWidget* focus = focusWidget();
    if (focus != nullptr && focus == m_btnBegin)
        return Dialog::Control::Begin;
    if (focus != nullptr && focus == m_btnCancel)
        return Dialog::Control::Cancel;
    return Dialog::Control::None;
}

// Qt moves the focus within the dialog without activating it: a dialog in the background keeps
// its new focus for when it is active again.
void COrvikFlasherDlg::KeepFocus(const Dialog::View& view) {
    const std::optional<Dialog::Control> move =
        Dialog::FocusMove(view, std::exchange(m_focusKept, view.focus), FocusedControl());
    if (!move)
        return;
    switch (*move) {
    case Dialog::Control::Begin:
        m_btnBegin->setFocus(Qt::OtherFocusReason);
        break;
    case Dialog::Control::Cancel:
        m_btnCancel->setFocus(Qt::OtherFocusReason);
        break;
    case Dialog::Control::None:
        setFocus(Qt::OtherFocusReason);
        break;
    }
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
        // Set before the call, so that a nested setVisible(true) cannot initialise twice.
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
    m_chooseAction = m_sysMenu->addAction(QString::fromUtf8(Dialog::kChoosePackageItem));
    m_chooseAction->setEnabled(m_logic.CurrentView().choosePackageEnabled);
    connect(m_chooseAction, &QAction::triggered, this, &COrvikFlasherDlg::OnChoosePackage);
    m_saveDiagnosticsAction = m_sysMenu->addAction(QString::fromUtf8(Dialog::kSaveDiagnosticsItem));
    m_saveDiagnosticsAction->setEnabled(m_logic.CurrentView().saveDiagnosticsEnabled);
    connect(m_saveDiagnosticsAction, &QAction::triggered, this,
            &COrvikFlasherDlg::OnSaveDiagnostics);
    setWindowIcon(m_hAppIcon);
    CreateBanner();
    StartDeviceWatch();
    return TRUE;
}

// The mask drops the low four bits, which Windows reserves for its own use in system commands, so
// IDM_ABOUTBOX must have zeros there to match.
void COrvikFlasherDlg::OnSysCommand(UINT nID, LPARAM) {
    // The window manager carries out every other window command itself.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.exec();
    }
}

void COrvikFlasherDlg::ChoosePackage(const std::filesystem::path& file) {
    m_logic.OnPackageChosen(file);
}

void COrvikFlasherDlg::OnChoosePackage() {
    m_logic.OnChoosePackageItem();
}

void COrvikFlasherDlg::OnSaveDiagnostics() {
    m_logic.OnSaveDiagnosticsItem();
}

void COrvikFlasherDlg::Tell(const std::string& text, bool failed) {
    auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information,
                                QString::fromUtf8(Dialog::kSaveDiagnosticsCaption),
                                QString::fromStdString(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to the dialog alone, and shown without a loop of its own: the workers' tasks and the
    // device watch go on reaching the dialog while the user reads it.
    box->open();
}

void COrvikFlasherDlg::ShowPackage(const Dialog::View& view) {
    setWindowTitle(QString::fromStdString(view.title));
    m_wndBanner.setToolTip(QStringLiteral("Package: ") +
                           QString::fromStdString(view.package.string()));
}

void COrvikFlasherDlg::RenderJob(const Dialog::View& view) {
    if (m_chooseAction != nullptr)
        m_chooseAction->setEnabled(view.choosePackageEnabled);
    if (m_saveDiagnosticsAction != nullptr)
        m_saveDiagnosticsAction->setEnabled(view.saveDiagnosticsEnabled);
    m_bDropsAccepted = view.dropsAccepted;
    m_launcherEntry.Show(view.taskbar, view.taskbarHundredths);
    if (view.attention != m_nAttention) {
        m_nAttention = view.attention;
        QApplication::alert(this);
    }
}

void COrvikFlasherDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Refused, the drag shows the no-drop cursor over the dialog.
    if (m_bDropsAccepted && urls.size() == 1 && urls.front().isLocalFile())
        event->acceptProposedAction();
}

void COrvikFlasherDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!m_bDropsAccepted || urls.size() != 1 || !urls.front().isLocalFile())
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
    m_fontBanner = CreateFontIndirect(MakeLogFont(m_status));
    m_wndBanner.m_pFont = &m_fontBanner;
    m_wndBanner.m_crText = kBannerTextColour;
    m_wndBanner.ModifyUiStyle(0, kBannerStyle);
    m_wndNotice = std::make_unique<StatusNotice>(this);
}

// The font goes in first, so that SetText already finds the size fitted to the new text.
void COrvikFlasherDlg::RefreshBanner(const QString& text) {
    m_wndBanner.m_pFont = BannerFontFor(text);
    m_wndBanner.SetText(text);
}

// A text may break into several lines, so the widest one counts; no lines give 0.
int COrvikFlasherDlg::BannerTextWidth(const QFont& font, const QString& text) const {
    int widest = 0;
    for (const UiTextLine& line :
         UiLayoutText(QFontMetrics(font), text, m_wndBanner.rect(), m_wndBanner.GetDrawFormat()))
        widest = std::max(widest, line.width);
    return widest;
}

// Starts from the full-size font each time, so a short text after a long one returns to full size.
// FitBannerTextSize gets a callback that measures the text at a given pixel size. The result
// points to one of two members, and a later call may overwrite the fitted one.
const QFont* COrvikFlasherDlg::BannerFontFor(const QString& text) {
    QFont font = m_fontBanner;
    const int size = Dialog::FitBannerTextSize(m_fontBanner.pixelSize(), m_wndBanner.width(),
                                               [this, &font, &text](int pixelSize) {
                                                   font.setPixelSize(pixelSize);
                                                   return BannerTextWidth(font, text);
                                               });
    if (size == m_fontBanner.pixelSize())
        return &m_fontBanner;
    m_fontBannerFitted = m_fontBanner;
    m_fontBannerFitted.setPixelSize(size);
    return &m_fontBannerFitted;
}

void COrvikFlasherDlg::OnPaint() {
    // A minimised dialog shows only its icon; the banner keeps its text until the restore.
    if (isMinimized())
        return;
    RefreshBanner(m_status.text);
}

void COrvikFlasherDlg::paintEvent(QPaintEvent* event) {
    if (isMinimized()) {
        QPainter painter(this);
        // The + 1 rounds an odd remainder up: a height of 109 gives (109 - 32 + 1) / 2 = 39.
        painter.drawPixmap((width() - kIconSize + 1) / 2, (height() - kIconSize + 1) / 2,
                           m_hAppIcon.pixmap(kIconSize, kIconSize));
        return;
    }
    // Handing the banner the text it already shows would only repaint it, and repainting the
    // banner repaints the dialog beneath it.
    if (m_status.text != m_wndBanner.GetText())
        RefreshBanner(m_status.text);
    QDialog::paintEvent(event);
}

void COrvikFlasherDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        OnPaint();
    // The first status is set before the window is shown, when a notification reaches no screen
    // reader: it is told again once the window is first active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_bActivatedOnce) {
        m_bActivatedOnce = true;
        if (m_nSpokenStatus > 0)
            m_wndNotice->Announce(m_status.text);
    }
    QDialog::changeEvent(event);
}

void COrvikFlasherDlg::StartDeviceWatch() {
    NymFirmware::GUID hidGuid{};
    {
        // Needed only for the HID class GUID; the block destroys it before the watch starts.
        NymFirmware::Quillon probe(false);
        probe.GetGuid(&hidGuid);
    }
    m_hDeviceNotify = std::make_unique<DeviceWatch>(
        hidGuid, [this](UINT eventType, DWORD_PTR record) { OnDeviceChange(eventType, record); });
    // Told last, when the set-up of the watch is done, so devices that come or go from now on can
    // be notified.
    m_logic.OnInitialised();
}

// The checks go in order: no data, other event type, other record type. Only after the last is the
// cast down to DeviceBroadcastInterface valid, since the header is all that the records share. The
// result is FALSE in each case.
BOOL COrvikFlasherDlg::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
    if (dwData == 0)
        return FALSE;
    if (nEventType != DBT_DEVICEARRIVAL && nEventType != DBT_DEVICEREMOVECOMPLETE)
        return FALSE;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): dwData is the record's address, as in Windows'
    const auto* header = reinterpret_cast<const DeviceBroadcastHeader*>(dwData);
    if (header->deviceType != DBT_DEVTYP_DEVICEINTERFACE)
        return FALSE;
    CheckDevice(static_cast<const DeviceBroadcastInterface*>(header)->name);
    return FALSE;
}

bool COrvikFlasherDlg::IsCoolerPath(const QString& path) {
    return Dialog::DialogLogic::IsCoolerPath(path.toStdString());
}

void COrvikFlasherDlg::CheckDevice(const QString& path) {
    m_logic.OnDeviceChange(path.toStdString());
}

void COrvikFlasherDlg::OnBnClickedBegin() {
    m_logic.OnBegin();
}

void COrvikFlasherDlg::OnBnClickedCancel() {
    OnCancel();
}

// QDialog calls this for Escape and for the window's close button, so both take the same path as
// "Cancel".
void COrvikFlasherDlg::reject() {
    OnBnClickedCancel();
}

void COrvikFlasherDlg::OnCancel() {
    // The workers hold the logic: the dialog stays until the job has ended.
    if (m_logic.OnCancel())
        QDialog::reject();
}

// Keeps the event loop turning while the job ends, so tasks posted to the UI thread can still run.
// WaitForMoreEvents sleeps until something arrives, so the loop does not spin.
void COrvikFlasherDlg::WaitForJob() {
    while (m_logic.IsJobRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
