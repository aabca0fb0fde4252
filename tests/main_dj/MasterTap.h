// A JACK client of a test that records the program's first output pair (the master)
// on the test's own JACK server, and measures what it recorded.
#pragma once

#include "main_dj/AppHarness.h"
#include "soundio/JackTestServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

class MasterTap {
public:
    static constexpr int kRate = 44100;
    static constexpr long kMaxFrames = 150L * kRate;
    explicit MasterTap(const std::string& server) : samples_(size_t(2 * kMaxFrames)) {
        jack_status_t st{};
        client_ = jack_client_open("qova-test-tap", jack_options_t(JackNoStartServer | JackServerName), &st,
                                   server.c_str());
        if (!client_) return;
        ports_[0] = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports_[1] = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &MasterTap::process, this);
        if (!ports_[0] || !ports_[1] || jack_activate(client_) != 0) return;
        connected_ = jack_connect(client_, "qova-rux3:out_1", jack_port_name(ports_[0].load())) == 0 &&
                     jack_connect(client_, "qova-rux3:out_2", jack_port_name(ports_[1].load())) == 0;
    }
    ~MasterTap() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool connected() const { return connected_; }
    long frames() const { return frames_.load(std::memory_order_acquire); }

    // Waits for `ms` more milliseconds of output and answers the first frame of them.
    long record(AppHarness& app, int ms) {
        const long from = frames();
        const long want = from + long(ms) * kRate / 1000;
        EXPECT_TRUE(app.pumpUntil([&] { return frames() >= want; }, std::chrono::seconds(60))) << "the output stopped";
        return from;
    }
    // The tone's amplitude as the loudest of 0.2-s windows: a period the program missed on
    // a busy machine (silence or a gap from the server) only lowers the windows it falls
    // in, however many of them it takes, as long as one window is whole.
    double steadyTone(long from, long count, double hz) const {
        constexpr long kWindow = kRate / 5;
        std::vector<double> levels;
        for (long at = from; at + kWindow <= from + count; at += kWindow) levels.push_back(tone(at, kWindow, hz));
        if (levels.empty()) return 0.0;
        return *std::max_element(levels.begin(), levels.end());
    }
    // Amplitude of the frequency over count frames from `from` (both sides averaged).
    double tone(long from, long count, double hz) const {
        double re = 0, im = 0;
        for (long i = 0; i < count; ++i) {
            const double v = 0.5 * (samples_[size_t(2 * (from + i))] + samples_[size_t(2 * (from + i) + 1)]);
            const double w = 2 * M_PI * hz * double(i) / kRate;
            re += v * std::cos(w);
            im -= v * std::sin(w);
        }
        return 2.0 * std::sqrt(re * re + im * im) / double(count);
    }
    double peak(long from, long count) const {
        double p = 0;
        for (long i = 2 * from; i < 2 * (from + count); ++i) p = std::max(p, double(std::fabs(samples_[size_t(i)])));
        return p;
    }

private:
    QOVA_JACK_LISTENER_PROCESS static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<MasterTap*>(arg);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->ports_[0].load(), n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->ports_[1].load(), n));
        long at = self->frames_.load(std::memory_order_relaxed);
        for (jack_nframes_t f = 0; f < n && at < kMaxFrames; ++f, ++at) {
            self->samples_[size_t(2 * at)] = l[f];
            self->samples_[size_t(2 * at + 1)] = r[f];
        }
        self->frames_.store(at, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    // Set before the client is activated; JACK's own hand-over to its process thread is
    // invisible to the thread checker.
    std::atomic<jack_port_t*> ports_[2] = {nullptr, nullptr};
    std::vector<float> samples_;
    std::atomic<long> frames_{0};
    bool connected_ = false;
};

