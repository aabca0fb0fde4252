// The end of a sign-in in the login window (WebKitGTK, needs a display): from the redirect to
// the "brightcrate" address to the end of the window's modal loop (redeem, profile, the user
// built and stored, the glue told, the window's event), against the redeem and profile
// requests sent through the dispatcher alone. "ratio" is the window's time over the bare
// time.
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/dialog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "BrightCrateBench.h"
#include "brightcrate/MvBrightCrateGlue.h"
#include "brightcrate/MvBrightcrateLogin.h"
#include "brightcrate/MvSignInModule.h"
#include "pl/Auth.h"
#include "pl/Root.h"
#include "support/MockApi.h"
#include "support/TestToolkit.h"

namespace {

using namespace brightcrate_bench;

// Sends <request> through the dispatcher and waits for its answer's body.
std::string roundTrip(const pl::api::Request& request) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> body;
    pl::api::Dispatch::getInstance()->send(
        request,
        [&](const pl::api::Response& r) {
            std::lock_guard<std::mutex> hold(m);
            body = r.body.write();
            cv.notify_one();
        },
        [&](const pl::Error& e) {
            std::lock_guard<std::mutex> hold(m);
            body = std::string("error ") + e.getMessage();
            cv.notify_one();
        });
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return body.has_value(); });
    return *body;
}

void BM_SignInAfterRedirect(benchmark::State& state) {
    if (!startToolkitForTests() || !toolkitHasDisplay()) {
        state.SkipWithError("the web view needs a display (run under xvfb-run)");
        return;
    }
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    {
        TlsMock tls;
        MockService& mock = tls.mock();
        MockApi api(mock);
        MockService pages;
        MockApi::addLoginPages(pages);
        api.setProfile(R"({"user_id":42,"first_name":"Grace","last_name":"Hopper","country_code":"US"})");
        setBrightCrateHostsForTests({mock.host(), "http://" + pages.host(), mock.host()});
        LogCapture quiet;
        mvsignin::useModuleFolder(QOVA_SIGNIN_MODULE_DIR);
        MvBrightCrateGlue glue(nullptr, {});
        double windowTime = 0, bareTime = 0, storeTime = 0;
        int failures = 0;
        for (auto _ : state) {
            auto* window = new MvBrightcrateLogin(&glue, nullptr, "Sign in");
            if (!window->hasWindow()) {
                delete window;
                state.SkipWithError("the sign-in module could not be loaded");
                break;
            }
            while (window->authUseCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
            // Timed from the redirect on, once the window is shown and its loop runs.
            Clock::time_point start;
            window->dialog()->CallAfter([window, &start] {
                start = Clock::now();
                window->urlCalled("brightcrate://oauth/redirect?code=abc");
            });
            failures += window->showModal() != wxID_OK;
            const double lastWindow = seconds(Clock::now() - start);
            windowTime += lastWindow;
            delete window;
            // The bare work: the same two requests through the dispatcher.
            const pl::Auth auth("begin-bench");
            const auto bareStart = Clock::now();
            const JSONNode redeemed = JSONWorker::parse(roundTrip(auth.redeemRequest("abc")));
            roundTrip(pl::Auth::profileRequest(redeemed.getString("token")));
            bareTime += seconds(Clock::now() - bareStart);
            const auto storeStart = Clock::now();
            pl::Root::getInstance().buildCurrentUser(redeemed.getString("token"), "r",
                                                     JSONWorker::parse(R"({"user_id":42})"));
            storeTime += seconds(Clock::now() - storeStart);
            glue.logout(true);
            state.SetIterationTime(lastWindow);
        }
        state.counters["ratio"] = bareTime > 0 ? windowTime / bareTime : 0;
        state.counters["failures"] = failures;
        // Storing the signed-in user (a cache write), inside the window's time.
        state.counters["store_ms"] = 1000.0 * storeTime / double(state.iterations());
        glue.logout(false);
        setBrightCrateHostsForTests({});
    }
}
BENCHMARK(BM_SignInAfterRedirect)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace
