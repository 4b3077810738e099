// The HID transport: enumeration of matching devices, plain and paged reports, feature commands.
// Every platform call goes through the backend installed at the moment of the call.
#include <quillon/Quillon.h>
#include <quillon/QuillonPlatform.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace NymFirmware {

namespace {

using Platform::HidBackend;

// The reference is fetched at the start of an operation and used to its end, so a failing call and
// the LastError that explains it go to the same backend.
HidBackend& Backend() {
    return Platform::CurrentHidBackend();
}

// Enumeration walks at most this many interface positions.
constexpr unsigned MaxPositions = 100;

// A block is 64 pages of 64 bytes, 4096 bytes in all, which is what Write4KByte reads from its
// data pointer.
constexpr int PageSize = 64;
constexpr int PagesPerBlock = 64;
// Byte 0 of a HID report is the report ID, so a 64-byte page travels as 65 bytes.
constexpr std::size_t PageReportLength = PageSize + 1;
constexpr int FeatureReportLength = 9;

// A complete block asks for 200 ms after its start report and 20 ms after each of its 64 pages,
// 1480 ms of pauses in total.
constexpr unsigned BlockStartPauseMs = 200;
constexpr unsigned PagePauseMs = 20;
constexpr unsigned FeatureReplyPauseMs = 30;

// Commands go into byte 1 of a feature report. BlockStart and BlockEnd fill byte 2 for
// BlockCommand; the page commands send 0x01 there.
constexpr unsigned char WriteAddressCommand = 0xDB;
constexpr unsigned char ReadPageCommand = 0xD4;
constexpr unsigned char ReadPageAlternateCommand = 0xDA;
constexpr unsigned char BlockCommand = 0xD5;
constexpr unsigned char BlockStart = 0x00;
constexpr unsigned char BlockEnd = 0x01;

using FeatureReport = std::array<unsigned char, FeatureReportLength>;
using PageReport = std::array<unsigned char, PageReportLength>;

// Only the low 24 bits of an address travel, most significant byte first.
FeatureReport MakeFeatureReport(unsigned char command, unsigned char subCommand, unsigned address) {
    // The casts drop the higher bits: address 0x012345 gives the bytes 01 23 45, while 0x01000000
    // gives 00 00 00, the same as address 0.
    return {0x00,
            command,
            subCommand,
            static_cast<unsigned char>(address >> 16),
            static_cast<unsigned char>(address >> 8),
            static_cast<unsigned char>(address),
            0x00,
            0x00,
            0x00};
}

// Reads exactly PageSize bytes, so the caller must have that many readable at `page`. The report
// starts zeroed, which leaves its first byte as report ID 0.
PageReport MakePageReport(const unsigned char* page) {
    PageReport report{};
    std::memcpy(report.data() + 1, page, PageSize);
    return report;
}

// A plain record that does not close its handle. EnumerateDevices closes the handles it rejects,
// and the matches pass to the Quillon object that asked for them.
struct OpenedDevice {
    HANDLE handle = nullptr;
    unsigned short inputReportLength = 0;
    unsigned short outputReportLength = 0;
};

// Releases a snapshot on every path out of a probe.
class SnapshotHolder {
public:
    // Takes over the snapshot, null included, and keeps a reference to the backend, which must
    // outlive the holder because the destructor calls it.
    SnapshotHolder(HidBackend& backend, Platform::Snapshot* snapshot)
        : backend_(backend), snapshot_(snapshot) {}
    ~SnapshotHolder() {
        if (snapshot_ != nullptr) {
            backend_.ReleaseSnapshot(snapshot_);
        }
    }
    // A copy would release the same snapshot a second time.
    SnapshotHolder(const SnapshotHolder&) = delete;
    SnapshotHolder& operator=(const SnapshotHolder&) = delete;
    Platform::Snapshot* Get() const { return snapshot_; }

private:
    HidBackend& backend_;
    Platform::Snapshot* snapshot_;
};

// Skipped lets the walk go on to the next position, while EndOfList ends it. Mixing them up would
// either hide later devices or probe positions that do not exist.
enum class Probe { Opened, Skipped, EndOfList };

// The handle and path are filled for Opened only. Whoever receives an opened result must close the
// handle or pass it on.
struct ProbeResult {
    Probe outcome;
    HANDLE handle = nullptr;
    std::string path{};
};

// Kept per thread, so enumerations on different threads do not overwrite each other's result. The
// failure has to be read on the thread that ran the enumeration.
thread_local int t_lastOpenFailure = 0;
thread_local std::string t_lastOpenFailurePath;

void KeepOpenFailure(int error, const std::string& path) {
    t_lastOpenFailure = error;
    t_lastOpenFailurePath = path;
}

// Keeps the open error of an interface that carries the IDs being looked for.
void NoteOpenFailure(HidBackend& backend, Platform::Snapshot* snapshot, unsigned position,
                     const std::string& path, int error, unsigned int vendorId,
                     unsigned int productId) {
    // The interface could not be opened, so its IDs come from the snapshot instead of a handle. If
    // they cannot be read or differ, the failure noted earlier stays; a later failure with the
    // right IDs replaces it.
    Platform::Attributes ids{};
    if (backend.InterfaceIds(snapshot, position, &ids) && ids.VendorID == vendorId &&
        ids.ProductID == productId) {
        KeepOpenFailure(error, path);
    }
}

// Each position gets a snapshot of its own, taken at that moment.
ProbeResult OpenHidInterface(HidBackend& backend, const GUID& guid, unsigned position,
                             unsigned int vendorId, unsigned int productId) {
    SnapshotHolder snapshot(backend, backend.TakeSnapshot(guid));
    // Without a snapshot nothing is known about the length of the list, so the walk tries the next
    // position with a new snapshot instead of ending.
    if (snapshot.Get() == nullptr) {
        return {Probe::Skipped};
    }
    if (!backend.InterfaceAt(snapshot.Get(), position)) {
        return {Probe::EndOfList};
    }
    std::string path;
    if (!backend.InterfacePath(snapshot.Get(), position, path)) {
        return {Probe::Skipped};
    }
    HANDLE handle = backend.Open(path);
    if (handle == nullptr) {
        // LastError is evaluated as an argument, before NoteOpenFailure makes its own backend
        // call, which might otherwise replace the error of the open.
        NoteOpenFailure(backend, snapshot.Get(), position, path, backend.LastError(), vendorId,
                        productId);
        return {Probe::Skipped};
    }
    return {Probe::Opened, handle, std::move(path)};
}

// IDs and usage page are 16-bit on the device, widened and compared with the whole argument.
bool SameId(std::uint16_t deviceValue, unsigned int wanted) {
    // Narrowing the argument would let a wanted 0x10001 match a device value of 0x0001; widening
    // the device value keeps them different.
    return static_cast<unsigned int>(deviceValue) == wanted;
}

// Reads the IDs first, so capabilities are queried only for the right product. The report lengths
// are stored before the usage page is compared, so they mean something only when the result is
// true.
bool MatchDevice(HidBackend& backend, OpenedDevice& device, unsigned int vendorId,
                 unsigned int productId, unsigned int usagePage) {
    Platform::Attributes attributes{};
    if (!backend.GetAttributes(device.handle, &attributes)) {
        return false;
    }
    if (!SameId(attributes.VendorID, vendorId) || !SameId(attributes.ProductID, productId)) {
        return false;
    }
    Platform::Capabilities caps{};
    if (!backend.GetCapabilities(device.handle, usagePage, &caps)) {
        return false;
    }
    device.inputReportLength = caps.InputReportByteLength;
    device.outputReportLength = caps.OutputReportByteLength;
    // The wanted page was already passed to GetCapabilities, but the answer is still checked: a
    // parser such as ParseReportDescriptor falls back to the first collection when none has that
    // page.
    return SameId(caps.UsagePage, usagePage);
}

// A match is held only now that it is known to be wanted: enumeration must not keep another
// program from a device of another product. Backends that take no holds hold nothing.
bool HoldMatch(HidBackend& backend, const ProbeResult& probe) {
    // Holding is an optional interface of a backend, found by its runtime type. On false the
    // handle is still open, and EnumerateDevices closes it.
    auto* holder = dynamic_cast<Platform::HidHolder*>(&backend);
    if (holder == nullptr || holder->Hold(probe.handle)) {
        return true;
    }
    // The error is stored here because the caller's Close comes next and could change what
    // LastError returns.
    KeepOpenFailure(backend.LastError(), probe.path);
    return false;
}

struct Matches {
    std::array<OpenedDevice, Quillon::MaxDevices> devices{};
    int count = 0;
};

// The tables hold ten devices, so the walk stops at the tenth match: later positions are never
// opened and nothing beyond the tables needs closing.
Matches EnumerateDevices(HidBackend& backend, unsigned int vendorId, unsigned int productId,
                         unsigned int usagePage) {
    GUID guid{};
    backend.GetHidGuid(&guid);
    // Starts each enumeration without a failure, so an old one is not taken for a new one. A later
    // match does not clear it: one interface may match while another's failure remains noted.
    KeepOpenFailure(0, {});
    Matches matches;
    for (unsigned position = 0; position < MaxPositions && matches.count < Quillon::MaxDevices;
         ++position) {
        const ProbeResult probe = OpenHidInterface(backend, guid, position, vendorId, productId);
        if (probe.outcome == Probe::EndOfList) {
            break;
        }
        if (probe.outcome == Probe::Skipped) {
            continue;
        }
        OpenedDevice device{probe.handle};
        if (MatchDevice(backend, device, vendorId, productId, usagePage) &&
            HoldMatch(backend, probe)) {
            matches.devices[static_cast<std::size_t>(matches.count++)] = device;
        } else {
            // Reached both by a device that does not match and by a match that could not be held,
            // so no opened handle is left behind.
            backend.Close(probe.handle);
        }
    }
    return matches;
}

// Keeps slot loops and index checks inside the tables whatever m_DeviceCount holds: -1 gives 0,
// and 25 gives MaxDevices.
int HeldSlots(const Quillon& quillon) {
    return std::clamp(quillon.m_DeviceCount, 0, static_cast<int>(Quillon::MaxDevices));
}

// The handle is stored twice, in m_DeviceHandles and in the Handle of m_Devices, so both entries
// are reset together.
void ClearSlot(Quillon& quillon, int index) {
    quillon.m_DeviceHandles[index] = nullptr;
    quillon.m_Devices[index] = HidDeviceInfo{};
}

// Closes the handles the object still holds, ignoring failures, and empties their slots.
void CloseHeldHandles(Quillon& quillon) {
    // With no slots in use the function returns before it asks for a backend. It leaves
    // m_DeviceCount alone; callers set the new count themselves.
    const int slots = HeldSlots(quillon);
    if (slots == 0) {
        return;
    }
    HidBackend& backend = Backend();
    for (int index = 0; index < slots; ++index) {
        if (quillon.m_DeviceHandles[index] != nullptr) {
            backend.Close(quillon.m_DeviceHandles[index]);
        }
        ClearSlot(quillon, index);
    }
}

// Gives the target its own duplicate of every handle the source holds, so each object closes
// only what it owns. A handle that cannot be duplicated leaves its slot null.
void CopyMembers(Quillon& target, const Quillon& source) {
    // The target's slots are overwritten without being closed, so it must hold no handles on
    // entry. Assignment closes them first, and a newly constructed object has none.
    target.m_VendorId = source.m_VendorId;
    target.m_ProductId = source.m_ProductId;
    target.m_DeviceCount = source.m_DeviceCount;
    target.m_BypassEnumeration = source.m_BypassEnumeration;
    target.m_LastReadError = source.m_LastReadError;
    for (int index = 0; index < Quillon::MaxDevices; ++index) {
        target.m_Devices[index] = source.m_Devices[index];
        target.m_DeviceHandles[index] = nullptr;
        if (source.m_DeviceHandles[index] != nullptr) {
            target.m_DeviceHandles[index] = Backend().Duplicate(source.m_DeviceHandles[index]);
        }
        // The line that copied m_Devices brought the source's handle along; this puts the target's
        // own duplicate, or null, in its place.
        target.m_Devices[index].Handle = target.m_DeviceHandles[index];
    }
}

// Checks the range only, not whether the slot's handle is null.
bool ValidIndex(const Quillon& quillon, int index) {
    return index >= 0 && index < HeldSlots(quillon);
}

#if defined(_WIN32)
constexpr int NotSupported = ERROR_NOT_SUPPORTED;
constexpr int TextTooLong = ERROR_INSUFFICIENT_BUFFER;
#else
constexpr int NotSupported = ENOTSUP;
constexpr int TextTooLong = ERANGE;
#endif

// Copies a backend's text into the caller's buffer, bounded here too whatever the backend.
int CopyText(std::string text, char* buffer, int length) {
    // The text is cut to MaxDeviceTextLength before the fit is tested. The terminator needs room
    // too: 8 characters fit a length of 9, but a length of 8 gives TextTooLong and leaves the
    // buffer as it was. The caller must have checked that `length` is positive.
    text.resize(std::min<std::size_t>(text.size(), Quillon::MaxDeviceTextLength));
    if (text.size() >= static_cast<std::size_t>(length)) {
        return TextTooLong;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

// Asks the backend for one of the texts that name the device at `path`; 0 or the error code.
int QueryPathText(const std::string& path, int kind, std::string& text) {
    HidBackend& backend = Backend();
    auto* identity = dynamic_cast<Platform::HidIdentity*>(&backend);
    if (identity == nullptr) {
        return NotSupported;
    }
    // Any kind other than PortText is answered with the serial, so GetPathText refuses other kinds
    // before calling this.
    const bool known = kind == Quillon::PortText ? identity->PathPort(path, text)
                                                 : identity->PathSerial(path, text);
    return known ? 0 : backend.LastError();
}

// Asks the backend for one of the texts that name a device; 0 or the error code.
int QueryDeviceText(HANDLE handle, int kind, std::string& text) {
    HidBackend& backend = Backend();
    auto* identity = dynamic_cast<Platform::HidIdentity*>(&backend);
    if (identity == nullptr) {
        return NotSupported;
    }
    bool known = false;
    switch (kind) {
    case Quillon::DevicePathText:
        known = identity->DevicePath(handle, text);
        break;
    case Quillon::PortText:
        known = identity->DevicePort(handle, text);
        break;
    // Stands for SerialText, since GetDeviceText lets no kind outside its range through.
    default:
        known = identity->DeviceSerial(handle, text);
        break;
    }
    return known ? 0 : backend.LastError();
}

} // namespace

Quillon::Quillon(bool bypassEnumeration)
    : m_DeviceHandles{}, m_Devices{}, m_VendorId(0), m_ProductId(0), m_DeviceCount(0),
      m_BypassEnumeration(bypassEnumeration), m_LastReadError(0) {}

Quillon::Quillon(unsigned int vendorId, unsigned int productId, unsigned int usagePage,
                 bool bypassEnumeration)
    : Quillon(bypassEnumeration) {
    // Initialize may use m_DeviceCount to close old handles, so the delegated constructor has to
    // set the members first.
    Quillon::Initialize(vendorId, productId, usagePage);
    m_LastReadError = 0;
}

Quillon::Quillon(const Quillon& other) : FirmwareEngine(other) {
    CopyMembers(*this, other);
}

Quillon& Quillon::operator=(const Quillon& other) {
    // Assigning an object to itself would otherwise close the very handles that are about to be
    // duplicated.
    if (this != &other) {
        CloseHeldHandles(*this);
        CopyMembers(*this, other);
    }
    return *this;
}

Quillon::~Quillon() {
    Quillon::Destroy();
}

// Returns the number of devices, not an error code; 0 means that none matched, and LastOpenFailure
// may tell why. Old handles are closed before the walk, so it can open the same devices again.
int Quillon::Initialize(unsigned int vendorId, unsigned int productId, unsigned int usagePage) {
    if (!m_BypassEnumeration) {
        CloseHeldHandles(*this);
    }
    m_VendorId = vendorId;
    m_ProductId = productId;
    if (m_BypassEnumeration) {
        // In bypass mode nothing is opened or closed: slot 0 counts as present and keeps whatever
        // handle it has, and index 0 passes ValidIndex.
        m_DeviceCount = 1;
        return m_DeviceCount;
    }
    const Matches matches = EnumerateDevices(Backend(), vendorId, productId, usagePage);
    for (int index = 0; index < matches.count; ++index) {
        const OpenedDevice& device = matches.devices[static_cast<std::size_t>(index)];
        m_DeviceHandles[index] = device.handle;
        m_Devices[index] = {device.handle, device.inputReportLength, device.outputReportLength};
    }
    m_DeviceCount = matches.count;
    return m_DeviceCount;
}

int Quillon::LastOpenFailure() {
    return t_lastOpenFailure;
}

// The pointer leads into this thread's stored string and is good until the thread's next
// enumeration changes it. A caller that needs the path longer must copy it.
const char* Quillon::LastOpenFailurePath() {
    return t_lastOpenFailurePath.c_str();
}

// A failed close does not stop the loop; the status is that of the last failure. The count ends at
// 0, so a second call, such as the destructor's after an explicit one, closes nothing.
int Quillon::Destroy() {
    int status = 0;
    const int slots = HeldSlots(*this);
    if (slots > 0) {
        HidBackend& backend = Backend();
        for (int index = 0; index < slots; ++index) {
            if (!backend.Close(m_DeviceHandles[index])) {
                status = backend.LastError();
            }
            ClearSlot(*this, index);
        }
    }
    m_VendorId = 0;
    m_ProductId = 0;
    m_DeviceCount = 0;
    return status;
}

// The object keeps ownership: the handle stays valid until Destroy, Initialize or an assignment
// closes it, and the caller must not close it.
HANDLE Quillon::GetHandle(int index) {
    return ValidIndex(*this, index) ? m_DeviceHandles[index] : nullptr;
}

int Quillon::GetDeviceCount() {
    return m_DeviceCount;
}

void Quillon::GetGuid(GUID* guid) {
    if (guid != nullptr) {
        Backend().GetHidGuid(guid);
    }
}

// The address selects the mode. At 0 or below, `length` bytes go out exactly as given, so the
// caller supplies the report ID. Above 0, `length` is ignored: 64 bytes are read from `data` and
// sent as a 65-byte report after the address is announced. The result is that of the data write.
int Quillon::WriteByte(int index, unsigned char* data, int length, int address) {
    if (!ValidIndex(*this, index) || data == nullptr) {
        return InvalidArgument;
    }
    if (address <= 0) {
        if (length < 0) {
            return InvalidArgument;
        }
        HidBackend& backend = Backend();
        std::size_t written = 0;
        return backend.Write(m_DeviceHandles[index], data, static_cast<std::size_t>(length),
                             &written)
                   ? 0
                   : backend.LastError();
    }
    const PageReport page = MakePageReport(data);
    FeatureReport announce =
        MakeFeatureReport(WriteAddressCommand, 0x01, static_cast<unsigned>(address));
    // The page goes out even when its announcement failed.
    SendCommand(index, announce.data(), FeatureReportLength);
    HidBackend& backend = Backend();
    std::size_t written = 0;
    return backend.Write(m_DeviceHandles[index], page.data(), page.size(), &written)
               ? 0
               : backend.LastError();
}

// The two modes report differently. With an address of 0 or below the result is the number of
// bytes read, and a failure gives 0 with its code in m_LastReadError, which a later success does
// not reset. With a positive address the result is 0 or an error code, and m_LastReadError is
// untouched. Neither mode changes `length`.
int Quillon::ReadByte(int index, unsigned char* buffer, int& length, int address, bool alternate) {
    if (address <= 0) {
        if (!ValidIndex(*this, index) || buffer == nullptr || length < 0) {
            m_LastReadError = InvalidArgument;
            return 0;
        }
        HidBackend& backend = Backend();
        std::size_t read = 0;
        if (!backend.Read(m_DeviceHandles[index], buffer, static_cast<std::size_t>(length),
                          &read)) {
            m_LastReadError = static_cast<std::uint32_t>(backend.LastError());
            return 0;
        }
        return static_cast<int>(read);
    }
    if (!ValidIndex(*this, index)) {
        return InvalidArgument;
    }
    // Less than a whole page, a negative length included, asks for nothing.
    if (length < PageSize) {
        return 0;
    }
    if (buffer == nullptr) {
        return InvalidArgument;
    }
    // Only whole pages are read: a length of 200 gives 3 pages, fills 192 bytes and leaves the
    // last 8 as they were.
    const int pages = length / PageSize;
    const unsigned char command = alternate ? ReadPageAlternateCommand : ReadPageCommand;
    PageReport input{};
    for (int page = 0; page < pages; ++page) {
        // Unsigned arithmetic keeps an address near the top of the int range from overflowing a
        // signed value. From address 4096, page 2 is requested at 4224.
        const unsigned pageAddress =
            static_cast<unsigned>(address) + static_cast<unsigned>(page) * PageSize;
        FeatureReport request = MakeFeatureReport(command, 0x01, pageAddress);
        if (const int status = SendCommand(index, request.data(), FeatureReportLength);
            status != 0) {
            // Pages read before the failure are already in the caller's buffer; the result does
            // not tell how many.
            return status;
        }
        HidBackend& backend = Backend();
        std::size_t read = 0;
        if (!backend.Read(m_DeviceHandles[index], input.data(), input.size(), &read)) {
            return backend.LastError();
        }
        // Skips the report ID in byte 0, so the pages join without gaps in the caller's buffer.
        std::memcpy(buffer + static_cast<std::ptrdiff_t>(page) * PageSize, input.data() + 1,
                    PageSize);
    }
    return 0;
}

int Quillon::Write4KByte(int index, unsigned char* data, int address) {
    if (!ValidIndex(*this, index) || data == nullptr) {
        return InvalidArgument;
    }
    HidBackend& backend = Backend();
    const HANDLE handle = m_DeviceHandles[index];
    const FeatureReport start =
        MakeFeatureReport(BlockCommand, BlockStart, static_cast<unsigned>(address));
    backend.SetFeature(handle, start.data(), start.size());
    backend.Sleep(BlockStartPauseMs);
    int status = 0;
    // The pages carry no address of their own; only the start report has one, so they must go out
    // in order. Page 63 begins at offset 4032, so `data` needs 4096 readable bytes.
    for (int page = 0; page < PagesPerBlock; ++page) {
        const PageReport report =
            MakePageReport(data + static_cast<std::ptrdiff_t>(page) * PageSize);
        std::size_t written = 0;
        if (!backend.Write(handle, report.data(), report.size(), &written)) {
            // The error is taken before the closing report is sent, as that call could replace it.
            status = backend.LastError();
            break;
        }
        backend.Sleep(PagePauseMs);
    }
    // The block is closed even after a failed page; the device then holds the pages before it.
    const FeatureReport end = MakeFeatureReport(BlockCommand, BlockEnd, 0);
    backend.SetFeature(handle, end.data(), end.size());
    return status;
}

int Quillon::SendCommand(int index, unsigned char* report, int reportLength, unsigned char* reply,
                         int replyLength) {
    // The lengths are checked before anything is sent because they are cast to an unsigned size
    // below, where a negative one would become huge.
    if (!ValidIndex(*this, index) || report == nullptr || reportLength < 0 || replyLength < 0) {
        return InvalidArgument;
    }
    HidBackend& backend = Backend();
    const HANDLE handle = m_DeviceHandles[index];
    if (!backend.SetFeature(handle, report, static_cast<std::size_t>(reportLength))) {
        return backend.LastError();
    }
    // Leaves the device 30 ms between taking the command and being asked for its reply.
    backend.Sleep(FeatureReplyPauseMs);
    // The command has gone out; only the reply has nowhere to go.
    if (reply == nullptr) {
        return InvalidArgument;
    }
    if (!backend.GetFeature(handle, reply, static_cast<std::size_t>(replyLength))) {
        return backend.LastError();
    }
    return 0;
}

// This form neither waits nor reads a reply. The paged paths of WriteByte and ReadByte use it
// because their next step is the page transfer itself.
int Quillon::SendCommand(int index, unsigned char* report, int reportLength) {
    if (!ValidIndex(*this, index) || report == nullptr || reportLength < 0) {
        return InvalidArgument;
    }
    HidBackend& backend = Backend();
    return backend.SetFeature(m_DeviceHandles[index], report,
                              static_cast<std::size_t>(reportLength))
               ? 0
               : backend.LastError();
}

int Quillon::GetDeviceText(int index, int kind, char* buffer, int length) {
    if (buffer == nullptr || length < 1) {
        return InvalidArgument;
    }
    // Emptied as soon as the buffer is known to be usable, so every later error leaves the caller
    // a terminated string.
    buffer[0] = '\0';
    if (!ValidIndex(*this, index) || kind < DevicePathText || kind > SerialText) {
        return InvalidArgument;
    }
    std::string text;
    if (const int error = QueryDeviceText(m_DeviceHandles[index], kind, text); error != 0) {
        return error;
    }
    return CopyText(std::move(text), buffer, length);
}

// Uses no slot of the object, so it also works for a device that was never opened, such as the one
// LastOpenFailurePath names. DevicePathText is refused, as the caller already has the path.
int Quillon::GetPathText(const char* path, int kind, char* buffer, int length) {
    if (buffer == nullptr || length < 1) {
        return InvalidArgument;
    }
    buffer[0] = '\0';
    if (path == nullptr || path[0] == '\0' || (kind != PortText && kind != SerialText)) {
        return InvalidArgument;
    }
    std::string text;
    if (const int error = QueryPathText(path, kind, text); error != 0) {
        return error;
    }
    return CopyText(std::move(text), buffer, length);
}

int Quillon::ReadByteTimed(int index, unsigned char* buffer, int length, int timeoutMs,
                           int& bytesRead) {
    // Set before the checks, so the count is 0 for bad arguments, a timeout and a failure alike.
    bytesRead = 0;
    if (!ValidIndex(*this, index) || buffer == nullptr || length < 0) {
        return InvalidArgument;
    }
    HidBackend& backend = Backend();
    std::size_t read = 0;
    switch (backend.ReadTimed(m_DeviceHandles[index], buffer, static_cast<std::size_t>(length),
                              timeoutMs, &read)) {
    case Platform::WaitResult::Data:
        bytesRead = static_cast<int>(read);
        return 0;
    case Platform::WaitResult::Timeout:
        return ReadTimedOut;
    // Only a failure goes on to LastError; a timeout has its own return code, so callers can tell
    // a quiet device from a broken one.
    case Platform::WaitResult::Failed:
        break;
    }
    return backend.LastError();
}

} // namespace NymFirmware
