/*
 * Keeps one QApplication for the whole test program, collects log lines for tests, and puts
 * protocol messages into a warning box on the UI thread. App() builds the application on first
 * use, and a Google Test environment destroys it after the last test. A LogCapture takes over Qt's
 * global message handler while it lives, reaching its instance through one static pointer, so two
 * must not overlap.
 */
#include "AppTestSupport.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSettings>

#include <algorithm>

namespace apptest {
namespace {

std::unique_ptr<QApplication>& Application() {
    static std::unique_ptr<QApplication> application;
    return application;
}

class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Application().reset(); }
};

// Registered during static initialisation, before the tests run; Google Test owns and deletes the
// environment.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

LogCapture* LogCapture::s_active = nullptr;

LogCapture::LogCapture() {
    // Set before the handler is installed, because another thread may log at once and Handler
    // dereferences it. The destructor undoes this in reverse.
    s_active = this;
    // Every category on, so the details that are off by default are seen too.
    QLoggingCategory::setFilterRules(QStringLiteral("orvik.*=true"));
    m_previous = qInstallMessageHandler(&LogCapture::Handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
    s_active = nullptr;
}

void LogCapture::Handler(QtMsgType, const QMessageLogContext& context, const QString& text) {
    const std::lock_guard lock(s_active->m_lock);
    s_active->m_lines.append(QString::fromLatin1(context.category) + QStringLiteral(": ") + text);
}

QStringList LogCapture::Lines() const {
    const std::lock_guard lock(m_lock);
    return m_lines;
}

bool LogCapture::Has(const QStringList& parts) const {
    // Lines() returns a copy, so the search runs without the lock. All parts must occur in the
    // same line.
    for (const QString& line : Lines()) {
        if (std::all_of(parts.begin(), parts.end(),
                        [&](const QString& part) { return line.contains(part); }))
            return true;
    }
    return false;
}

QApplication& App() {
    // QApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    if (!Application()) {
        // The platform is chosen during construction, so this comes first; a value already set
        // wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        Application() = std::make_unique<QApplication>(argc, argv);
        // The program's settings go to a folder of this test process's, not the user's: CTest
        // runs the tests side by side, and one's remembered folder is not another's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QDir::tempPath() + QStringLiteral("/orvik-app-tests-settings-") +
                               QString::number(QCoreApplication::applicationPid()));
    }
    return *Application();
}

} // namespace apptest

namespace apptest {

Cooler::MessageHandler MakeMessageBoxHandler(ThreadMailbox& uiThread) {
    return [&uiThread](const std::string& text) {
        // Capturing the text by reference relies on Send returning after the box has closed. The
        // mailbox must outlive the handler.
        uiThread.Send([&text] {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("OrvikFlasher"),
                            QString::fromStdString(text), QMessageBox::Ok);
            box.exec();
        });
    };
}

} // namespace apptest
