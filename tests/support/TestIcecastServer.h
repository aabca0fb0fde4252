// An icecast2 server of the test's own on 127.0.0.1, with its configuration and
// logs in a temporary folder, and plain HTTP clients for its listeners and stats.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/TestSupport.h"

class TestIcecastServer {
public:
    // Starts icecast2 on a free port with this source password; check started().
    explicit TestIcecastServer(const std::string& sourcePassword);
    ~TestIcecastServer();  // stops the server by its process id
    TestIcecastServer(const TestIcecastServer&) = delete;
    TestIcecastServer& operator=(const TestIcecastServer&) = delete;

    bool started() const { return pid_ > 0; }
    int port() const { return port_; }
    // Kills the server at once (as a crash would) / starts it again on the same port.
    void kill();
    bool restart();

    // The server's statistics XML (empty when it does not answer).
    std::string stats();
    // The mounts the server lists as sources.
    int sourceCount();
    // The text of element `name` inside the stats of `mount` (empty when absent).
    std::string sourceStat(const std::string& mount, const std::string& name);

    static bool available();

private:
    bool launch();
    void writeConfig();
    TempDir dir_;
    std::string password_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Sends a GET for `path` to 127.0.0.1:port and collects the body until the server
// closes the connection, `seconds` pass or `maxBytes` arrived; runs on its own thread.
class TestStreamReader {
public:
    TestStreamReader(int port, const std::string& path, double seconds, size_t maxBytes = 64u << 20);
    ~TestStreamReader();
    // Waits for the end; the body without the response head.
    std::string body();
    // True when the server ended the connection (rather than the time limit).
    bool closedByServer();
    int status();

private:
    struct Impl;
    Impl* impl_;
};

// A GET with basic authentication; the whole response body, empty on failure.
std::string testHttpGet(int port, const std::string& path, const std::string& user = "",
                        const std::string& password = "", double seconds = 5.0);
