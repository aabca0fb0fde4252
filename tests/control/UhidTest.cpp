// The controllers on the real HID library: enumeration, and (where /dev/uhid can be
// written) a virtual device made through the kernel's uhid with the example HID
// script's ids. Its reports go through the example script's page to actionReceived
// (seen as the script's call of the program's action) and the script's LED page
// reaches the device.
#include "control/MvHardwareController.h"
#include "support/TestPaths.h"

#include "ControllerTestNatives.h"
#include "support/FakeMidiBackend.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Report 1: seven bytes in (8 with the number); report 2: seven bytes out.
const uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF,        // usage page (vendor)
    0x09, 0x01,              // usage 1
    0xA1, 0x01,              // collection (application)
    0x85, 0x01,              //   report id 1
    0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x07,  //   7 bytes
    0x09, 0x02, 0x81, 0x02,  //   input
    0x85, 0x02,              //   report id 2
    0x95, 0x07, 0x09, 0x03, 0x91, 0x02,  // output
    0xC0,
};

// Owns one /dev/uhid descriptor. The constructor creates the virtual device and the destructor
// removes it. ok() is true only when both the open and the create succeeded, so send and outputs
// are meant for a device that passed ok().
class UhidDevice {
public:
    // If the open fails, fd_ stays -1 and created_ stays false, so ok() reports the failure. The
    // test's enumeration loop matches the vendor and product ids set here (0x7A7A, 0x0002).
    UhidDevice() {
        fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        // snprintf cuts the name to the size of the kernel's field and always ends it with a
        // terminator.
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof(ev.u.create2.name), "Qova Uhid Deck");
        ev.u.create2.rd_size = sizeof(kDescriptor);
        std::memcpy(ev.u.create2.rd_data, kDescriptor, sizeof(kDescriptor));
        ev.u.create2.bus = 0x03;  // USB
        ev.u.create2.vendor = 0x7A7A;
        ev.u.create2.product = 0x0002;
        // created_ is set only when the kernel took the whole create event in one write; a short
        // or failed write leaves it false.
        created_ = ::write(fd_, &ev, sizeof(ev)) == ssize_t(sizeof(ev));
    }
    // UHID_DESTROY is sent only for a device that was created; the descriptor is closed either way
    // once it was opened.
    ~UhidDevice() {
        if (fd_ < 0) return;
        if (created_) {
            uhid_event ev{};
            ev.type = UHID_DESTROY;
            (void)::write(fd_, &ev, sizeof(ev));
        }
        ::close(fd_);
    }
    bool ok() const { return fd_ >= 0 && created_; }
    // The first byte of the report is its report number, so input report 1 is 8 bytes long, as in
    // the test's {0x01, ...}. Returns true only when the whole event was written.
    bool send(const std::vector<uint8_t>& report) {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = uint16_t(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        return ::write(fd_, &ev, sizeof(ev)) == ssize_t(sizeof(ev));
    }
    // The output reports the host wrote since the last call (waits up to timeout for one).
    std::vector<std::vector<uint8_t>> outputs(std::chrono::milliseconds timeout) {
        // Each read takes one kernel event and keeps only UHID_OUTPUT. Other event types are read
        // and dropped. The loop ends after the first round that yields an output report.
        std::vector<std::vector<uint8_t>> out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.empty() && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uhid_event ev{};
            if (::read(fd_, &ev, sizeof(ev)) <= 0) continue;
            if (ev.type == UHID_OUTPUT) {
                const uint8_t* data = &ev.u.output.data[0];
                // The kernel's stated size is clamped to the buffer, so the copy never reads past
                // the data array.
                const size_t size = std::min<size_t>(ev.u.output.size, sizeof(ev.u.output.data));
                out.emplace_back(data, data + size);
            }
        }
        return out;
    }

private:
    int fd_ = -1;
    bool created_ = false;
};

}  // namespace

// A machine with no HID devices passes, because the loop then checks nothing; every device that is
// listed must have a path.
TEST(Uhid, EnumerationRunsWithoutError) {
    std::unique_ptr<MvHidBackend> hidapi = makeHidapiBackend();
    ASSERT_EQ(hidapi->init(), 0);
    std::vector<MvHidDeviceInfo> devices;
    EXPECT_TRUE(hidapi->enumerate(devices));
    for (const MvHidDeviceInfo& d : devices) EXPECT_FALSE(d.path.empty());
    hidapi->exit();
}

// Needs a writable /dev/uhid: a "KernelDevice" suite, run by hand (see README).
TEST(UhidKernelDevice, AVirtualDeviceIsMatchedToTheExampleScriptAndServed) {
    // A missing or read-only /dev/uhid fails this test; it is not skipped.
    ASSERT_EQ(::access("/dev/uhid", W_OK), 0) << "/dev/uhid is not writable here: no virtual HID device";
    UhidDevice device;
    ASSERT_TRUE(device.ok()) << "/dev/uhid did not create the device";
    std::unique_ptr<MvHidBackend> hidapi = makeHidapiBackend();
    ASSERT_EQ(hidapi->init(), 0);
    bool listed = false;
    // The new device can appear in the HID library's enumeration after some delay, so the list is
    // polled every 100 ms for up to 30 s.
    for (auto end = std::chrono::steady_clock::now() + 30s; !listed && std::chrono::steady_clock::now() < end;) {
        std::vector<MvHidDeviceInfo> devices;
        hidapi->enumerate(devices);
        for (const MvHidDeviceInfo& d : devices) listed |= d.vendorId == 0x7A7A && d.productId == 0x0002;
        if (!listed) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(listed) << "the virtual device never showed in the enumeration";

    FakeMidiBackend midi;
    // This global controller state must be set before initControllers. registerTestNatives runs on
    // each loaded script, so script calls land in g_notes, which is emptied under its mutex first.
    setHidBackend(hidapi.get());
    setControllerRescanWaitMs(0);
    MvControllerHooks hooks;
    hooks.installScriptFolder = MvString((std::string(QOVA_SOURCE_DIR) + "/controllers").c_str());
    hooks.onScriptLoaded = &registerTestNatives;
    setControllerHooks(hooks);
    {
        std::lock_guard<std::mutex> lock(g_notesMutex);
        g_notes.clear();
    }
    initControllers();
    CMvHardwareController* c = nullptr;
    // If several slots have both a HID device and a script, the last one found is kept.
    for (int s = 0; s < kControllerSlotCount; ++s)
        if (CMvHardwareController* k = getController(s); k && k->hidDevice() >= 0 && k->script() >= 0) c = k;
    ASSERT_NE(c, nullptr) << "no controller for the virtual device";
    EXPECT_STREQ(getControllerScript(c->script())->getUserFriendlyName(), "Qova Example HID Deck");
    // controllerInit's raw report.
    EXPECT_FALSE(device.outputs(5s).empty());

    // Input report 1 carries 200 in its fader byte; the loop below waits for the note "call
    // setCrossfader 100".
    ASSERT_TRUE(device.send({0x01, 0x00, 200, 0, 0, 0, 0, 0}));
    bool heard = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !heard && std::chrono::steady_clock::now() < end;) {
        // Each round ticks the controllers so they read pending HID input and run the script. The
        // mutex is held only while g_notes is scanned.
        tickControllers();
        std::lock_guard<std::mutex> lock(g_notesMutex);
        for (const std::string& n : g_notes) heard |= n == "call setCrossfader 100";
        if (!heard) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(heard) << "the fader never reached the script";

    c->callHidPageAction("playLed", 0, 1.0f);
    tickControllers();
    bool lit = false;
    // A report counts as lit when it has at least two bytes and the top bit of its second byte is
    // set.
    for (const auto& r : device.outputs(5s)) lit |= r.size() >= 2 && (r[1] & 0x80);
    EXPECT_TRUE(lit) << "the LED page never reached the device";

    // Teardown puts back the global state set above: no backend, a rescan wait of 200 ms and empty
    // hooks.
    deleteControllers();
    setHidBackend(nullptr);
    setControllerRescanWaitMs(200);
    setControllerHooks(MvControllerHooks());
}
