// The screen saver is asked over a private session bus that the test starts, with a
// stand-in screen saver service on it that records what it is asked.
#include "platform/MvScreenSaver.h"
#include "support/TestSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The cookie the fake screen saver returns for every Inhibit; the first test expects UnInhibit to
// bring this same number back, which shows the code under test keeps the cookie it was given.
constexpr guint32 kCookie = 4711;

// Declares one interface with Inhibit taking two strings and returning a uint32, and UnInhibit
// taking that uint32; onCall reads the arguments in exactly these formats, and start() registers
// the single interface from it (interfaces[0]).
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// A session bus of our own (dbus-daemon) and a screen saver service on it, served by
// a thread with its own main loop.
class FakeScreenSaver {
public:
    // Launches a private dbus-daemon, reads its address and pid, connects to it, serves the screen
    // saver object and asks for the well-known name, then starts the loop thread. It returns false
    // at the first failure, and the destructor undoes whatever was made, including killing a
    // daemon that did start.
    bool start() {
        // Both --print options write to standard output, the address line first and the pid line
        // second. --fork lets pclose return while the daemon keeps running. If the daemon cannot
        // start, nothing is read and the check below fails.
        FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!p) return false;
        char line[512];
        if (std::fgets(line, sizeof line, p)) address_ = line;
        if (std::fgets(line, sizeof line, p)) pid_ = std::atoi(line);
        ::pclose(p);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
        // Both lines are needed: the address to connect to, and the pid so the destructor can stop
        // the daemon.
        if (address_.empty() || pid_ <= 0) return false;

        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // Pushed for the setup so the object registered below has its calls dispatched in
        // context_, which the loop thread later runs, rather than in the test thread's context.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        // Connects as a client of a message bus, so the connection gets a bus name and can then
        // own the screen saver name.
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        bool ok = bus_ != nullptr;
        if (ok) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            // Static because the table must outlive the registration; only the method-call handler
            // is set.
            static const GDBusInterfaceVTable vtable = {&FakeScreenSaver::onCall, nullptr, nullptr, {}};
            // A registration id of 0 means the object was not registered.
            ok = g_dbus_connection_register_object(bus_, "/org/freedesktop/ScreenSaver", info->interfaces[0],
                                                   &vtable, this, nullptr, nullptr) != 0;
            g_dbus_node_info_unref(info);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            // Setup succeeds only if the object is registered and RequestName got some reply; the
            // value inside the reply is not checked.
            ok = ok && reply;
            if (reply) g_variant_unref(reply);
        }
        // Only the connection attempt can set error, and it is freed whether or not the connection
        // succeeded.
        if (error) g_error_free(error);
        g_main_context_pop_thread_default(context_);
        // The thread runs only after a full setup, so on failure the destructor finds nothing to
        // join.
        if (ok) thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        return ok;
    }

    // The loop is stopped and its thread joined before the connection is closed, so onCall cannot
    // run while the object is torn down. The daemon is killed last, and only if its pid was read.
    ~FakeScreenSaver() {
        if (thread_.joinable()) {
            g_main_loop_quit(loop_);
            g_main_context_wakeup(context_);
            thread_.join();
        }
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    const std::string& address() const { return address_; }
    // Returns a copy under the lock, because onCall appends on the loop thread.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    // Runs on the loop thread. Any method other than Inhibit is handled as UnInhibit. Each call is
    // recorded as text, for example "UnInhibit 4711".
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
        auto* self = static_cast<FakeScreenSaver*>(user);
        std::string call = method;
        if (call == "Inhibit") {
            const gchar* app = nullptr;
            const gchar* reason = nullptr;
            // The "&s" format borrows the strings from parameters instead of copying them, and
            // they are used only while parameters is alive.
            g_variant_get(parameters, "(&s&s)", &app, &reason);
            call += std::string(" ") + app + " / " + reason;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", kCookie));
        } else {
            guint32 cookie = 0;
            g_variant_get(parameters, "(u)", &cookie);
            call += " " + std::to_string(cookie);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->calls_.push_back(call);
    }

    std::string address_;
    int pid_ = 0;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace

// Points the session bus at the private daemon and checks that repeated calls ask once and lift
// once: exactly two calls, and the lift carries the cookie from the Inhibit.
TEST(ScreenSaver, InhibitsOnceAndLiftsWithItsCookie) {
    FakeScreenSaver saver;
    ASSERT_TRUE(saver.start()) << "dbus-daemon could not be started";
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", saver.address().c_str());

    restoreScreenSaver();  // nothing asked yet: nothing to lift
    disableScreenSaver();
    disableScreenSaver();  // asked once only
    restoreScreenSaver();
    restoreScreenSaver();  // lifted once only
    EXPECT_EQ(saver.calls(), (std::vector<std::string>{"Inhibit Qova RUX 3 / Playing music",
                                                       "UnInhibit " + std::to_string(kCookie)}));
}

// With the bus address variable given as nullptr through ScopedEnv, both calls must fail silently:
// LogCapture must collect no line.
TEST(ScreenSaver, QuietWithoutASessionBus) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    LogCapture log;
    disableScreenSaver();
    restoreScreenSaver();
    EXPECT_TRUE(log.lines().empty());
}
