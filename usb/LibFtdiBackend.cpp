/*
 * Drives the bridges through libftdi and libusb and turns their results into D2XX status numbers.
 * deviceCount fills the bridge table, the calls by index read it, and open turns one entry into a
 * handle with its own context and mutex. Transfers look the handle up under the table's lock,
 * release that, and then hold only the bridge's mutex, so a slow bridge does not delay the others.
 * Before the first enumeration the table has nothing to offer and calls by index answer
 * FT_DEVICE_NOT_FOUND.
 */
#include "LibFtdiBackend.h"

#include "Trace.h"

#include <ftdi.h>
#include <libusb.h>

#include <chrono>

namespace oxv::usb {

namespace {
// The search filters on this USB vendor and product id; a bridge programmed with another pair is
// not listed.
constexpr int kVendor = 0x0403;
constexpr int kProduct = 0x6001;

// Takes the error text from the context, so it has to run before ftdi_free.
void traceLib(const std::string& what, int rc, ftdi_context* ctx) {
    std::string text = "libftdi " + what + " failed (" + std::to_string(rc) +
                       "): " + (ctx ? ftdi_get_error_string(ctx) : "no context");
    if (rc == LIBUSB_ERROR_NO_DEVICE)
        text += " - the bridge is gone (unplugged?)";
    // Leaving out the first letter matches both "Permission" and "permission".
    if (rc == -8 || text.find("ermission") != std::string::npos)
        text += " - no permission to open the bridge: install the udev rule of the README and re-plug";
    else if (rc == -5)
        text += " - the bridge is claimed by another program";
    Trace("FT.DLL", text, true);
}
} // namespace

TLibFtdiBackend::~TLibFtdiBackend() {
    std::lock_guard lock(m_mutex);
    for (auto& [h, o] : m_open) {
        // Waits for a transfer under way. Taking the bridge's mutex inside the table's lock cannot
        // deadlock, because the other methods release the table before they lock a bridge.
        std::lock_guard bridge(o->mutex);
        ftdi_usb_close(o->ctx);
        ftdi_free(o->ctx);
        o->ctx = nullptr;
    }
    m_open.clear();
}

int TLibFtdiBackend::deviceCount(int& count) {
    // The bus is listed without the table's lock: the other bridges' transfers go on meanwhile.
    std::lock_guard listing(m_listMutex);
    count = 0;
    // The new list is built aside and swapped in at the end, so calls by index see either the old
    // enumeration or the complete new one.
    std::vector<Bridge> found;
    ftdi_context* ctx = ftdi_new();
    if (!ctx) {
        std::lock_guard lock(m_mutex);
        m_bridges.clear();
        return FT_OK; // no USB access at all: no bridges
    }
    ftdi_device_list* list = nullptr;
    const int rc = ftdi_usb_find_all(ctx, &list, kVendor, kProduct);
    // A failed search is traced but ends like an empty bus: the table is emptied, count is 0 and
    // the result FT_OK.
    if (rc < 0)
        traceLib("ftdi_usb_find_all", rc, ctx);
    for (ftdi_device_list* node = rc < 0 ? nullptr : list; node; node = node->next) {
        Bridge b;
        b.bus = libusb_get_bus_number(node->dev);
        b.address = libusb_get_device_address(node->dev);
        // Bus number above the low four bits, port number in them: bus 1, port 3 gives 16 + 3 =
        // 19.
        b.location = (static_cast<long>(b.bus) << 4) | libusb_get_port_number(node->dev);
        char manufacturer[128] = {0}, desc[128] = {0}, serial[128] = {0};
        const int src = ftdi_usb_get_strings2(ctx, node->dev, manufacturer, sizeof manufacturer, desc,
                                              sizeof desc, serial, sizeof serial);
        // A bridge with unreadable strings stays in the list, so the count and the indexes still
        // cover it. Its location can be read, while serial number and description answer
        // FT_OTHER_ERROR.
        b.stringsOk = src >= 0;
        if (b.stringsOk) {
            b.serial = serial;
            b.description = desc;
        } else {
            traceLib("ftdi_usb_get_strings2", src, ctx);
        }
        found.push_back(b);
    }
    // The list's devices belong to the context's libusb session, so they are released before the
    // context. The table keeps only copied numbers and strings.
    if (list)
        ftdi_list_free(&list);
    ftdi_free(ctx);
    std::lock_guard lock(m_mutex);
    m_bridges = std::move(found);
    count = static_cast<int>(m_bridges.size());
    return FT_OK;
}

// The caller must hold m_mutex, and keep it while using the entry. With two bridges, 0 and 1 pass;
// -1 and 2 do not.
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
    handle = kBadHandle;
    Bridge b;
    {
        std::lock_guard lock(m_mutex);
        if (!ensureListed(index0))
            return FT_DEVICE_NOT_FOUND;
        // A copy, so that an enumeration running meanwhile cannot change the entry while the
        // bridge is being opened.
        b = m_bridges[static_cast<std::size_t>(index0)];
    }
    // Opening, the chip's reset and its set-up run without the table's lock.
    ftdi_context* ctx = ftdi_new();
    if (!ctx)
        return FT_INSUFFICIENT_RESOURCES;
    ftdi_set_interface(ctx, INTERFACE_A);
    // The kernel's serial driver may hold the interface, and claiming it would then fail; the mode
    // has to be set before the open call that acts on it.
    ctx->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    // Opens by the bus and address of the last enumeration. A bridge plugged in again usually gets
    // a new address, so it needs a new deviceCount first.
    int rc = ftdi_usb_open_bus_addr(ctx, b.bus, b.address);
    if (rc < 0) {
        traceLib("ftdi_usb_open_bus_addr(" + std::to_string(b.bus) + "/" + std::to_string(b.address) + ", " +
                     b.serial + ")",
                 rc, ctx);
        ftdi_free(ctx);
        return rc == -3 ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    }
    // Opening resets the chip to 9600 baud; the line is set up by the device list afterwards.
    // A short latency timer suits the short command/answer traffic.
    if ((rc = ftdi_set_latency_timer(ctx, 2)) < 0)
        traceLib("ftdi_set_latency_timer", rc, ctx);
    ftdi_read_data_set_chunksize(ctx, 4096);
    // Drops bytes left in the chip from earlier use, which could otherwise be taken for the first
    // answer. As with the latency timer, a failure is only traced and the open goes on.
    if ((rc = ftdi_tcioflush(ctx)) < 0)
        traceLib("ftdi_tcioflush", rc, ctx);
    auto o = std::make_shared<Open>();
    o->ctx = ctx;
    o->name = b.serial + " (" + std::to_string(b.bus) + "/" + std::to_string(b.address) + ")";
    std::lock_guard lock(m_mutex);
    // Numbers count up and are not given out again, so an old handle ends in FT_INVALID_HANDLE and
    // cannot reach a bridge opened later.
    handle = m_nextHandle++;
    m_open[handle] = std::move(o);
    return FT_OK;
}

// The shared pointer keeps the entry alive for a caller even when close removes it from the table
// right afterwards.
std::shared_ptr<TLibFtdiBackend::Open> TLibFtdiBackend::openOf(FtHandle h) {
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(h);
    return it == m_open.end() ? nullptr : it->second;
}

// Called with the bridge's mutex held. A poll that fails a hundred times with the same code leaves
// one line; a different code, or the same one after a success has reset lastError to 0, is traced
// again.
void TLibFtdiBackend::traceFailure(Open& o, const std::string& what, int rc) {
    if (o.lastError == rc)
        return;
    o.lastError = rc;
    traceLib(what + " on " + o.name, rc, o.ctx);
}

int TLibFtdiBackend::close(FtHandle handle) {
    std::shared_ptr<Open> o;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find(handle);
        if (it == m_open.end())
            return FT_INVALID_HANDLE;
        // Once the entry is out of the table, new calls and a second close get FT_INVALID_HANDLE.
        o = std::move(it->second);
        m_open.erase(it);
    }
    std::lock_guard bridge(o->mutex); // a transfer under way ends first
    ftdi_usb_close(o->ctx);
    ftdi_free(o->ctx);
    // A thread that fetched the entry before it was removed may still be waiting for the mutex;
    // with a null context libftdi returns an error to it instead of using freed memory.
    o->ctx = nullptr;
    return FT_OK;
}

int TLibFtdiBackend::setBaudRate(FtHandle handle, int baud) {
    auto o = openOf(handle);
    if (!o)
        return FT_INVALID_HANDLE;
    std::lock_guard bridge(o->mutex);
    const int rc = ftdi_set_baudrate(o->ctx, baud);
    if (rc < 0)
        traceFailure(*o, "ftdi_set_baudrate(" + std::to_string(baud) + ")", rc);
    else
        o->lastError = 0;
    // libftdi answers -1 for a rate it cannot produce; other negative codes are transfer failures.
    if (rc == -1)
        return FT_INVALID_BAUD_RATE;
    return rc < 0 ? FT_IO_ERROR : FT_OK;
}

int TLibFtdiBackend::setFlowControlNone(FtHandle handle) {
    auto o = openOf(handle);
    if (!o)
        return FT_INVALID_HANDLE;
    std::lock_guard bridge(o->mutex);
    const int rc = ftdi_setflowctrl(o->ctx, SIO_DISABLE_FLOW_CTRL);
    if (rc < 0) {
        traceFailure(*o, "ftdi_setflowctrl", rc);
        return FT_IO_ERROR;
    }
    o->lastError = 0;
    return FT_OK;
}

int TLibFtdiBackend::setDataCharacteristics8N1(FtHandle handle) {
    auto o = openOf(handle);
    if (!o)
        return FT_INVALID_HANDLE;
    std::lock_guard bridge(o->mutex);
    const int rc = ftdi_set_line_property(o->ctx, BITS_8, STOP_BIT_1, NONE);
    if (rc < 0) {
        traceFailure(*o, "ftdi_set_line_property", rc);
        return FT_IO_ERROR;
    }
    o->lastError = 0;
    return FT_OK;
}

int TLibFtdiBackend::readQueued(FtHandle handle, char* buffer, int maxBytes, int& got) {
    got = 0;
    auto o = openOf(handle);
    if (!o)
        return FT_INVALID_HANDLE;
    std::lock_guard bridge(o->mutex);
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    // ftdi_read_data hands back what the chip has queued (0 when nothing), after at most about one
    // latency period; it ends at the first packet with no data.
    int rc = ftdi_read_data(o->ctx, out, maxBytes);
    if (rc < 0) {
        traceFailure(*o, "ftdi_read_data", rc);
        return FT_IO_ERROR;
    }
    got = rc;
    // An answer begun but not ended: its rest comes after a pause of the device.
    using Ms = std::chrono::milliseconds;
    const auto start = std::chrono::steady_clock::now();
    auto lastByte = start;
    // Reads on until the last byte is '#': "12" continues, and a following "#" ends the loop with
    // got = 3. An empty first read skips the loop, so a silent device costs no extra wait. The
    // bridge's mutex stays held throughout, so writes to this bridge wait.
    while (got > 0 && got < maxBytes && buffer[got - 1] != '#') {
        rc = ftdi_read_data(o->ctx, out + got, maxBytes - got);
        if (rc < 0) {
            traceFailure(*o, "ftdi_read_data", rc);
            // The part already received is given up, so a failure never comes with data.
            got = 0;
            return FT_IO_ERROR;
        }
        const auto now = std::chrono::steady_clock::now();
        if (rc > 0) {
            got += rc;
            // Each new piece restarts the quiet time, but not the overall bound counted from
            // start. Both are checked only after an empty read; when one is reached, the
            // unfinished answer is returned with FT_OK.
            lastByte = now;
        } else if (now - lastByte >= Ms(kAnswerQuietMs) || now - start >= Ms(kAnswerBoundMs)) {
            break;
        }
    }
    o->lastError = 0;
    return FT_OK;
}

int TLibFtdiBackend::write(FtHandle handle, const char* data, int size, int& written) {
    written = 0;
    auto o = openOf(handle);
    if (!o)
        return FT_INVALID_HANDLE;
    std::lock_guard bridge(o->mutex);
    const int rc = ftdi_write_data(o->ctx, reinterpret_cast<const unsigned char*>(data), size);
    if (rc < 0) {
        traceFailure(*o, "ftdi_write_data", rc);
        return FT_IO_ERROR;
    }
    o->lastError = 0;
    written = rc;
    // A short write counts as a failure, with written telling how many bytes went out; it leaves
    // no trace line here.
    return rc == size ? FT_OK : FT_IO_ERROR;
}

} // namespace oxv::usb
