// A private X server (Xvfb) for tests that start the program as a child process, and
// an X grab of a window of it.
#pragma once

#include <string>
#include <vector>

class TestXServer {
public:
    // Starts Xvfb with one screen of that size (24 bits); ok() false when it failed.
    TestXServer(int width, int height);
    ~TestXServer();
    TestXServer(const TestXServer&) = delete;
    TestXServer& operator=(const TestXServer&) = delete;
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

struct TestWindowGrab {
    bool found = false;
    int width = 0;
    int height = 0;
    // The window's own size, and where the grab starts in it: the part of a window off
    // the screen is left out.
    int windowWidth = 0;
    int windowHeight = 0;
    int left = 0;
    int top = 0;
    std::vector<unsigned> pixels;  // 0xRRGGBB, row by row
    // The number of different colours and the share of the most frequent one.
    int colourCount() const;
    double largestShare() const;
};

// Windows of the program under test come and go while a test looks at them: from the
// first call on, an X error about a window or drawable that no longer exists is ignored
// in this process (other errors go to the handler there was before). Each helper below
// that opens a display calls it.
void tolerateVanishedTestWindows();

// True when a viewable top-level window of that title exists on the display.
bool testWindowExists(const std::string& display, const std::string& title);
// The content of the first viewable window of that title (with its children).
TestWindowGrab grabTestWindow(const std::string& display, const std::string& title);

// The first viewable window of that title on an open display (a Display*), 0 when none.
unsigned long findTestWindow(void* display, const std::string& title);
