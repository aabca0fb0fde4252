/*
 * Opens a separate X connection, loads libXdamage with dlopen and creates a damage object on the
 * titled window. Each step that fails stores a reason and returns with ok_ false. takeDrawn drains
 * the events on that connection, reports whether a damage notify arrived, and subtracts the damage
 * so the next drawing is reported again. The destructor closes the connection, which frees the
 * damage object, and then unloads the library.
 */
#include "support/TestWindowDamage.h"

#include "support/TestXServer.h"

#include <X11/Xlib.h>

#include <dlfcn.h>

namespace {
// From the DAMAGE protocol: the report level "non-empty" and the notify event's offset.
constexpr int kReportNonEmpty = 3;
constexpr int kDamageNotify = 0;
}  // namespace

TestWindowDamage::TestWindowDamage(const std::string& displayName, const std::string& title) {
    // Installed first so that a window closing between its lookup and XDamageCreate gives no fatal
    // BadWindow.
    tolerateVanishedTestWindows();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) {
        reason_ = "cannot open display " + displayName;
        return;
    }
    // Stored before the later checks so the destructor closes the connection even when one of them
    // fails.
    display_ = display;
    library_ = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        reason_ = "libXdamage.so.1 cannot be loaded";
        return;
    }
    using Query = Bool (*)(Display*, int*, int*);
    using Create = unsigned long (*)(Display*, Drawable, int);
    auto query = reinterpret_cast<Query>(dlsym(library_, "XDamageQueryExtension"));
    auto create = reinterpret_cast<Create>(dlsym(library_, "XDamageCreate"));
    subtract_ = reinterpret_cast<void (*)(void*, unsigned long, unsigned long, unsigned long)>(
        dlsym(library_, "XDamageSubtract"));
    int errorBase = 0;
    // eventBase_ receives the extension's first event code; notify events arrive as eventBase_ +
    // kDamageNotify.
    if (!query || !create || !subtract_ || !query(display, &eventBase_, &errorBase)) {
        reason_ = "the X server has no DAMAGE extension";
        return;
    }
    const unsigned long window = findTestWindow(display, title);
    if (!window) {
        reason_ = "no window '" + title + "'";
        return;
    }
    damage_ = create(display, window, kReportNonEmpty);
    // Makes the server process the create request so that its errors arrive before ok_ is set.
    XSync(display, False);
    ok_ = damage_ != 0;
    if (!ok_) reason_ = "the damage object could not be made";
}

TestWindowDamage::~TestWindowDamage() {
    // Closing the connection frees the damage object (which the window's end may have
    // freed already).
    if (auto* display = static_cast<Display*>(display_)) XCloseDisplay(display);
    if (library_) dlclose(library_);
}

bool TestWindowDamage::takeDrawn() {
    auto* display = static_cast<Display*>(display_);
    // Checked first because display_ is null when the constructor failed early.
    if (!ok_) return false;
    // Makes the server handle earlier requests and deliver their events, so XPending sees every
    // report up to now.
    XSync(display, False);
    bool drawn = false;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == eventBase_ + kDamageNotify) drawn = true;
    }
    // Empties the damage so that the next drawing is reported again.
    if (drawn) {
        // A repair and parts of None (0) subtract the whole damaged region.
        subtract_(display, damage_, 0, 0);
        XSync(display, False);
    }
    return drawn;
}
