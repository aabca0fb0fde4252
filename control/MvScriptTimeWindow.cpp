/*
 * Charges each script's CPU time to a window of time slots and lets one process-wide ledger decide
 * which scripts to set aside. Every add takes the ledger's lock, maps the steady time to a slot,
 * and charges the call to the window and to the ledger's total. It then checks the pass limit, the
 * stall count and the share, in that order. Windows join the ledger when built and leave it when
 * destroyed. Forgetting a window subtracts its slots from the total, so a script set aside weighs
 * on nobody else. Each thread's pass number comes from a scope object, and tests may replace the
 * clocks.
 */
#include "control/MvScriptTimeWindow.h"

#include "control/MvJavaScript.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <vector>

#include <time.h>

namespace {

// With the header's constants a slot is 10 000 ms × 1000 / 20 = 500 000 µs, and the share is 10
// 000 000 µs × 60 / 100 = 6 000 000 µs of CPU time per horizon.
constexpr int64_t kSlotUs = int64_t(kScriptShareHorizonMs) * 1000 / MvScriptTimeWindow::kSlots;
constexpr int64_t kStallUs = int64_t(kScriptStallMs) * 1000;
constexpr int64_t kStallHorizonUs = int64_t(kScriptStallHorizonMs) * 1000;
constexpr int64_t kShareUs = int64_t(kScriptShareHorizonMs) * 1000 * kScriptSharePercent / 100;

using Slots = MvScriptTimeWindow::Slots;

// Ring position of a slot, kept in 0..kSlots-1 even for negative slots: slot -1 gives ((-1 % 20) +
// 20) % 20 = 19.
int indexOf(int64_t slot) {
    return int(((slot % MvScriptTimeWindow::kSlots) + MvScriptTimeWindow::kSlots) % MvScriptTimeWindow::kSlots);
}

// An entry still holding an older slot (slot 3 when slot 23 lands on the same index) is zeroed
// before the time is added, so old time leaks into no later slot.
void put(Slots& s, int64_t slot, int64_t us) {
    const int at = indexOf(slot);
    if (s.slot[at] != slot) {
        s.slot[at] = slot;
        s.us[at] = 0;
    }
    s.us[at] += us;
}

// What the slots hold of the horizon that ends with slot.
int64_t sum(const Slots& s, int64_t slot) {
    // Entries outside slot-19..slot are stale and are skipped rather than cleared.
    int64_t total = 0;
    for (int i = 0; i < MvScriptTimeWindow::kSlots; ++i)
        if (s.slot[i] > slot - MvScriptTimeWindow::kSlots && s.slot[i] <= slot) total += s.us[i];
    return total;
}

// Takes what part holds off all (both the same slots of time).
void subtract(Slots& all, const Slots& part) {
    // An entry the ledger has already reused for a newer slot is left alone.
    for (int i = 0; i < MvScriptTimeWindow::kSlots; ++i)
        if (part.us[i] != 0 && all.slot[i] == part.slot[i]) all.us[i] = std::max<int64_t>(0, all.us[i] - part.us[i]);
}

void clear(Slots& s) { s = Slots(); }

// Rounds towards minus infinity, so times before zero fall in negative slots: floorDiv(-1, 500000)
// is -1, where plain division gives 0.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// Every window and what all of them computed together.
struct MvScriptLedger {
    std::mutex mutex;
    std::vector<MvScriptTimeWindow*> windows;
    Slots all;
    int64_t lastSlot = INT64_MIN;

    static MvScriptLedger& get() {
        // Never destroyed: windows of static objects leave it at exit.
        static MvScriptLedger* ledger = new MvScriptLedger();
        return *ledger;
    }

    // Takes the window's time off the total and forgets it (under the lock).
    void forget(MvScriptTimeWindow& w) {
        subtract(all, w.slots_);
        clear(w.slots_);
    }

    // Clears the time, stalls and passes of every window but keeps their overShare flags;
    // resetScriptTimeWindows clears those as well.
    void startAfresh() {
        clear(all);
        for (MvScriptTimeWindow* w : windows) {
            clear(w->slots_);
            w->stalls_ = 0;
            w->forgetPass();
        }
    }

    // While all scripts together are over their share, the one that computed the most
    // is chosen (and no longer counted).
    void chooseHeaviest(int64_t slot) {
        // Example: a total of 7 000 000 µs against a share of 6 000 000, with A at 4 000 000 and B
        // at 3 000 000. A is chosen, the total drops to 3 000 000 and the loop ends. It also ends
        // when no unchosen window has any time left.
        int64_t total = sum(all, slot);
        while (total > kShareUs) {
            MvScriptTimeWindow* heaviest = nullptr;
            int64_t most = 0;
            for (MvScriptTimeWindow* w : windows) {
                if (w->overShare_.load()) continue;
                const int64_t us = sum(w->slots_, slot);
                if (us > most) {
                    most = us;
                    heaviest = w;
                }
            }
            if (!heaviest) return;
            heaviest->overShareUs_.store(most);
            heaviest->overShare_.store(true);
            forget(*heaviest);
            total -= most;
        }
    }
};

MvScriptTimeWindow::MvScriptTimeWindow() {
    MvScriptLedger& ledger = MvScriptLedger::get();
    std::lock_guard<std::mutex> lock(ledger.mutex);
    ledger.windows.push_back(this);
}

MvScriptTimeWindow::~MvScriptTimeWindow() {
    MvScriptLedger& ledger = MvScriptLedger::get();
    std::lock_guard<std::mutex> lock(ledger.mutex);
    // The window's time leaves the total before the window leaves the list.
    ledger.forget(*this);
    ledger.windows.erase(std::remove(ledger.windows.begin(), ledger.windows.end(), this), ledger.windows.end());
}

void MvScriptTimeWindow::reset() {
    MvScriptLedger& ledger = MvScriptLedger::get();
    std::lock_guard<std::mutex> lock(ledger.mutex);
    ledger.forget(*this);
    stalls_ = 0;
    forgetPass();
    overShareUs_.store(0);
    overShare_.store(false);
}

MvScriptTimeWindow::Verdict MvScriptTimeWindow::add(int64_t nowUs, int64_t cpuUs, bool initialisation) {
    MvScriptLedger& ledger = MvScriptLedger::get();
    std::lock_guard<std::mutex> lock(ledger.mutex);
    const int64_t slot = floorDiv(nowUs, kSlotUs);
    // A slot earlier than the last one means the clock went back; every window starts afresh.
    if (slot < ledger.lastSlot) ledger.startAfresh();
    ledger.lastSlot = slot;
    if (overShare_.load()) return kOverShare;
    // Initialisations and calls with no measured time are charged nothing, yet they still move
    // lastSlot.
    if (initialisation || cpuUs <= 0) return kKeep;

    put(slots_, slot, cpuUs);
    put(ledger.all, slot, cpuUs);
    bool stall = cpuUs > kStallUs;
    if (const uint64_t pass = currentScriptPass()) {
        // Its calls of one pass are one call: a stall once they computed more together.
        if (pass != pass_) {
            pass_ = pass;
            passUs_ = 0;
            passStalled_ = false;
        }
        passUs_ += cpuUs;
        if (passUs_ > int64_t(scriptCallLimitMs()) * 1000) {
            // As a call past its limit: set aside at once, weighing on nobody's share.
            ledger.forget(*this);
            stalls_ = 0;
            return kPassPastLimit;
        }
        // Within a pass a stall counts once: when the pass's running sum first goes past kStallUs.
        stall = !passStalled_ && passUs_ > kStallUs;
        if (stall) passStalled_ = true;
    }
    if (stall) {
        // The stalls of the horizon, this one last.
        int kept = 0;
        // Drops stall times older than the 30 s horizon. With three kept, the oldest is pushed
        // out, so the array never overflows. Example: stalls at 1 s and 20 s plus a new one at 25
        // s make three, and the verdict is kStalls.
        for (int i = 0; i < stalls_; ++i)
            if (stallsUs_[i] > nowUs - kStallHorizonUs && stallsUs_[i] <= nowUs) stallsUs_[kept++] = stallsUs_[i];
        if (kept == kScriptStallCalls) {
            std::copy(stallsUs_ + 1, stallsUs_ + kept, stallsUs_);
            --kept;
        }
        stallsUs_[kept++] = nowUs;
        stalls_ = kept;
        if (stalls_ >= kScriptStallCalls) {
            // Set aside: what it computed weighs on nobody else's share.
            ledger.forget(*this);
            stalls_ = 0;
            return kStalls;
        }
    }
    // The ledger may choose this window or another one; the verdict tells only about this one.
    ledger.chooseHeaviest(slot);
    return overShare_.load() ? kOverShare : kKeep;
}

void resetScriptTimeWindows() {
    MvScriptLedger& ledger = MvScriptLedger::get();
    std::lock_guard<std::mutex> lock(ledger.mutex);
    ledger.startAfresh();
    // Unlike startAfresh, this also clears lastSlot and every chosen flag.
    ledger.lastSlot = INT64_MIN;
    for (MvScriptTimeWindow* w : ledger.windows) {
        w->overShareUs_.store(0);
        w->overShare_.store(false);
    }
}

namespace {

// A process-wide counter, so passes on different threads never share a number; 0 is left for no
// pass.
std::atomic<uint64_t> g_lastPass{0};
thread_local uint64_t t_pass = 0;

}  // namespace

MvScriptPassScope::MvScriptPassScope() {
    // An inner scope keeps the outer pass; having opened nothing, it closes nothing.
    if (t_pass != 0) return;
    t_pass = ++g_lastPass;
    opened_ = true;
}

MvScriptPassScope::~MvScriptPassScope() {
    if (opened_) t_pass = 0;
}

uint64_t currentScriptPass() { return t_pass; }

namespace {

std::atomic<MvScriptClock> g_steadyClock{nullptr};
std::atomic<MvScriptClock> g_cpuClock{nullptr};

}  // namespace

void setScriptClocks(MvScriptClock steadyUs, MvScriptClock threadCpuUs) {
    g_steadyClock.store(steadyUs);
    g_cpuClock.store(threadCpuUs);
}

int64_t scriptSteadyUs() {
    if (MvScriptClock clock = g_steadyClock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t scriptThreadCpuUs() {
    if (MvScriptClock clock = g_cpuClock.load()) return clock();
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}
