// The real dialog over the simulated bus, for the accessibility tests: it starts without a
// cooler, and reads commands from its standard input, one a line: "plug" makes a cooler with
// firmware F1.5 arrive, "check" runs the device check again (as another arrival of the same cooler
// would), "package PATH" chooses the package, "vanish K" has the cooler disconnect after its K-th
// report, "begin" clicks "Begin". The bus pauses for real, so that an upload takes its time. The
// end of the input closes the dialog and ends the program, so it never outlives the test that
// drives it.
#include "DeviceNotify.h"
#include "OrvikFlasherDlg.h"

#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace {

constexpr char kCoolerDevpath[] = "/devices/virtual/misc/uhid/0003:1044:7A4D.0001/hidraw/hidraw0";

NymFirmware::GUID HidGuid(OrvikSim::SimHidBackend& bus) {
    NymFirmware::GUID guid{};
    bus.GetHidGuid(&guid);
    return guid;
}

std::shared_ptr<OrvikSim::SimCooler> PlugCooler(OrvikSim::SimHidBackend& bus,
                                                COrvikFlasherDlg& dialog) {
    OrvikSim::CoolerConfig config;
    config.major = 1;
    config.minor = 5;
    std::shared_ptr<OrvikSim::SimCooler> cooler = OrvikSim::AddCooler(bus, 0x7A4D, config);
    DeviceBroadcastInterface arrival;
    arrival.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    arrival.classGuid = HidGuid(bus);
    arrival.name = MakeInterfacePath(kCoolerDevpath, arrival.classGuid);
    dialog.OnDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DWORD_PTR>(&arrival));
    return cooler;
}

// Hands each whole line of the standard input to `onLine`, and calls `onEnd` at its end.
class CommandReader {
public:
    template <class OnLine, class OnEnd> CommandReader(OnLine onLine, OnEnd onEnd) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this, onLine, onEnd] {
            char chunk[256];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                return;
            if (got <= 0) {
                m_notifier.setEnabled(false);
                onEnd();
                return;
            }
            m_pending.append(chunk, got);
            for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
                const QByteArray line = m_pending.left(end).trimmed();
                m_pending.remove(0, end + 1);
                onLine(line);
            }
        });
    }

private:
    QSocketNotifier m_notifier{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_pending;
};

} // namespace

int main(int argc, char** argv) {
    OrvikSim::SimHidBackend bus;
    bus.SetRealSleep(true);
    const OrvikSim::ScopedBackend installed(bus);
    QApplication application(argc, argv);
    COrvikFlasherDlg dialog;
    bool inputEnded = false;
    std::shared_ptr<OrvikSim::SimCooler> cooler;
    const CommandReader commands(
        [&](const QByteArray& line) {
            if (line == "plug")
                cooler = PlugCooler(bus, dialog);
            else if (line == "check")
                dialog.CheckDevice(MakeInterfacePath(kCoolerDevpath, HidGuid(bus)));
            else if (line.startsWith("package "))
                dialog.ChoosePackage(QString::fromUtf8(line.mid(8)).toStdString());
            else if (line.startsWith("vanish ") && cooler)
                cooler->VanishAfter(line.mid(7).toInt());
            else if (line == "begin")
                dialog.OnBnClickedBegin();
        },
        [&] {
            inputEnded = true;
            if (dialog.isVisible())
                dialog.OnBnClickedCancel();
            else
                QCoreApplication::quit();
        });
    dialog.exec();
    // Closed by a key, the dialog is gone before the screen reader's side has answered Qt about
    // the key's release, and Qt holds a copy of the key until the answer comes. The program
    // waits for the end of its input, which the test sends once it has seen the dialog close.
    if (!inputEnded)
        application.exec();
    return 0;
}
