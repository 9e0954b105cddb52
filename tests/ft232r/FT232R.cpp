// The emulated FT232R bridges (FT232R.h): the libusb-1.0 functions libftdi1 calls, over the plant
// process's socket (sim/PlantWire.h). Each opened bridge has a connection of its own, guarded by the
// handle's mutex; the table of bridges freed from ftdi_sio has a mutex of its own. No call holds a
// lock another bridge needs.
#include "FT232R.h"

#include "PlantWire.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// C linkage keeps the plain libusb names, so the calls libftdi1 makes resolve to these functions;
// default visibility exports them even from a build that hides its symbols.
#define OXV_EXPORT extern "C" __attribute__((visibility("default")))

namespace wire = oxv::sim::wire;
using Clock = std::chrono::steady_clock;

// Carries no state: no function here reads a context, but libusb_init has to hand out a pointer
// that libusb_exit can delete.
struct libusb_context {
    int unused = 0;
};

// Counted by reference: the initial 1 belongs to the device list that created it, and each open
// handle adds one. The other fields are filled in while the list is built and only read
// afterwards, so they need no lock.
struct libusb_device {
    std::atomic<int> refs{1};
    int bus = 0, port = 0, address = 0;
    std::string serial, description;
};

// One opened bridge. It owns its plant connection and holds one reference on dev from libusb_open
// to libusb_close.
struct libusb_device_handle {
    libusb_device* dev = nullptr;
    std::mutex mutex; // guards everything below (the calls of one bridge)
    wire::TLineSocket socket;
    bool claimed = false;
    bool autoDetach = false;
    // 16 ms is the chip's default; control request 9 changes it.
    int latencyMs = 16;
    std::string rx; // what the chip received from the device and has not sent to the host yet
    // The latency timer runs from here. It starts at opening and restarts with each packet
    // emitted, not with each transfer.
    Clock::time_point lastPacket = Clock::now();
};

namespace {

// Atomic because bridges run under different mutexes and update these at the same time. atOnce
// goes up and down with the running transfers; mostPackets and mostAtOnce are maxima; the others
// are running totals.
struct Counters {
    std::atomic<long> inTransfers{0}, dataPackets{0}, statusOnlyPackets{0}, mostPackets{0}, outTransfers{0},
        noDevice{0}, detached{0}, claimRefusedBound{0}, atOnce{0}, mostAtOnce{0};
};
Counters g_counters;

// Bridges (bus, address) that ftdi_sio was detached from; a new address (plugged in again) is bound
// anew. Guarded by g_driverMutex.
std::mutex g_driverMutex;
// Keyed by bus and address rather than by pointer, because every device listing creates new
// libusb_device objects for the same bridges.
std::set<std::pair<int, int>> g_detached;

// A bridge missing from the set counts as bound, so one that was never seen before starts out held
// by the driver.
bool driverBound(const libusb_device* d) {
    std::lock_guard lock(g_driverMutex);
    return g_detached.count({d->bus, d->address}) == 0;
}

void detachDriver(const libusb_device* d) {
    std::lock_guard lock(g_driverMutex);
    // Two handles of one bridge can both find the driver bound and get here; insert reports
    // success to one of them, so the detach is counted once.
    if (g_detached.insert({d->bus, d->address}).second)
        ++g_counters.detached;
}

// An unset variable gives an empty path, which the device list treats as a bus without bridges.
std::string plantSocket() {
    const char* p = std::getenv("OXV_FT232R_PLANT");
    return p ? p : "";
}

// Every path that reports a vanished bridge returns through here, so the noDevice counter matches
// the errors handed out.
int noDevice() {
    ++g_counters.noDevice;
    return LIBUSB_ERROR_NO_DEVICE;
}

// Accepts "ok" alone or "ok " followed by a payload. rfind with position 0 compares the beginning
// only, and the blank keeps a longer word that starts with "ok" from passing.
bool ok(const std::string& answer) {
    return answer == "ok" || answer.rfind("ok ", 0) == 0;
}

// The chip's baud rate from the divisor libftdi sends: value bits 0-13 the integer part, value
// bits 14-15 and index bit 0 the eighths; 0 and 1 mean 3 and 2 MBaud. A rate within 3 % of a
// standard one counts as that rate (what a UART on the other end tolerates).
int baudOf(std::uint16_t value, std::uint16_t index) {
    // Indexed by the three-bit fraction code, and not in numeric order: code 1 means 4/8, code 2
    // means 2/8, code 3 means 1/8.
    static const int kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    const int code = ((value >> 14) & 3) | ((index & 1) << 2);
    // Divisor in eighths, so that the arithmetic stays in integers. For 9600 baud, value 0x4138
    // and index 0 give 312 * 8 + 4 = 2500, and 24000000 / 2500 = 9600.
    const int divisor8 = ((value & 0x3FFF) << 3) | kEighths[code];
    int baud = 0;
    // The two special divisors come first: 0 would divide by zero, and 8 would come out as 3 MBaud
    // instead of 2.
    if (divisor8 == 0)
        baud = 3000000;
    else if (divisor8 == 8)
        baud = 2000000;
    else
        baud = (24000000 + divisor8 / 2) / divisor8;
    static const int kStandard[] = {300,   600,    1200,   2400,   4800,   9600,    14400,   19200,  38400,
                                    57600, 115200, 230400, 460800, 921600, 1000000, 2000000, 3000000};
    // The 3 % windows of neighbouring rates do not overlap, so the order of the table does not
    // matter. Value 26 gives divisor 208 and 115385 baud, which is 185 off and counts as 115200.
    for (int s : kStandard)
        if (std::abs(baud - s) * 100 <= s * 3)
            return s;
    // A rate with no standard one nearby is passed on as calculated: divisor 96 gives 250000, too
    // far from 230400 to be taken for it.
    return baud;
}

// What the device has sent by now, into the chip's buffer; false when the bridge is gone.
bool pull(libusb_device_handle* h) {
    const std::string answer = h->socket.call("read 4096");
    if (!ok(answer))
        return false;
    std::string bytes;
    // An answer of "ok" alone means no new bytes. Otherwise the hex text starts after "ok ", at
    // position 3; text that cannot be decoded is treated like a lost bridge, and rx stays as it
    // was.
    if (answer.size() > 3 && !wire::FromHex(answer.substr(3), bytes))
        return false;
    h->rx += bytes;
    return true;
}

void notePacket(bool data) {
    ++(data ? g_counters.dataPackets : g_counters.statusOnlyPackets);
}

// Fills the host's buffer with packets of two status bytes plus up to 62 data bytes, and ends on a
// full buffer, a short packet or the timeout. With 100 bytes waiting and length 128, a full packet
// takes 62 at once; the other 38 follow in a 40-byte packet when the latency has run out, so
// transferred is 104. The caller must hold the handle's mutex.
int bulkIn(libusb_device_handle* h, unsigned char* data, int length, int* transferred, unsigned int timeout) {
    // A timeout of 0 means no limit, as in libusb; the maximum time point is a deadline that is
    // never reached.
    const auto deadline =
        timeout ? Clock::now() + std::chrono::milliseconds(timeout) : Clock::time_point::max();
    int out = 0;
    long packets = 0;
    // Moves n bytes from rx into one packet. The caller makes sure that rx holds n bytes and that
    // n + 2 still fit into the host's buffer.
    auto emit = [&](std::size_t n) {
        data[out] = oxv::ft232r::kStatus0;
        data[out + 1] = oxv::ft232r::kStatus1;
        std::memcpy(data + out + 2, h->rx.data(), n);
        h->rx.erase(0, n);
        out += static_cast<int>(n) + 2;
        ++packets;
        notePacket(n > 0);
        h->lastPacket = Clock::now();
    };
    // Ends a transfer and counts it, with or without a timeout; packets already emitted are
    // reported in transferred either way.
    auto finish = [&](int rc) {
        if (transferred)
            *transferred = out;
        ++g_counters.inTransfers;
        long most = g_counters.mostPackets.load();
        // A failed exchange reloads most, so the loop stops as soon as this transfer has set the
        // maximum or another bridge has recorded one at least as large.
        while (packets > most && !g_counters.mostPackets.compare_exchange_weak(most, packets)) {
        }
        return rc;
    };
    for (;;) {
        // Packets copied before the bridge vanished are still reported, but the transfer does not
        // count in inTransfers.
        if (!pull(h)) {
            if (transferred)
                *transferred = out;
            return noDevice();
        }
        // Full packets go as soon as 62 bytes are there.
        while (h->rx.size() >= oxv::ft232r::kPacketSize - 2 && length - out >= oxv::ft232r::kPacketSize)
            emit(oxv::ft232r::kPacketSize - 2);
        // Past this check a whole packet fits, so the loop above can only have stopped because
        // fewer than 62 bytes are left. The short packet below therefore always has room.
        if (length - out < oxv::ft232r::kPacketSize)
            return finish(0); // the host's buffer is full
        const auto now = Clock::now();
        const auto latency = std::chrono::milliseconds(h->latencyMs);
        // Measured from the last packet, not from the start of this call: a host that returns
        // after a longer pause gets an answer immediately, even if it is only the status. It is
        // tested before the deadline, so a packet that is due wins over a timeout.
        if (now - h->lastPacket >= latency) {
            emit(h->rx.size()); // a short packet ends the transfer: what is there, or the status alone
            return finish(0);
        }
        if (now >= deadline)
            return finish(LIBUSB_ERROR_TIMEOUT);
        // Sleeps 500 microseconds at most, because bytes reaching the plant do not wake this
        // thread; the next round has to fetch them. The handle's mutex stays locked meanwhile, so
        // other locking calls on this bridge wait.
        const auto next = std::min({h->lastPacket + latency, deadline, now + std::chrono::microseconds(500)});
        std::this_thread::sleep_until(next);
    }
}

int bulkOut(libusb_device_handle* h, unsigned char* data, int length, int* transferred) {
    // Set to zero first, so that a failed write reports nothing sent. The whole buffer goes out as
    // one command and is reported in full or not at all.
    if (transferred)
        *transferred = 0;
    const std::string answer =
        h->socket.call("write " + wire::ToHex(std::string_view(reinterpret_cast<const char*>(data),
                                                               static_cast<std::size_t>(length))));
    if (!ok(answer))
        return noDevice();
    ++g_counters.outTransfers;
    if (transferred)
        *transferred = length;
    return 0;
}

} // namespace

namespace oxv::ft232r {

// Each value is loaded on its own, so while transfers are running the copy may mix slightly
// different moments.
TChipCounters Counters() {
    TChipCounters c;
    c.inTransfers = g_counters.inTransfers;
    c.dataPackets = g_counters.dataPackets;
    c.statusOnlyPackets = g_counters.statusOnlyPackets;
    c.mostPacketsInTransfer = g_counters.mostPackets;
    c.mostTransfersAtOnce = g_counters.mostAtOnce;
    c.outTransfers = g_counters.outTransfers;
    c.noDevice = g_counters.noDevice;
    c.detached = g_counters.detached;
    c.claimRefusedBound = g_counters.claimRefusedBound;
    return c;
}

void ResetCounters() {
    // atOnce is not reset: it counts transfers still running, and their destructors would take it
    // below zero.
    for (auto* a : {&g_counters.inTransfers, &g_counters.dataPackets, &g_counters.statusOnlyPackets,
                    &g_counters.mostPackets, &g_counters.outTransfers, &g_counters.noDevice,
                    &g_counters.detached, &g_counters.claimRefusedBound, &g_counters.mostAtOnce})
        a->store(0);
}

} // namespace oxv::ft232r

// ---------------------------------------------------------------------------------------------
// Contexts and the device list

OXV_EXPORT int libusb_init(libusb_context** ctx) {
    // A null ctx asks for libusb's default context, which needs no object here.
    if (ctx)
        *ctx = new libusb_context;
    return 0;
}

OXV_EXPORT void libusb_exit(libusb_context* ctx) {
    delete ctx;
}

OXV_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::vector<libusb_device*> found;
    wire::TLineSocket socket;
    // No plant is a bus without bridges.
    if (const std::string path = plantSocket(); !path.empty() && socket.connect(path)) {
        // The answer is "ok" followed by one word per bridge, bus:port:address:serial:description,
        // with the last two in hex.
        const std::string answer = socket.call("list");
        const auto words = wire::Words(answer);
        // Starts at 1 to skip the "ok". A refused command ends the loop before its first round and
        // leaves the list empty.
        for (std::size_t i = 1; ok(answer) && i < words.size(); ++i) {
            std::vector<std::string> f;
            std::size_t from = 0;
            // The comparison includes the end of the word so that an empty last field is kept:
            // "1:2:5:41:" gives five fields, the description being empty. With a plain less-than
            // it would give four, and the bridge would be dropped.
            while (from <= words[i].size()) {
                const std::size_t to = std::min(words[i].find(':', from), words[i].size());
                f.push_back(words[i].substr(from, to - from));
                from = to + 1;
            }
            if (f.size() != 5)
                continue;
            auto* d = new libusb_device;
            d->bus = std::atoi(f[0].c_str());
            d->port = std::atoi(f[1].c_str());
            d->address = std::atoi(f[2].c_str());
            wire::FromHex(f[3], d->serial);
            wire::FromHex(f[4], d->description);
            found.push_back(d);
        }
    }
    // The extra zeroed element is the null terminator libusb_free_device_list stops at. It comes
    // from calloc because that function releases the array with free.
    auto** out = static_cast<libusb_device**>(std::calloc(found.size() + 1, sizeof(libusb_device*)));
    if (!out) {
        for (auto* d : found)
            delete d;
        return LIBUSB_ERROR_NO_MEM;
    }
    std::copy(found.begin(), found.end(), out);
    *list = out;
    return static_cast<ssize_t>(found.size());
}

OXV_EXPORT libusb_device* libusb_ref_device(libusb_device* dev) {
    ++dev->refs;
    return dev;
}

OXV_EXPORT void libusb_unref_device(libusb_device* dev) {
    // The decrement and the test are one atomic step, so only the caller that drops the last
    // reference deletes the device.
    if (dev && --dev->refs == 0)
        delete dev;
}

OXV_EXPORT void libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (!list)
        return;
    // With unrefDevices 0 only the array is freed, and the caller keeps the references the list
    // held.
    for (libusb_device** d = list; unrefDevices && *d; ++d)
        libusb_unref_device(*d);
    std::free(list);
}

OXV_EXPORT uint8_t libusb_get_bus_number(libusb_device* dev) {
    return static_cast<uint8_t>(dev->bus);
}
OXV_EXPORT uint8_t libusb_get_port_number(libusb_device* dev) {
    return static_cast<uint8_t>(dev->port);
}
OXV_EXPORT uint8_t libusb_get_device_address(libusb_device* dev) {
    return static_cast<uint8_t>(dev->address);
}

OXV_EXPORT int libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int len) {
    if (len < 1)
        return LIBUSB_ERROR_OVERFLOW;
    // A path of one port: each bridge appears plugged directly into the root hub.
    ports[0] = static_cast<uint8_t>(dev->port);
    return 1;
}

OXV_EXPORT int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* desc) {
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 8;
    // FTDI's vendor ID and the product ID of the FT232 family, by which libftdi finds its devices.
    desc->idVendor = 0x0403;
    desc->idProduct = 0x6001;
    desc->bcdDevice = 0x0600; // FT232R
    // These string indices have to match the cases in libusb_get_string_descriptor_ascii.
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

// One configuration, one interface, bulk IN 0x81 and bulk OUT 0x02 of 64 bytes.
OXV_EXPORT int libusb_get_config_descriptor(libusb_device*, uint8_t index,
                                            libusb_config_descriptor** config) {
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // The descriptor tree is four separate zeroed blocks, which libusb_free_config_descriptor
    // releases one by one; a block added here must be freed there too.
    auto* endpoints =
        static_cast<libusb_endpoint_descriptor*>(std::calloc(2, sizeof(libusb_endpoint_descriptor)));
    auto* alt =
        static_cast<libusb_interface_descriptor*>(std::calloc(1, sizeof(libusb_interface_descriptor)));
    auto* iface = static_cast<libusb_interface*>(std::calloc(1, sizeof(libusb_interface)));
    auto* c = static_cast<libusb_config_descriptor*>(std::calloc(1, sizeof(libusb_config_descriptor)));
    // free accepts null, so one branch covers whichever of the four allocations failed.
    if (!endpoints || !alt || !iface || !c) {
        std::free(endpoints);
        std::free(alt);
        std::free(iface);
        std::free(c);
        return LIBUSB_ERROR_NO_MEM;
    }
    for (int i = 0; i < 2; ++i) {
        endpoints[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        endpoints[i].bEndpointAddress = i == 0 ? 0x81 : 0x02;
        endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        endpoints[i].wMaxPacketSize = oxv::ft232r::kPacketSize;
    }
    alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt->bDescriptorType = LIBUSB_DT_INTERFACE;
    alt->bNumEndpoints = 2;
    // 0xFF marks the interface as vendor-specific, so no standard USB class applies to it.
    alt->bInterfaceClass = 0xFF;
    alt->bInterfaceSubClass = 0xFF;
    alt->bInterfaceProtocol = 0xFF;
    alt->iInterface = 2;
    alt->endpoint = endpoints;
    iface->altsetting = alt;
    iface->num_altsetting = 1;
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    // The length of the whole set as sent over USB: 9 + 9 + 2 * 7 = 32 bytes.
    c->wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + 2 * LIBUSB_DT_ENDPOINT_SIZE;
    c->bNumInterfaces = 1;
    c->bConfigurationValue = 1;
    c->bmAttributes = 0xA0;
    c->MaxPower = 45; // 90 mA
    c->interface = iface;
    *config = c;
    return 0;
}

OXV_EXPORT int libusb_get_active_config_descriptor(libusb_device* dev, libusb_config_descriptor** config) {
    return libusb_get_config_descriptor(dev, 0, config);
}

OXV_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* c) {
    if (!c)
        return;
    if (c->interface) {
        // Freed from the inside out, since each inner block is reached through the outer one. The
        // casts are needed because libusb declares these pointers const.
        std::free(const_cast<libusb_endpoint_descriptor*>(c->interface->altsetting->endpoint));
        std::free(const_cast<libusb_interface_descriptor*>(c->interface->altsetting));
        std::free(const_cast<libusb_interface*>(c->interface));
    }
    std::free(c);
}

// ---------------------------------------------------------------------------------------------
// Handles

OXV_EXPORT int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    auto* h = new libusb_device_handle;
    // The reference on dev is taken only after the plant has accepted the open, so the failure
    // path just deletes the handle.
    if (!h->socket.connect(plantSocket()) ||
        !ok(h->socket.call("open " + std::to_string(dev->bus) + " " + std::to_string(dev->address)))) {
        delete h;
        return noDevice();
    }
    h->dev = libusb_ref_device(dev);
    *handle = h;
    return 0;
}

OXV_EXPORT void libusb_close(libusb_device_handle* h) {
    if (!h)
        return;
    {
        // Waits for a call still running on this handle. The inner block must end before the
        // delete below, or the guard would unlock a mutex that no longer exists.
        std::lock_guard lock(h->mutex);
        h->socket.close(); // the plant gives a claimed device back
    }
    libusb_unref_device(h->dev);
    delete h;
}

OXV_EXPORT libusb_device* libusb_get_device(libusb_device_handle* h) {
    // Borrowed pointer: no reference is added, so it is only sure to be valid while the handle is
    // open, unless the caller takes one.
    return h->dev;
}

OXV_EXPORT int libusb_get_configuration(libusb_device_handle*, int* config) {
    *config = 1;
    return 0;
}

OXV_EXPORT int libusb_set_configuration(libusb_device_handle*, int config) {
    // -1 is libusb's value for the unconfigured state; it is accepted like 1 and changes nothing.
    return config == 1 || config == -1 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

OXV_EXPORT int libusb_kernel_driver_active(libusb_device_handle* h, int iface) {
    if (iface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return driverBound(h->dev) ? 1 : 0;
}

OXV_EXPORT int libusb_detach_kernel_driver(libusb_device_handle* h, int iface) {
    // Detaching a second time gives NOT_FOUND, as libusb does when no driver is attached.
    if (iface != 0 || !driverBound(h->dev))
        return LIBUSB_ERROR_NOT_FOUND;
    detachDriver(h->dev);
    return 0;
}

OXV_EXPORT int libusb_attach_kernel_driver(libusb_device_handle* h, int iface) {
    if (iface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    std::lock_guard lock(g_driverMutex);
    g_detached.erase({h->dev->bus, h->dev->address});
    return 0;
}

OXV_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int enable) {
    std::lock_guard lock(h->mutex);
    // Only remembered here; libusb_claim_interface acts on it.
    h->autoDetach = enable != 0;
    return 0;
}

OXV_EXPORT int libusb_claim_interface(libusb_device_handle* h, int iface) {
    if (iface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // Lock order: the handle's mutex first, then g_driverMutex inside driverBound and
    // detachDriver. Nothing here takes them the other way round, and new code must not either.
    std::lock_guard lock(h->mutex);
    // Claiming again through the same handle succeeds without asking the plant, and keeps the
    // bytes in rx.
    if (h->claimed)
        return 0;
    if (driverBound(h->dev)) {
        if (!h->autoDetach) {
            ++g_counters.claimRefusedBound;
            return LIBUSB_ERROR_BUSY;
        }
        detachDriver(h->dev);
    }
    const std::string answer = h->socket.call("claim");
    // Told apart from other refusals, which are reported as a missing device.
    if (answer == "err busy")
        return LIBUSB_ERROR_BUSY;
    if (!ok(answer))
        return noDevice();
    h->claimed = true;
    // Bytes left from an earlier claim must not reach the new one.
    h->rx.clear();
    return 0;
}

OXV_EXPORT int libusb_release_interface(libusb_device_handle* h, int iface) {
    if (iface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    std::lock_guard lock(h->mutex);
    if (!h->claimed)
        return LIBUSB_ERROR_NOT_FOUND;
    // Cleared before the plant is asked, so the handle counts as released even if the bridge is
    // gone.
    h->claimed = false;
    return ok(h->socket.call("release")) ? 0 : noDevice();
}

OXV_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data,
                                                  int length) {
    if (length < 1)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::string text;
    switch (index) {
    case 1:
        text = "FTDI";
        break;
    case 2:
        text = h->dev->description;
        break;
    case 3:
        text = h->dev->serial;
        break;
    default:
        return LIBUSB_ERROR_PIPE; // no such string: the device stalls the request
    }
    // Cut to leave room for the terminating zero, which the return value does not count: an
    // 8-character serial in a buffer of 5 gives 4 characters and returns 4.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(data, text.data(), n);
    data[n] = 0;
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// Transfers

OXV_EXPORT int libusb_control_transfer(libusb_device_handle* h, uint8_t requestType, uint8_t request,
                                       uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                       unsigned int) {
    std::lock_guard lock(h->mutex);
    if (!h->claimed)
        return LIBUSB_ERROR_IO;
    constexpr uint8_t kOut = 0x40; // vendor request to the device
    constexpr uint8_t kIn = 0xC0;  // vendor request from the device
    if (requestType == kOut) {
        switch (request) {
        case 0: // reset (0), flush of the chip's transmit buffer (1) or of its receive buffer (2)
            if (value == 0 || value == 2) {
                if (!ok(h->socket.call("flush")))
                    return noDevice();
                // Cleared only after the plant has confirmed its own flush; if that fails, the
                // buffered bytes stay.
                h->rx.clear();
            }
            return 0;
        case 3: // baud rate
            return ok(h->socket.call("baud " + std::to_string(baudOf(value, index)))) ? 0 : noDevice();
        case 9: // latency timer, 1 to 255 ms
            if ((value & 0xFF) < 1)
                return LIBUSB_ERROR_PIPE;
            // Applies from the next bulk read on, since the mutex keeps this request from running
            // during one.
            h->latencyMs = value & 0xFF;
            return 0;
        case 1:    // modem control lines
        case 2:    // flow control
        case 4:    // data bits, parity, stop bits
        case 6:    // event character
        case 7:    // error character
        case 0x0B: // bit mode
            // These settings are accepted without being stored. The empty read only finds out
            // whether the bridge is still there, so that a lost one is reported here too.
            return ok(h->socket.call("read 0")) ? 0 : noDevice();
        default:
            return LIBUSB_ERROR_PIPE;
        }
    }
    if (requestType == kIn) {
        switch (request) {
        case 5: // modem status: the two bytes every IN packet begins with
            if (length < 2)
                return LIBUSB_ERROR_OVERFLOW;
            if (!ok(h->socket.call("read 0")))
                return noDevice();
            data[0] = oxv::ft232r::kStatus0;
            data[1] = oxv::ft232r::kStatus1;
            return 2;
        case 0x0A: // latency timer
            if (length < 1)
                return LIBUSB_ERROR_OVERFLOW;
            data[0] = static_cast<unsigned char>(h->latencyMs);
            return 1;
        case 0x0C: // pins
            if (length < 1)
                return LIBUSB_ERROR_OVERFLOW;
            data[0] = 0xFF;
            return 1;
        case 0x90: // EEPROM word: blank
            if (length < 2)
                return LIBUSB_ERROR_OVERFLOW;
            data[0] = data[1] = 0xFF;
            return 2;
        default:
            return LIBUSB_ERROR_PIPE;
        }
    }
    return LIBUSB_ERROR_PIPE;
}

OXV_EXPORT int libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                    int length, int* transferred, unsigned int timeout) {
    std::lock_guard lock(h->mutex);
    if (!h->claimed)
        return LIBUSB_ERROR_IO;
    // Counts a transfer for as long as it runs, on every return path. It is declared after the
    // lock, so calls waiting for the same handle are not counted: a maximum above 1 means that
    // different handles were transferring at the same time.
    struct UnderWay {
        UnderWay() {
            const long n = ++g_counters.atOnce;
            long most = g_counters.mostAtOnce.load();
            while (n > most && !g_counters.mostAtOnce.compare_exchange_weak(most, n)) {
            }
        }
        ~UnderWay() { --g_counters.atOnce; }
    } underWay;
    if (endpoint == 0x81)
        return bulkIn(h, data, length, transferred, timeout);
    if (endpoint == 0x02)
        return bulkOut(h, data, length, transferred);
    return LIBUSB_ERROR_NOT_FOUND;
}

// The asynchronous transfers are not emulated: libftdi's *_submit functions fail cleanly.
OXV_EXPORT libusb_transfer* libusb_alloc_transfer(int isoPackets) {
    // The packet descriptors follow the structure in the same block. A negative count is raised to
    // 0, because converted to size_t it would become a huge size.
    const std::size_t size = sizeof(libusb_transfer) + static_cast<std::size_t>(std::max(isoPackets, 0)) *
                                                           sizeof(libusb_iso_packet_descriptor);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}
OXV_EXPORT void libusb_free_transfer(libusb_transfer* t) {
    std::free(t);
}
OXV_EXPORT int libusb_submit_transfer(libusb_transfer*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
OXV_EXPORT int libusb_cancel_transfer(libusb_transfer*) {
    // No transfer can have been submitted, so there is never one to cancel.
    return LIBUSB_ERROR_NOT_FOUND;
}
OXV_EXPORT int libusb_handle_events_timeout(libusb_context*, timeval*) {
    // Returns immediately instead of waiting out the timeval, as no event can be pending.
    return 0;
}
OXV_EXPORT int libusb_handle_events_timeout_completed(libusb_context*, timeval*, int*) {
    return 0;
}
