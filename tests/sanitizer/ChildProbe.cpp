// A program a test starts, as the app tests start the real one (tests/app/AppProcess.h),
// for the checks of the sanitizer runner (tests/sanitizer/RunnerTest.py): it logs as the
// program does, then closes cleanly, or leaks a block of its own at its exit, or reads
// memory it freed as it closes (QOVA_CHILD_PROBE: clean, leak-at-exit,
// use-after-free-at-close). Built with -fsanitize=address in every build but the
// thread one; unoptimised, so that the lost pointer is gone from the registers at the exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void* volatile g_kept = nullptr;
volatile int g_read = 0;

__attribute__((noinline)) void loseABlock() {
    char* block = new char[48];
    std::strcpy(block, "a block nobody frees");
    g_kept = block;
    g_kept = nullptr;
}

__attribute__((noinline)) int readAfterFree() {
    int* numbers = new int[8]();
    delete[] numbers;
    return numbers[3];
}

}  // namespace

int main() {
    const char* chosen = std::getenv("QOVA_CHILD_PROBE");
    const std::string what = chosen ? chosen : "";
    std::fprintf(stderr, "-- zav: started (%s)\n", what.c_str());
    if (what == "leak-at-exit") {
        loseABlock();
    } else if (what == "use-after-free-at-close") {
        g_read = readAfterFree();
    } else if (what != "clean") {
        std::fprintf(stderr, "QOVA_CHILD_PROBE: clean, leak-at-exit or use-after-free-at-close\n");
        return 2;
    }
    std::fprintf(stderr, "-- zav: closed\n");
    return 0;
}
