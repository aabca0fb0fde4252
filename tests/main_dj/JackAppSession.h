// The shared start of the whole-program tests that play through JACK: the program's real
// start-up on a JACK server of the test's own (dummy back end with 4 playback and 2 capture
// ports, ALSA hidden, so the JACK device is device 0 and start-up opens it from the
// preferences), every question answered with OK and kept, and, when asked for, a client of
// the test on the program's master output. One start per test process.
//
//   struct Session : JackAppSession {
//       void start() {
//           startProgram();
//           if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
//           ...
//       }
//   };
#pragma once

#include "main_dj/AppHarness.h"
#include "main_dj/MasterTap.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"

#include "audio/CSoundSource.h"
#include "gui/MvDialogs.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "soundio/MvAudioRouter.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// Calls the action as a controller or the skin would.
inline bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

class JackAppSession {
public:
    static constexpr int kRate = 44100;
    static constexpr int kBlock = 1024;  // the server's period

    JackTestLock jackLock;
    HiddenAlsa alsa;
    std::unique_ptr<JackTestServer> jack;
    std::unique_ptr<AppHarness> app;
    // The test's client on the master output (tapMaster()).
    std::unique_ptr<MasterTap> tap;
    // Every question the program asked, in order.
    std::vector<MvDialogRequest> questions;
    // The answer to a question for a file to save; none when empty.
    std::string saveAnswer;

    JackAppSession() = default;
    JackAppSession(const JackAppSession&) = delete;
    JackAppSession& operator=(const JackAppSession&) = delete;
    virtual ~JackAppSession() {
        tap.reset();
        setDialogAnswerer(nullptr);
        if (app && app->ok()) app->shutDown();
    }

    // The server, the program on it with its main device and deck A, and the answerer.
    // A second start in one process skips the test.
    void startProgram() {
        jack = std::make_unique<JackTestServer>(kRate, kBlock, 4, 2);
        ASSERT_TRUE(jack->ready()) << "jackd could not be started";
        app = std::make_unique<AppHarness>();
        if (app->secondStart()) GTEST_SKIP() << app->reason();
        ASSERT_TRUE(app->ok()) << app->reason();
        ASSERT_NE(g_audioRouter, nullptr);
        ASSERT_TRUE(g_audioRouter->HasMainDevice());
        ASSERT_NE(g_decks[0], nullptr);
        setDialogAnswerer([this](const MvDialogRequest& r) {
            questions.push_back(r);
            MvDialogAnswer a;
            a.ok = true;
            if (r.kind == MvDialogRequest::SaveFile && !saveAnswer.empty())
                a.paths.push_back(MvString(saveAnswer.c_str()));
            return a;
        });
    }

    // Connects the test's client to the program's master output.
    void tapMaster() {
        tap = std::make_unique<MasterTap>(jack->name());
        ASSERT_TRUE(tap->connected());
    }
};

}  // namespace e2e
