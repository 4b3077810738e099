// OrvikFlasher's real window over the simulated HID bus with a simulated cooler (firmware F1.5),
// to see the program's main job without the hardware. A development tool: never installed, and
// the shipped OrvikFlasher has no simulated bus in it.
//
// The package "Begin" sends is one of the tool's own, written beside a stand-in for the program's
// path in a temporary folder, as a user's lies beside the real program; the upload runs at the
// protocol's real pace. Every new text the banner paints is printed on standard output as
// "status: TEXT", and at the end what the cooler received, so a script (scripts/run.sh
// --simulated) can follow the run. The program's settings go to the temporary folder too, and
// Ctrl-C or SIGTERM closes the window, so the folder goes however the run ends.
//
// Usage: OrvikFlasher-sim
#include "OrvikFlasherDlg.h"
#include "StopSignals.h"

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

// About 3,300 data frames: some seconds at the protocol's pace, long enough to watch.
constexpr std::size_t kPackageBytes = std::size_t{820} * 1024;

std::vector<std::uint8_t> PackageBytes() {
    std::vector<std::uint8_t> bytes(kPackageBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    return bytes;
}

// The package beside a link that stands for the program's path, in a folder of the run's own,
// removed when the run ends.
class PackageBesideProgram {
public:
    PackageBesideProgram() : m_bytes(PackageBytes()) {}
    ~PackageBesideProgram() { Host::SetProgramLink(""); }
    PackageBesideProgram(const PackageBesideProgram&) = delete;
    PackageBesideProgram& operator=(const PackageBesideProgram&) = delete;

    // False, with the reason on standard error, when the folder or its files cannot be made.
    bool Write() {
        if (!m_folder.isValid()) {
            std::fprintf(stderr, "OrvikFlasher-sim: no temporary folder: %s\n",
                         m_folder.errorString().toLocal8Bit().constData());
            return false;
        }
        const std::filesystem::path folder = Folder();
        std::error_code error;
        std::filesystem::create_symlink(folder / "OrvikFlasher", folder / "exe", error);
        std::ofstream package(folder / Flow::kPackageName, std::ios::binary);
        package.write(reinterpret_cast<const char*>(m_bytes.data()),
                      static_cast<std::streamsize>(m_bytes.size()));
        package.close();
        if (error || !package) {
            std::fprintf(stderr, "OrvikFlasher-sim: cannot write the package in %s\n",
                         folder.string().c_str());
            return false;
        }
        Host::SetProgramLink((folder / "exe").string());
        return true;
    }
    std::filesystem::path Folder() const { return m_folder.path().toStdString(); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    QTemporaryDir m_folder;
    std::vector<std::uint8_t> m_bytes;
};

// Prints each new text the banner paints, as the user sees it.
class StatusPrinter : public QObject {
public:
    explicit StatusPrinter(COrvikFlasherDlg& dialog) : m_dialog(dialog) {
        m_dialog.Banner().installEventFilter(this);
    }
    ~StatusPrinter() override { m_dialog.Banner().removeEventFilter(this); }
    StatusPrinter(const StatusPrinter&) = delete;
    StatusPrinter& operator=(const StatusPrinter&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        const QString text = m_dialog.Banner().GetText();
        if (text != m_shown) {
            m_shown = text;
            std::printf("status: %s\n", text.toUtf8().constData());
            std::fflush(stdout);
        }
        return false;
    }

private:
    COrvikFlasherDlg& m_dialog;
    QString m_shown;
};

// What the simulated cooler holds once the window has closed.
void PrintReceived(const OrvikSim::SimCooler& cooler, const std::vector<std::uint8_t>& sent) {
    const auto stored = cooler.Package();
    if (!stored)
        std::printf("cooler: received no whole package\n");
    else if (stored->bytes == sent && cooler.Violations().empty())
        std::printf("cooler: received the package intact (%zu bytes)\n", stored->bytes.size());
    else
        std::printf("cooler: received a package that differs from the one sent\n");
}

} // namespace

int main(int argc, char** argv) {
    // Before Qt starts a thread: each one takes the blocked signals over.
    const OrvikTools::StopSignals stop;
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("OrvikFlasher-sim"));
    PackageBesideProgram package;
    if (!package.Write())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((package.Folder() / "settings").string()));

    OrvikSim::SimHidBackend bus;
    bus.SetLogging(false);
    bus.SetRealSleep(true);
    const OrvikSim::ScopedBackend installed(bus);
    OrvikSim::CoolerConfig config;
    config.minor = 5;
    const auto cooler = OrvikSim::AddCooler(bus, 0x7A4D, config);
    cooler->SetFreeStorage(std::uint64_t{1} << 30);

    {
        COrvikFlasherDlg dialog;
        const StatusPrinter printer(dialog);
        // An upload under way still ends first: the dialog waits for its job as it goes.
        QSocketNotifier stopped(stop.Fd(), QSocketNotifier::Read);
        QObject::connect(&stopped, &QSocketNotifier::activated,
                         [&dialog] { dialog.done(QDialog::Rejected); });
        dialog.exec();
    }
    PrintReceived(*cooler, package.Bytes());
    return 0;
}
