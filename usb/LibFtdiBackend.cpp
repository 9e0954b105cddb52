/*
 * Carries out the bridge driver calls with libftdi and libusb. deviceCount takes a snapshot of the
 * attached bridges, and the list calls and open take their index from that snapshot, so it has to
 * run first. A successful open stores a libftdi context under a new handle, and set-up, reading,
 * writing and closing find the context through it. One mutex is held during each of these calls,
 * USB transfer included, so calls on different bridges take turns.
 */
#include "LibFtdiBackend.h"

#include "Trace.h"

#include <ftdi.h>
#include <libusb.h>

namespace oxv::usb {

namespace {
constexpr int kVendor = 0x0403;
constexpr int kProduct = 0x6001;

// The error text lives in the context, so this has to run before ftdi_free. A null ctx is allowed
// and gives "no context". Searching for "ermission" finds the word with a capital or a small first
// letter.
void traceLib(const std::string& what, int rc, ftdi_context* ctx) {
    std::string text = "libftdi " + what + " failed (" + std::to_string(rc) + "): " + (ctx ? ftdi_get_error_string(ctx) : "no context");
    if (rc == -8 || text.find("ermission") != std::string::npos)
        text += " - no permission to open the bridge: install the udev rule of the README and re-plug";
    else if (rc == -5)
        text += " - the bridge is claimed by another program";
    Trace("FT.DLL", text, true);
}
} // namespace

// The handle table owns the contexts: those still open here are closed and then freed, as close()
// does for a single one.
TLibFtdiBackend::~TLibFtdiBackend() {
    std::lock_guard lock(m_mutex);
    for (auto& [h, ctx] : m_open) {
        ftdi_usb_close(ctx);
        ftdi_free(ctx);
    }
    m_open.clear();
}

int TLibFtdiBackend::deviceCount(int& count) {
    std::lock_guard lock(m_mutex);
    count = 0;
    // The old snapshot goes before anything can fail, so after a failed enumeration no index leads
    // to a bridge of the previous one.
    m_bridges.clear();
    ftdi_context* ctx = ftdi_new();
    if (!ctx)
        return FT_OK; // no USB access at all: no bridges
    ftdi_device_list* list = nullptr;
    const int rc = ftdi_usb_find_all(ctx, &list, kVendor, kProduct);
    if (rc < 0) {
        traceLib("ftdi_usb_find_all", rc, ctx);
        ftdi_free(ctx);
        return FT_OK;
    }
    for (ftdi_device_list* node = list; node; node = node->next) {
        Bridge b;
        b.bus = libusb_get_bus_number(node->dev);
        b.address = libusb_get_device_address(node->dev);
        // Bus and port share one number, with the port in the low bits: bus 1, port 2 gives 16 | 2
        // = 18.
        b.location = (static_cast<long>(b.bus) << 4) | libusb_get_port_number(node->dev);
        char manufacturer[128] = {0}, desc[128] = {0}, serial[128] = {0};
        const int src = ftdi_usb_get_strings2(ctx, node->dev, manufacturer, sizeof manufacturer, desc, sizeof desc, serial, sizeof serial);
        // A bridge whose strings cannot be read stays in the list, so the count and the indexes of
        // the others hold. Its serial number and description then answer FT_OTHER_ERROR, while its
        // location can still be read and open can still be tried.
        b.stringsOk = src >= 0;
        if (b.stringsOk) {
            b.serial = serial;
            b.description = desc;
        } else {
            traceLib("ftdi_usb_get_strings2", src, ctx);
        }
        m_bridges.push_back(b);
    }
    // The snapshot holds plain copies, so nothing refers to the nodes any more. They are released
    // before the context, because their devices belong to its libusb session.
    ftdi_list_free(&list);
    ftdi_free(ctx);
    count = static_cast<int>(m_bridges.size());
    return FT_OK;
}

// Checks bounds only and starts no enumeration: before the first deviceCount every index is
// refused. The caller holds m_mutex.
bool TLibFtdiBackend::ensureListed(int index0) {
    return index0 >= 0 && index0 < static_cast<int>(m_bridges.size());
}

int TLibFtdiBackend::serialNumber(int index0, std::string& serial) {
    std::lock_guard lock(m_mutex);
    if (!ensureListed(index0))
        return FT_DEVICE_NOT_FOUND;
    if (!m_bridges[static_cast<std::size_t>(index0)].stringsOk)
        return FT_OTHER_ERROR;
    serial = m_bridges[static_cast<std::size_t>(index0)].serial;
    return FT_OK;
}

int TLibFtdiBackend::description(int index0, std::string& description) {
    std::lock_guard lock(m_mutex);
    if (!ensureListed(index0))
        return FT_DEVICE_NOT_FOUND;
    if (!m_bridges[static_cast<std::size_t>(index0)].stringsOk)
        return FT_OTHER_ERROR;
    description = m_bridges[static_cast<std::size_t>(index0)].description;
    return FT_OK;
}

int TLibFtdiBackend::locationId(int index0, long& location) {
    std::lock_guard lock(m_mutex);
    if (!ensureListed(index0))
        return FT_DEVICE_NOT_FOUND;
    location = m_bridges[static_cast<std::size_t>(index0)].location;
    return FT_OK;
}

int TLibFtdiBackend::open(int index0, FtHandle& handle) {
    std::lock_guard lock(m_mutex);
    // Set first, so that each early return below leaves the caller with a handle that contextOf
    // does not find.
    handle = kBadHandle;
    if (!ensureListed(index0))
        return FT_DEVICE_NOT_FOUND;
    const Bridge& b = m_bridges[static_cast<std::size_t>(index0)];
    ftdi_context* ctx = ftdi_new();
    if (!ctx)
        return FT_INSUFFICIENT_RESOURCES;
    // The interface and the detach mode must be in the context before it is opened, because
    // libftdi applies them while it claims the device.
    ftdi_set_interface(ctx, INTERFACE_A);
    ctx->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    // Bus and address come from the last enumeration. A bridge plugged in again since then usually
    // has a new address and is found only after another deviceCount.
    int rc = ftdi_usb_open_bus_addr(ctx, b.bus, b.address);
    if (rc < 0) {
        traceLib("ftdi_usb_open_bus_addr", rc, ctx);
        ftdi_free(ctx);
        return rc == -3 ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    }
    // Opening resets the chip to 9600 baud; the line is set up by the device list afterwards.
    // A short latency timer suits the short command/answer traffic.
    if ((rc = ftdi_set_latency_timer(ctx, 2)) < 0)
        traceLib("ftdi_set_latency_timer", rc, ctx);
    ftdi_read_data_set_chunksize(ctx, 4096);
    // Drops bytes left over in the chip from earlier use, which would otherwise be read as part of
    // the first answer.
    ftdi_tcioflush(ctx);
    // Numbers only count up and are not given out again after close, so an outdated handle finds
    // no context instead of reaching a bridge opened later.
    handle = m_nextHandle++;
    m_open[handle] = ctx;
    return FT_OK;
}

// Returns null for a handle that was never given out or is already closed, which the callers turn
// into FT_INVALID_HANDLE. The caller holds m_mutex.
ftdi_context* TLibFtdiBackend::contextOf(FtHandle h) {
    auto it = m_open.find(h);
    return it == m_open.end() ? nullptr : it->second;
}

int TLibFtdiBackend::close(FtHandle handle) {
    std::lock_guard lock(m_mutex);
    ftdi_context* ctx = contextOf(handle);
    if (!ctx)
        return FT_INVALID_HANDLE;
    ftdi_usb_close(ctx);
    ftdi_free(ctx);
    m_open.erase(handle);
    return FT_OK;
}

int TLibFtdiBackend::setBaudRate(FtHandle handle, int baud) {
    std::lock_guard lock(m_mutex);
    ftdi_context* ctx = contextOf(handle);
    if (!ctx)
        return FT_INVALID_HANDLE;
    const int rc = ftdi_set_baudrate(ctx, baud);
    // libftdi uses -1 for a rate the chip cannot produce; its other negative results are failures
    // of the transfer or the device.
    if (rc == -1)
        return FT_INVALID_BAUD_RATE;
    return rc < 0 ? FT_IO_ERROR : FT_OK;
}

int TLibFtdiBackend::setFlowControlNone(FtHandle handle) {
    std::lock_guard lock(m_mutex);
    ftdi_context* ctx = contextOf(handle);
    if (!ctx)
        return FT_INVALID_HANDLE;
    return ftdi_setflowctrl(ctx, SIO_DISABLE_FLOW_CTRL) < 0 ? FT_IO_ERROR : FT_OK;
}

int TLibFtdiBackend::setDataCharacteristics8N1(FtHandle handle) {
    std::lock_guard lock(m_mutex);
    ftdi_context* ctx = contextOf(handle);
    if (!ctx)
        return FT_INVALID_HANDLE;
    return ftdi_set_line_property(ctx, BITS_8, STOP_BIT_1, NONE) < 0 ? FT_IO_ERROR : FT_OK;
}

int TLibFtdiBackend::readQueued(FtHandle handle, char* buffer, int maxBytes, int& got) {
    std::lock_guard lock(m_mutex);
    // Cleared before the checks, so a caller that ignores the status sees no bytes after a
    // failure.
    got = 0;
    ftdi_context* ctx = contextOf(handle);
    if (!ctx)
        return FT_INVALID_HANDLE;
    // ftdi_read_data hands back what the chip has queued (0 when nothing), after at most about one
    // latency period; it never waits for a full buffer.
    const int rc = ftdi_read_data(ctx, reinterpret_cast<unsigned char*>(buffer), maxBytes);
    if (rc < 0)
        return FT_IO_ERROR;
    got = rc;
    return FT_OK;
}

int TLibFtdiBackend::write(FtHandle handle, const char* data, int size, int& written) {
    std::lock_guard lock(m_mutex);
    written = 0;
    ftdi_context* ctx = contextOf(handle);
    if (!ctx)
        return FT_INVALID_HANDLE;
    const int rc = ftdi_write_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
    if (rc < 0)
        return FT_IO_ERROR;
    written = rc;
    // A short write counts as an error although written keeps the true number: 3 of 5 bytes
    // accepted gives written = 3 and FT_IO_ERROR.
    return rc == size ? FT_OK : FT_IO_ERROR;
}

} // namespace oxv::usb
