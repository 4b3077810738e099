// The main dialog's window menu, About box and keyboard.
#include "AppTestSupport.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace apptest {
namespace {

// What a modal dialog showed, read while it ran and then closed with its OK button.
struct ModalSeen {
    QString title;
    QSize size;
    // Text of the last label that carries no picture; labels with a pixmap only set `hasIcon`.
    QString text;
    bool hasIcon = false;
    bool modal = false;
};

class DialogTest : public AppTest {
protected:
    // Runs the system command and answers the modal dialog that it opens, if any.
    std::optional<ModalSeen> RunSysCommand(UINT nID) {
        std::optional<ModalSeen> seen;
        // OnSysCommand does not return while the box is open, so the answer has to come from a
        // timer that fires inside the box's own event loop.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // Ticks before the box is up are passed over, and so is the main dialog, should it be
            // the active modal widget itself.
            if (modal == nullptr || modal == m_dialog.get())
                return;
            answer.stop();
            ModalSeen found{modal->windowTitle(), modal->size(), {}, false, modal->isModal()};
            for (const QLabel* label : modal->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull())
                    found.hasIcon = true;
                else
                    found.text = label->text();
            }
            // Stored before the click below, which closes the box and lets OnSysCommand return.
            seen = found;
            for (QPushButton* button : modal->findChildren<QPushButton*>()) {
                if (button->text() == "OK")
                    button->click();
            }
        });
        answer.start(10);
        // Ends a dialog that never shows its OK button, so a failing test cannot hang.
        QTimer::singleShot(5000, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        // If the command opens no box, `seen` is still empty on return, and the caller reads that
        // as "nothing opened".
        m_dialog->OnSysCommand(nID, 0);
        return seen;
    }
};

TEST_F(DialogTest, RightClickOffersASeparatorTheAboutItemChoosePackageAndSaveDiagnostics) {
    ShowDialog();
    QList<QAction*> actions;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        answer.stop();
        actions = menu->actions();
        menu->close();
    });
    answer.start(10);
    const QPoint at(240, 40);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, m_dialog->mapToGlobal(at));
    QApplication::sendEvent(m_dialog.get(), &click);
    answer.stop();

    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1]->text(), "&About OrvikFlasher...");
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Choose Package\u2026"));
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Save Diagnostics\u2026"));
    EXPECT_TRUE(actions[3]->isEnabled());
}

TEST_F(DialogTest, AboutCommandsOpenTheAboutBoxModally) {
    AddCooler(1, 5);
    ShowDialog();
    const QString status = Status();
    // All sixteen commands from 0x10 to 0x1F must open the same box: the lowest four bits of the
    // command make no difference.
    for (UINT nID = 0x10; nID <= 0x1F; ++nID) {
        const std::optional<ModalSeen> seen = RunSysCommand(nID);
        ASSERT_TRUE(seen.has_value()) << std::hex << "command 0x" << nID;
        EXPECT_EQ(seen->title, "About OrvikFlasher");
        EXPECT_EQ(seen->text, "OrvikFlasher, Version 1.0");
        EXPECT_TRUE(seen->hasIcon);
        EXPECT_EQ(seen->size, QSize(255, 101));
        EXPECT_TRUE(seen->modal);
    }
    // Back to the main dialog unchanged.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_EQ(Status(), status);
    EXPECT_TRUE(Begin().isEnabled());
}

TEST_F(DialogTest, OtherSystemCommandsOpenNothing) {
    ShowDialog();
    // Neighbours of the About range, and move, minimise, close and restore.
    for (const UINT nID : {0x00u, 0x0Fu, 0x20u, 0xF010u, 0xF020u, 0xF060u, 0xF120u}) {
        // 0x0F and 0x20 lie directly outside the About range, so a bound that is off by one shows
        // up here.
        EXPECT_FALSE(RunSysCommand(nID).has_value()) << std::hex << "command 0x" << nID;
        EXPECT_TRUE(m_dialog->isVisible());
    }
}

TEST_F(DialogTest, EnterClicksBeginUnlessAnotherButtonHasTheFocus) {
    AddCooler(1, 5);
    ShowDialog();
    // Focus is only reported for a widget in the active window, so the checks below have to wait
    // for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    ASSERT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Begin().isDefault());
    EXPECT_TRUE(Begin().hasFocus()) << "first in the tab order";
    // The key goes to the dialog, not to the button, so it is the dialog that must turn it into a
    // click on "Begin".
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    ASSERT_TRUE(WaitForJobEnd());
    // No package beside the program: "Begin" asked for one, and the user cancelled.
    EXPECT_EQ(m_askedIn.size(), 1u);
    // `m_answer` was left empty, which counts as cancelling the file dialog, so the job ends
    // without a package.
    EXPECT_EQ(Status(), "Firmware file was lost.");
    EXPECT_TRUE(m_dialog->isVisible());

    Cancel().setFocus();
    // Sent to the dialog once more; only the focus differs from before, and now it is Cancel that
    // gets clicked and closes the window.
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(DialogTest, EscapeAndCloseEndTheDialogWhenNoJobRuns) {
    ShowDialog();
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);

    // Escape merely hid the dialog and the object lives on, so it can be shown again to try
    // close() as well.
    m_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    EXPECT_TRUE(m_dialog->close());
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(DialogTest, FixedSizeWithoutMaximiseAndTabOrderBeginThenCancel) {
    ShowDialog();
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(m_dialog->minimumSize(), QSize(480, 109));
    EXPECT_EQ(m_dialog->maximumSize(), QSize(480, 109));
    EXPECT_FALSE(m_dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(m_dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher");
    // Rows 86 to 108 take the buttons exactly to the bottom of the 109 pixel high dialog.
    EXPECT_EQ(Begin().geometry(), QRect(161, 86, 75, 23));
    EXPECT_EQ(Cancel().geometry(), QRect(242, 86, 75, 23));
    // "Begin" is disabled without a cooler, and Tab skips disabled buttons, so one has to arrive
    // before the tab order can be tried.
    AddCooler(1, 5);
    const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival));
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    Begin().setFocus();
    QTest::keyClick(&Begin(), Qt::Key_Tab);
    EXPECT_TRUE(Cancel().hasFocus());
    // From the last button Tab wraps round to the first.
    QTest::keyClick(&Cancel(), Qt::Key_Tab);
    EXPECT_TRUE(Begin().hasFocus());
}

// The files mapped into this process whose path holds `part`.
QStringList MappedLibraries(const QString& part) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("/proc/self/maps unreadable")};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line).section(QLatin1Char(' '), -1);
        if (path.contains(part) && !found.contains(path))
            found.append(path);
    }
    return found;
}

// The icon (XPM) and the banner (BMP) are read without Qt's image-format plugins; a window icon
// in another format would load one of them, and the libraries behind it, before the first paint.
TEST_F(DialogTest, ShowingTheDialogLoadsNoImageFormatPlugin) {
    ShowDialog();
    ASSERT_FALSE(m_dialog->windowIcon().isNull());
    EXPECT_EQ(MappedLibraries(QStringLiteral("/imageformats/")), QStringList());
}

// What Qt's plugin factory loader says while the messages are caught.
QStringList g_factoryLoaderSays;

void CatchFactoryLoader(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr &&
        std::string_view(context.category) == "qt.core.plugin.factoryloader")
        g_factoryLoaderSays.append(message);
}

// The first image read through QImageReader, whatever its format, has Qt look through every
// image-format plugin's metadata first; the icon and the banner are read without it.
TEST_F(DialogTest, ShowingTheDialogLooksThroughNoImageFormatPlugin) {
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.plugin.factoryloader.debug=true"));
    g_factoryLoaderSays.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CatchFactoryLoader);
    ShowDialog();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    const QStringList looked = g_factoryLoaderSays.filter(QStringLiteral("/imageformats"));
    EXPECT_TRUE(looked.isEmpty()) << looked.join(QLatin1Char('\n')).toStdString();
}

// The icon's frames are the .ico's that the Windows build shows, pixel for pixel.
TEST_F(DialogTest, TheWindowIconHasTheIcoFramesPixelForPixel) {
    ShowDialog();
    const QIcon icon = m_dialog->windowIcon();
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {32, 32}}));
    QImageReader ico(QStringLiteral(ORVIK_APP_ICON_FILE));
    ASSERT_EQ(ico.imageCount(), 2) << ico.errorString().toStdString();
    for (int frame = 0; frame < ico.imageCount(); ++frame) {
        ASSERT_TRUE(ico.jumpToImage(frame));
        const QImage drawn = ico.read();
        SCOPED_TRACE(drawn.width());
        ASSERT_FALSE(drawn.isNull()) << ico.errorString().toStdString();
        EXPECT_EQ(icon.pixmap(drawn.size()).toImage().convertToFormat(QImage::Format_ARGB32),
                  drawn.convertToFormat(QImage::Format_ARGB32));
    }
}

// The keyboard's focus as a user follows it: never on nothing or on a greyed button, "Begin"
// taking it as it becomes usable.
TEST_F(DialogTest, EnterStartsTheUploadTheDialogKeepsTheFocusAndBeginHasItAfter) {
    AddCooler(1, 5);
    WritePackage(253 * 150);
    m_bus.SetRealSleep(true);
    ShowDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    ASSERT_TRUE(Begin().hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return !Begin().isEnabled() && Status().startsWith("Firmware Sending: "); },
        10000));
    EXPECT_EQ(QApplication::focusWidget(), m_dialog.get())
        << "no button left to focus: the dialog itself";
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_TRUE(QTest::qWaitFor([this] { return Begin().isEnabled(); }, 5000));
    EXPECT_TRUE(Begin().hasFocus()) << "the focus is not back on Begin";
}

TEST_F(DialogTest, BeginTakesTheFocusFromCancelWhenACoolerArrivesAndGivesItBackOnItsRemoval) {
    ShowDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    ASSERT_FALSE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().hasFocus()) << "the only button to use";
    AddCooler(1, 5);
    const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival));
    ASSERT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Begin().hasFocus());
    // The user's own choice stays through a text that changes nothing else.
    Cancel().setFocus();
    SetStatus(*m_dialog, "Firmware was newest.");
    EXPECT_TRUE(Cancel().hasFocus());
    m_bus.Device(0).Unplug();
    m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(arrival));
    ASSERT_FALSE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().hasFocus());
}

} // namespace
} // namespace apptest
