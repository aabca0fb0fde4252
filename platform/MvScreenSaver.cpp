/*
 * Inhibits the desktop screen saver through the session bus's freedesktop ScreenSaver service and
 * lifts that again later. One mutex guards a shared flag and the cookie that Inhibit returns, so
 * disable and restore pair up: a second disable or a restore with no disable before it does
 * nothing.
 */
#include "platform/MvScreenSaver.h"

#include "platform/MvLog.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_mutex;
bool g_inhibited = false;
guint32 g_cookie = 0;
constexpr int kTimeoutMs = 2000;

GDBusConnection* sessionBus() {
    // Without a session bus address there is nothing to connect to, so no connection is tried.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return bus;
}
}  // namespace

void disableScreenSaver() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_inhibited) return;
    GDBusConnection* bus = sessionBus();
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "Inhibit", g_variant_new("(ss)", "Qova RUX 3", "Playing music"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    if (reply) {
        // UnInhibit must be handed back this cookie.
        g_variant_get(reply, "(u)", &g_cookie);
        g_variant_unref(reply);
        g_inhibited = true;
    }
    if (error) g_error_free(error);
    g_object_unref(bus);
}

void restoreScreenSaver() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inhibited) return;
    // Cleared before the call, so a restore whose bus or call fails is not tried again.
    g_inhibited = false;
    GDBusConnection* bus = sessionBus();
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "UnInhibit", g_variant_new("(u)", g_cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
}
