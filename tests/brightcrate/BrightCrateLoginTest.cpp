// The login window on WebKitGTK with the mock service: the begin answer loads the service's
// sign-in page, the page's form is submitted, the server's redirect to the "brightcrate"
// address is caught, the code is redeemed, the profile fetched and the user signed in; and
// what goes wrong on the way.
#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>

#include "BrightCrateFixture.h"
#include "brightcrate/MvBrightcrateLogin.h"
#include "brightcrate/MvSignInModule.h"
#include "pl/Root.h"

namespace {

using namespace bctest;

// Calls a step function every 50 ms while the window's modal loop runs, until it says done;
// past a generous deadline the window is closed (the test then fails on what it sees).
class Driver : public wxTimer {
public:
    Driver(MvBrightcrateLogin* window, std::function<bool()> step) : window_(window), step_(std::move(step)) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        Start(50);
    }
    void Notify() override {
        if (done_) return;
        if (std::chrono::steady_clock::now() > deadline_) {
            done_ = true;
            timedOut = true;
            window_->dialog()->Close();
            return;
        }
        done_ = step_();
    }
    bool timedOut = false;

private:
    MvBrightcrateLogin* window_;
    std::function<bool()> step_;
    std::chrono::steady_clock::time_point deadline_;
    bool done_ = false;
};

struct BrightCrateLogin : ServiceFixture {
    // The toolkit's own messages go to standard error, not into message boxes.
    void SetUp() override {
        ServiceFixture::SetUp();
        mvsignin::useModuleFolder(QOVA_SIGNIN_MODULE_DIR);
        previousLog = wxLog::SetActiveTarget(new wxLogStderr);
    }
    void TearDown() override {
        delete wxLog::SetActiveTarget(previousLog);
        ServiceFixture::TearDown();
    }
    wxLog* previousLog = nullptr;
    // The sign-in page is shown (loaded, not busy).
    bool pageShown(MvBrightcrateLogin* w) {
        wxWebView* view = w->webView();
        const std::string url(view->GetCurrentURL().utf8_str());
        return url.rfind("http://" + pages->host() + "/login?", 0) == 0 && !view->IsBusy();
    }
    // Runs <script> on the shown page.
    void script(MvBrightcrateLogin* w, const std::string& js) { w->webView()->RunScript(wxString::FromUTF8(js)); }
    // Pixels of the page's background colour in the web view, as the view itself paints
    // them (GTK draws the widget into a picture of ours): a window of another test on the
    // same display cannot cover them.
    int pagePixels(MvBrightcrateLogin* w) {
        using DrawFn = void (*)(void*, cairo_t*);
        using SizeFn = int (*)(void*);
        static const auto draw = reinterpret_cast<DrawFn>(dlsym(RTLD_DEFAULT, "gtk_widget_draw"));
        static const auto width = reinterpret_cast<SizeFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
        static const auto height = reinterpret_cast<SizeFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
        EXPECT_TRUE(draw && width && height) << "the toolkit's GTK functions are not found";
        void* widget = w->webView()->GetNativeBackend();
        if (!draw || !width || !height || !widget) return 0;
        const int cx = width(widget), cy = height(widget);
        if (cx <= 0 || cy <= 0) return 0;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
        cairo_t* cr = cairo_create(surface);
        draw(widget, cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int n = 0;
        for (int y = 0; y < cy; y += 4)
            for (int x = 0; x < cx; x += 4) {
                const uint32_t px = *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
                const int r = int(px >> 16 & 0xff), g = int(px >> 8 & 0xff), b = int(px & 0xff);
                n += std::abs(r - 0x1e) < 8 && std::abs(g - 0x5b) < 8 && std::abs(b - 0xc6) < 8;
            }
        cairo_surface_destroy(surface);
        return n;
    }
    int logCount(const std::string& text) {
        int n = 0;
        for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    int messageBoxes(const std::string& containing) {
        std::lock_guard<std::mutex> hold(requestsMutex);
        int n = 0;
        for (const MvDialogRequest& r : requests)
            n += r.kind == MvDialogRequest::Message && r.message.toStdString().find(containing) != std::string::npos &&
                 r.caption.toStdString() == "Message";
        return n;
    }
    // Opens a window, waits for the page, runs <js> on it, then <after> until it says done.
    int signInWith(const std::string& js, std::function<bool(MvBrightcrateLogin*)> after,
                   int* shownPixels = nullptr) {
        auto* window = new MvBrightcrateLogin(glue.get(), nullptr, "Sign in");
        EXPECT_TRUE(window->hasWindow());
        int phase = 0;
        // WebKit's drawing lags its load on a busy machine: look for the picture for up
        // to a minute before going on without it (the check below then fails).
        std::chrono::steady_clock::time_point lookUntil{};
        Driver driver(window, [&]() {
            if (phase == 0) {
                if (!pageShown(window)) return false;
                wxString found;
                if (!window->webView()->RunScript("document.getElementById('signin') ? 'yes' : 'no'", &found) ||
                    found != "yes")
                    return false;
                phase = 1;
                lookUntil = std::chrono::steady_clock::now() + std::chrono::seconds(200);
            }
            if (phase == 1) {
                // The page is drawn a little after it loaded.
                const int pixels = pagePixels(window);
                if (shownPixels) *shownPixels = pixels;
                if (shownPixels && pixels <= 1000 && std::chrono::steady_clock::now() < lookUntil) return false;
                script(window, js);
                phase = 2;
                return false;
            }
            return after(window);
        });
        // Inside the program's main loop, as the browser menu opens it (the error boxes
        // of the client's threads are posted to it).
        int result = -1;
        wxTheApp->CallAfter([&] {
            result = window->showModal();
            wxTheApp->ExitMainLoop();
        });
        wxTheApp->MainLoop();
        driver.Stop();
        EXPECT_FALSE(driver.timedOut);
        lastBlank = std::string(window->webView()->GetCurrentURL().utf8_str()) == "about:blank";
        delete window;
        return result;
    }
    static constexpr const char* kSubmit = "document.getElementById('signin').submit();";
    bool lastBlank = false;

    // Opens a window and calls <step> every 50 ms while its modal loop runs, until it says done.
    int openWith(std::function<bool(MvBrightcrateLogin*)> step) {
        auto* window = new MvBrightcrateLogin(glue.get(), nullptr, "Sign in");
        EXPECT_TRUE(window->hasWindow());
        // Steps begin once the modal loop runs: a step's script would otherwise run that loop
        // inside the step's own wait.
        Driver driver(window, [&] { return window->dialog()->IsModal() && step(window); });
        int result = -1;
        wxTheApp->CallAfter([&] {
            result = window->showModal();
            wxTheApp->ExitMainLoop();
        });
        wxTheApp->MainLoop();
        driver.Stop();
        EXPECT_FALSE(driver.timedOut);
        delete window;
        return result;
    }
    // The reason the window shows for a sign-in that could not start ("" when none is shown).
    static std::string reasonShown(MvBrightcrateLogin* w) {
        wxWebView* view = w->webView();
        if (!view || view->IsBusy()) return std::string();
        wxString text;
        if (!view->RunScript("var r = document.getElementById('reason'); r ? r.innerText : ''", &text))
            return std::string();
        return std::string(text.utf8_str());
    }
    static std::string retryShown(MvBrightcrateLogin* w) {
        wxString text;
        if (!w->webView()->RunScript("var r = document.getElementById('retry'); r ? r.innerText : ''", &text))
            return std::string();
        return std::string(text.utf8_str());
    }
    // Runs the toolkit's events in a loop of its own, as a message box does, until <done> or
    // a generous deadline.
    static void runLoopUntil(const std::function<bool()>& done) {
        wxEventLoop loop;
        struct Poll : wxTimer {
            Poll(wxEventLoop& l, const std::function<bool()>& d) : loop(l), done(d) {}
            void Notify() override {
                if (done() || std::chrono::steady_clock::now() > until) loop.Exit();
            }
            wxEventLoop& loop;
            const std::function<bool()>& done;
            std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        } poll(loop, done);
        poll.Start(20);
        loop.Run();
        poll.Stop();
    }
};

TEST_F(BrightCrateLogin, SignsInThroughTheServicePage) {
    api->setProfile(R"({"user_id":42,"first_name":"Grace","last_name":"Hopper","country_code":"US"})");
    makeGlue();
    int pixels = 0;
    const int result = signInWith(kSubmit, [](MvBrightcrateLogin*) { return false; }, &pixels);
    EXPECT_EQ(result, 5100);
    EXPECT_GT(pixels, 1000) << "the sign-in page is not shown";
    EXPECT_TRUE(lastBlank);

    // One redeem of the redirect's code, then the profile with the redeemed token.
    const auto redeems = api->redeems();
    ASSERT_EQ(redeems.size(), 1u);
    EXPECT_EQ(redeems[0].at("code"), "abc");
    EXPECT_EQ(redeems[0].at("grant_type"), "authorization_code");
    EXPECT_EQ(redeems[0].at("client_auth_token").rfind("begin-", 0), 0u);
    const auto profile = requestsTo("/my/profile");
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].header("X-Auth-Token"), api->authToken());
    EXPECT_TRUE(log.contains("urlCalled OK ('brightcrate://oauth/redirect')"));
    EXPECT_TRUE(log.contains("changeUrlAsync 'about:blank'"));
    EXPECT_TRUE(log.contains("user is now signed in!"));

    EXPECT_TRUE(glue->isLoggedIn());
    EXPECT_EQ(glue->updatePlaylistsCalls(), 1);
    EXPECT_EQ(entryName(kFixedServiceRoot), T("txt_pl_name_connected"));
    ASSERT_TRUE(pl::Singleton<pl::CurrentUser>::exists());
    EXPECT_EQ(pl::Singleton<pl::CurrentUser>::getInstance()->userId(), 42);
    struct stat st {};
    ASSERT_EQ(::stat(cacheFile("user.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(storedProfiles(), 1u);
    EXPECT_NE(readFileBytes(cacheFile("user.db")).find(api->refreshToken()), std::string::npos);

    // Signed out, a second window signs in again.
    glue->logout(true);
    EXPECT_EQ(storedProfiles(), 0u);
    EXPECT_EQ(signInWith(kSubmit, [](MvBrightcrateLogin*) { return false; }), 5100);
    EXPECT_TRUE(glue->isLoggedIn());
    EXPECT_EQ(api->redeems().size(), 2u);
}

TEST_F(BrightCrateLogin, AMalformedRedeemIsReportedAndAnOpenBoxBlocksNoRequest) {
    MockApi::Settings settings;
    settings.redeemBody = R"({"token":5,"refresh_token":"r"})";
    api->configure(settings);
    makeGlue();
    // While the box is open, the client still answers.
    std::atomic<bool> answeredWhileOpen{false};
    onDialog = [&](const MvDialogRequest&) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        pl::api::beginAuth([&](const pl::api::Response&) {
            std::lock_guard<std::mutex> hold(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> hold(m);
        answeredWhileOpen = cv.wait_for(hold, std::chrono::seconds(60), [&] { return done; });
    };
    const int result = signInWith(kSubmit, [&](MvBrightcrateLogin* w) {
        if (messageBoxes("Malformed OAuth redeem response.") == 0) return false;
        w->dialog()->Close();
        return true;
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(answeredWhileOpen);
    EXPECT_TRUE(log.contains("redemption error '"));
    EXPECT_TRUE(requestsTo("/my/profile").empty());
    EXPECT_FALSE(glue->isLoggedIn());
    EXPECT_EQ(storedProfiles(), 0u);
}

TEST_F(BrightCrateLogin, ARedirectWithoutCodeIsReported) {
    makeGlue();
    const int result = signInWith("document.getElementById('code').value=''; " + std::string(kSubmit),
                                  [&](MvBrightcrateLogin* w) {
                                      if (messageBoxes("carries no code") == 0) return false;
                                      w->dialog()->Close();
                                      return true;
                                  });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(api->redeems().empty());
    EXPECT_FALSE(glue->isLoggedIn());
}

// The page asks for a "brightcrate" address as a resource: the error box its answer brings
// runs a loop of its own, and the page's next address, asked for in that loop, is served.
TEST_F(BrightCrateLogin, AnErrorBoxsLoopServesThePagesNextAddress) {
    makeGlue();
    const std::string second = "urlCalled error ('brightcrate://other/second')";
    bool boxDone = false;
    bool servedInTheBox = false;
    onDialog = [&](const MvDialogRequest& r) {
        if (r.message.toStdString().find("carries no code") == std::string::npos) return;
        MvBrightcrateLogin* w = MvBrightcrateLogin::openWindow();
        if (w && w->webView()) w->webView()->RunScriptAsync("new Image().src = 'brightcrate://other/second';");
        runLoopUntil([&] { return log.contains(second); });
        servedInTheBox = log.contains(second);
        boxDone = true;
    };
    const int result = signInWith("new Image().src = 'brightcrate://oauth/redirect';", [&](MvBrightcrateLogin* w) {
        if (!boxDone) return false;
        w->dialog()->Close();
        return true;
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(messageBoxes("carries no code"), 1);
    EXPECT_TRUE(servedInTheBox);
    EXPECT_TRUE(api->redeems().empty());
}

// The addresses a page asks for as resources reach its own window, however many windows
// came and went before it.
TEST_F(BrightCrateLogin, EachWindowGetsItsPagesAddresses) {
    makeGlue();
    for (const std::string place : {"first", "second", "third"}) {
        SCOPED_TRACE(place);
        const std::string line = "urlCalled error ('brightcrate://other/" + place + "')";
        const int result = signInWith("new Image().src = 'brightcrate://other/" + place + "';",
                                      [&](MvBrightcrateLogin* w) {
                                          if (!log.contains(line)) return false;
                                          w->dialog()->Close();
                                          return true;
                                      });
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_TRUE(log.contains(line));
    }
    EXPECT_TRUE(api->redeems().empty());
}

// Signing in while the service cannot be reached, or while it answers the sign-in wrongly:
// the window says why and offers to try again.
TEST_F(BrightCrateLogin, AFailedStartIsShownWithAWayToTryAgain) {
    // No service at all: offline. Trying again asks again, and says so again.
    setBrightCrateHostsForTests({"127.0.0.1:" + std::to_string(MockService::refusedPort()), "http://" + pages->host(),
                                 mock->host()});
    makeGlue();
    int shown = 0;
    int result = openWith([&](MvBrightcrateLogin* w) {
        const std::string reason = reasonShown(w);
        if (reason.empty() || reason != T("txt_pl_signin_offline")) return false;
        if (shown == 0) {
            EXPECT_EQ(retryShown(w), T("txt_retry"));
            shown = 1;
            w->webView()->RunScript("document.getElementById('retry').click();");
            return false;
        }
        if (logCount("beginAuth error '") < 2) return false;  // the second start has not failed yet
        shown = 2;
        w->dialog()->Close();
        return true;
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(log.contains("beginAuth error '"));
    glue.reset();
    setBrightCrateHostsForTests({mock->host(), "http://" + pages->host(), mock->host()});

    // The service's answers.
    struct Case {
        const char* name;
        std::string status;  // "500" or a 200 answer's body
        const char* text;
    };
    const Case cases[] = {
        {"service error", "500", "txt_pl_signin_service_error"},
        {"malformed", R"({"client_auth_token":5})", "txt_pl_signin_malformed"},
        {"not JSON", "<html>maintenance</html>", "txt_pl_signin_malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first answer is wrong, the next one right: trying again shows the sign-in page
        // and the user signs in.
        auto begins = std::make_shared<std::atomic<int>>(0);
        const std::string first = c.status;
        mock->route("POST", "/users/oauth/begin", [begins, first](const TestHttpRequest&, TestHttpResponder& out) {
            if ((*begins)++ == 0)
                out.send(first == "500" ? TestHttpServer::response(500, R"({"message":"down"})", "application/json")
                                        : TestHttpServer::response(200, first, "application/json"));
            else
                out.send(TestHttpServer::response(200, R"({"client_auth_token":"begin-again"})", "application/json"));
        });
        api->setProfile(R"({"user_id":42,"first_name":"Grace","last_name":"Hopper","country_code":"US"})");
        makeGlue();
        int phase = 0;
        result = openWith([&](MvBrightcrateLogin* w) {
            if (phase == 0) {
                const std::string reason = reasonShown(w);
                if (reason.empty() || reason != T(c.text)) return false;
                w->webView()->RunScript("document.getElementById('retry').click();");
                phase = 1;
                return false;
            }
            if (phase == 1) {
                if (!pageShown(w)) return false;
                wxString found;
                if (!w->webView()->RunScript("document.getElementById('signin') ? 'yes' : 'no'", &found) ||
                    found != "yes")
                    return false;
                script(w, kSubmit);
                phase = 2;
            }
            return false;
        });
        EXPECT_EQ(result, 5100);
        EXPECT_EQ(begins->load(), 2);
        EXPECT_TRUE(glue->isLoggedIn());
        glue->logout(true);
        glue.reset();
    }
}

// The program's own cache cannot open (its folder's file is not a database): the window says
// so at once instead of staying blank, and once the cache can open, trying again signs in.
TEST_F(BrightCrateLogin, ACacheThatCannotOpenIsShownWithAWayToTryAgain) {
    const std::string folder = getDataFolder() + "/Brightcrate";
    std::filesystem::create_directories(folder);
    writeFileBytes(folder + "/user.db", std::string(4096, 'x'));
    makeGlue();
    ASSERT_FALSE(glue->hasRoot());
    int phase = 0;
    const int result = openWith([&](MvBrightcrateLogin* w) {
        if (phase == 0) {
            const std::string reason = reasonShown(w);
            if (reason.empty() || reason != T("txt_pl_signin_local")) return false;
            EXPECT_EQ(retryShown(w), T("txt_retry"));
            std::filesystem::remove(folder + "/user.db");
            w->webView()->RunScript("document.getElementById('retry').click();");
            phase = 1;
            return false;
        }
        if (!pageShown(w)) return false;
        w->dialog()->Close();
        return true;
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(phase, 1);
    EXPECT_TRUE(log.contains("error: root not created"));
    EXPECT_TRUE(log.contains("sign-in could not start: shown as 'txt_pl_signin_local'"));
    EXPECT_TRUE(glue->hasRoot());
    EXPECT_EQ(requestsTo("/users/oauth/begin").size(), 1u);
}

TEST_F(BrightCrateLogin, AnotherBrightcrateAddressSendsNothing) {
    makeGlue();
    const int result = signInWith(
        "document.getElementById('redirect').value='brightcrate://other/place'; " + std::string(kSubmit),
        [&](MvBrightcrateLogin* w) {
            if (!log.contains("urlCalled error ('brightcrate://other/place')")) return false;
            w->dialog()->Close();
            return true;
        });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(api->redeems().empty());
    EXPECT_FALSE(log.contains("changeUrlAsync 'about:blank'"));
}

TEST_F(BrightCrateLogin, ClosingBeforeTheBeginAnswer) {
    // The begin answer waits until the window is gone.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    mock->route("POST", "/users/oauth/begin", [&](const TestHttpRequest&, TestHttpResponder& out) {
        {
            std::unique_lock<std::mutex> hold(m);
            cv.wait_for(hold, std::chrono::seconds(60), [&] { return release; });
        }
        out.send(TestHttpServer::response(200, R"({"client_auth_token":"begin-late"})", "application/json"));
    });
    makeGlue();
    auto* window = new MvBrightcrateLogin(glue.get(), nullptr, "Sign in");
    ASSERT_TRUE(window->hasWindow());
    window->dialog()->CallAfter([window] { window->dialog()->Close(); });
    EXPECT_EQ(window->showModal(), wxID_CANCEL);
    EXPECT_EQ(window->authUseCount(), 0);
    EXPECT_TRUE(log.contains("doAuth before authPtr#=0"));
    EXPECT_TRUE(log.contains("doAuth after  authPtr#=0"));
    delete window;
    {
        std::lock_guard<std::mutex> hold(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitFor([&] { return log.contains("beginAuth OK"); }));
    glue->logout(false);  // joins the network thread: the answer has been handled
    EXPECT_FALSE(log.contains("doAuth1"));
    EXPECT_FALSE(log.contains("changeUrlAsync"));
}

// Without the sign-in module beside the program there is no window: a diagnostics line, the
// sign-in refused (nothing asked of the service), and a later sign-in with the module works.
TEST_F(BrightCrateLogin, AMissingModuleRefusesTheSignIn) {
    api->setProfile(R"({"user_id":42,"first_name":"Grace","last_name":"Hopper","country_code":"US"})");
    makeGlue();
    TempDir empty;
    mvsignin::useModuleFolder(empty.path());
    EXPECT_EQ(runBrightcrateLoginWindow(glue.get(), nullptr, MvString("Sign in")), wxID_CANCEL);
    {
        MvBrightcrateLogin window(glue.get(), nullptr, "Sign in");
        EXPECT_FALSE(window.hasWindow());
        EXPECT_EQ(window.dialog(), nullptr);
        EXPECT_EQ(window.showModal(), wxID_CANCEL);
    }
    EXPECT_TRUE(log.contains("error: the sign-in module '" + empty.path() + "/libqova_signin.so' could not be loaded"));
    EXPECT_TRUE(log.contains("error: no sign-in window: the sign-in is refused"));
    EXPECT_TRUE(requestsTo("/users/oauth/begin").empty());
    EXPECT_FALSE(glue->isLoggedIn());

    mvsignin::useModuleFolder(QOVA_SIGNIN_MODULE_DIR);
    EXPECT_EQ(signInWith(kSubmit, [](MvBrightcrateLogin*) { return false; }), 5100);
    EXPECT_TRUE(glue->isLoggedIn());
}

}  // namespace
