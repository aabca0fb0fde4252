// Watches the pixels of a window of a test's X server through the DAMAGE extension:
// every drawing into the window or its child windows (a GL surface's swap, a paint) is
// reported. The library is loaded at run time (its headers are not needed to build).
#pragma once

#include <string>

class TestWindowDamage {
public:
    // Opens its own connection to the display and watches the first viewable window of
    // that title; ok() false when the display, the extension or the window is missing.
    TestWindowDamage(const std::string& display, const std::string& title);
    ~TestWindowDamage();
    TestWindowDamage(const TestWindowDamage&) = delete;
    TestWindowDamage& operator=(const TestWindowDamage&) = delete;

    bool ok() const { return ok_; }
    // Whether the window was drawn into since the last call (the reports are taken).
    bool takeDrawn();
    // Why it is not ok.
    const std::string& reason() const { return reason_; }

private:
    void* display_ = nullptr;
    void* library_ = nullptr;
    unsigned long damage_ = 0;
    int eventBase_ = 0;
    bool ok_ = false;
    std::string reason_;
    void (*subtract_)(void*, unsigned long, unsigned long, unsigned long) = nullptr;
};
