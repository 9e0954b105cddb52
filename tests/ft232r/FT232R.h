// Emulated FT232R bridges at the libusb boundary: a library that provides the libusb-1.0 functions
// libftdi1 calls and serves each device of a plant process (oxvina-tool sim-plant, socket named by
// the environment variable OXV_FT232R_PLANT) as one FT232R (0403:6001, its serial number and
// description). Loaded with LD_PRELOAD into an unchanged program (libftdi-ft232r-emu.so), or linked
// into a test (the object library oxv_ft232r_emu), it runs the real libftdi1 on top of it.
// What the chip does on the wire: bulk IN packets of at most 64 bytes, each starting with the two
// modem-status bytes; a full packet as soon as 62 bytes are there, a short one when the latency
// timer runs out (status bytes alone when nothing came); a transfer ends with a short packet. An
// unplugged bridge fails every transfer with LIBUSB_ERROR_NO_DEVICE and leaves the device list; it
// comes back at a new address. The kernel's ftdi_sio driver is bound to a bridge until a program
// detaches it; a bridge still bound cannot be claimed.
// A test library: built with the tests, never installed.
#pragma once

namespace oxv::ft232r {

constexpr int kPacketSize = 64;
constexpr unsigned char kStatus0 = 0x31; // CTS, DSR and the chip's fixed low bit
constexpr unsigned char kStatus1 = 0x60; // transmitter holding register and shift register empty

// What the emulated chips did since the start (or the last reset), over all bridges.
struct TChipCounters {
    long inTransfers = 0;       // bulk IN transfers completed
    long dataPackets = 0;       // IN packets with data after the status bytes
    long statusOnlyPackets = 0; // IN packets of the two status bytes alone
    long mostPacketsInTransfer = 0;
    long mostTransfersAtOnce = 0; // bulk transfers under way at the same time, on different bridges
    long outTransfers = 0;
    long noDevice = 0;          // calls answered LIBUSB_ERROR_NO_DEVICE
    long detached = 0;          // ftdi_sio detached from a bridge
    long claimRefusedBound = 0; // a claim refused because ftdi_sio still held the bridge
};
TChipCounters Counters();
void ResetCounters();

} // namespace oxv::ft232r
