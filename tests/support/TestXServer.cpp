/*
 * TestXServer runs Xvfb as a child with -displayfd, so the server picks a free display number and
 * writes it to a pipe. startXvfb reads that number and then waits until a connection succeeds,
 * killing the child if the 60-second deadline passes. The constructor tries up to three times, and
 * the destructor sends SIGTERM and waits for the child. Each window helper opens its own
 * connection and searches the window tree depth first for the first viewable window with exactly
 * that title; grabTestWindow reads the part on the screen from the root window.
 * tolerateVanishedTestWindows installs, once per process, an error handler that drops BadWindow
 * and BadDrawable.
 */
#include "support/TestXServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <mutex>
#include <unordered_map>

namespace {

// Starts Xvfb; its display (":N") once it takes connections, else empty (and the
// server ended).
std::string startXvfb(int width, int height, int* pid) {
    *pid = -1;
    // Xvfb writes its display number into fds[1], and the parent reads it from fds[0].
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The number of the write end is passed as text; the child keeps the descriptor across exec.
    const std::string fd = std::to_string(fds[1]);
    const pid_t child = fork();
    // Child: the read end is closed, and stdout and stderr go to /dev/null.
    if (child == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit skips the parent's exit handlers and stdio
        // flushing.
        _exit(127);
    }
    // The parent drops its copy of the write end so that read returns 0 once Xvfb closes it or
    // dies, ending the loop below.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return std::string();
    }
    *pid = child;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // One deadline covers both reading the number and probing for a connection.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < end) {
        // The 200 ms poll timeout lets the loop check the deadline; bytes are read one at a time
        // up to the newline, so "1\n" gives ":1".
        if (poll(&p, 1, 200) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n')
                complete = true;
            else
                number += c;
        }
    }
    close(fds[0]);
    // Empty when the pipe ended before a newline or no digits came.
    std::string display = complete && !number.empty() ? ":" + number : std::string();
    // Ready once it takes a connection.
    bool ready = false;
    while (!display.empty() && !ready && std::chrono::steady_clock::now() < end) {
        if (Display* probe = XOpenDisplay(display.c_str())) {
            XCloseDisplay(probe);
            ready = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The child may still be running: it is killed and reaped, and pid_ is reset so ok() is false
    // and the destructor kills nothing.
    if (!ready) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        *pid = -1;
        return std::string();
    }
    return display;
}

}  // namespace

TestXServer::TestXServer(int width, int height) {
    // A start that fails for a passing reason (a display number taken by a server of
    // another test at the same moment, a busy machine) is tried again.
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) display_ = startXvfb(width, height, &pid_);
}

TestXServer::~TestXServer() {
    // waitpid blocks until Xvfb has exited, so no zombie is left.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

namespace {

// Pre-order search: a window is tested before its children, which are visited in XQueryTree's
// stacking order, bottom first. A window whose title matches but is not viewable still has its
// children searched.
Window findWindow(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name;
        XFree(name);
        XWindowAttributes attributes;
        if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = findWindow(display, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

unsigned long findTestWindow(void* display, const std::string& title) {
    auto* d = static_cast<Display*>(display);
    // A null display gives 0.
    return d ? findWindow(d, DefaultRootWindow(d), title) : 0;
}

namespace {
// The handler that was installed before, so that errors other than vanished windows still reach
// it.
XErrorHandler g_previousXErrorHandler = nullptr;

int ignoreVanishedWindows(Display* display, XErrorEvent* error) {
    // Returning from the handler drops the error instead of passing it on.
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    return g_previousXErrorHandler ? g_previousXErrorHandler(display, error) : 0;
}
}  // namespace

void tolerateVanishedTestWindows() {
    static std::once_flag once;
    // call_once keeps a second install from saving ignoreVanishedWindows as its own previous
    // handler, which would make it call itself without end.
    std::call_once(once, [] { g_previousXErrorHandler = XSetErrorHandler(&ignoreVanishedWindows); });
}

bool testWindowExists(const std::string& displayName, const std::string& title) {
    tolerateVanishedTestWindows();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    const bool found = findWindow(display, DefaultRootWindow(display), title) != 0;
    XCloseDisplay(display);
    return found;
}

TestWindowGrab grabTestWindow(const std::string& displayName, const std::string& title) {
    tolerateVanishedTestWindows();
    TestWindowGrab grab;
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return grab;
    const Window window = findWindow(display, DefaultRootWindow(display), title);
    XWindowAttributes attributes;
    if (window && XGetWindowAttributes(display, window, &attributes)) {
        // From the root window, so that the GL child's content is what the screen shows.
        int x = 0, y = 0;
        Window child = 0;
        // Converts the window's origin to root coordinates; the child it returns is not used.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        // Only the part on the screen can be read (a larger window is cut at its edges).
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min(x + attributes.width, DisplayWidth(display, DefaultScreen(display)));
        const int y1 = std::min(y + attributes.height, DisplayHeight(display, DefaultScreen(display)));
        // A window entirely off the screen gives no image, and found stays false.
        XImage* image = x1 > x0 && y1 > y0 ? XGetImage(display, DefaultRootWindow(display), x0, y0, unsigned(x1 - x0),
                                                       unsigned(y1 - y0), AllPlanes, ZPixmap)
                                           : nullptr;
        if (image) {
            grab.found = true;
            grab.windowWidth = attributes.width;
            grab.windowHeight = attributes.height;
            grab.left = x0 - x;
            grab.top = y0 - y;
            grab.width = x1 - x0;
            grab.height = y1 - y0;
            grab.pixels.reserve(size_t(grab.width) * size_t(grab.height));
            for (int row = 0; row < grab.height; ++row)
                for (int col = 0; col < grab.width; ++col)
                    grab.pixels.push_back(unsigned(XGetPixel(image, col, row)) & 0xFFFFFFu);
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return grab;
}

int TestWindowGrab::colourCount() const {
    std::unordered_map<unsigned, size_t> counts;
    // The number of distinct keys is the colour count; an empty grab gives 0.
    for (unsigned p : pixels) ++counts[p];
    return int(counts.size());
}

double TestWindowGrab::largestShare() const {
    // An empty grab reports 1.0.
    if (pixels.empty()) return 1.0;
    std::unordered_map<unsigned, size_t> counts;
    size_t largest = 0;
    // The running maximum finds the most frequent count in one pass: pixels A, A, B give 2/3.
    for (unsigned p : pixels) largest = std::max(largest, ++counts[p]);
    return double(largest) / double(pixels.size());
}
