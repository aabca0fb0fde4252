// Leaks what GLib hands our code, as a fault of ours would: a g_new block and a g_strdup
// copy. The check of the leak options runs it under the project's own ASAN_OPTIONS and
// LSAN_OPTIONS (tests/sanitizer.options) and expects both leaks reported, the g_new one
// (its stack shows the function of ours that asked for it) counted as ours by the
// sanitizer runner. Built with -fsanitize=address in every build but the thread one.
#include <glib.h>

#include <cstdio>

namespace {

__attribute__((noinline)) void loseNumbers() {
    int* numbers = g_new(int, 16);
    numbers[0] = 1;
    std::printf("numbers at %d\n", numbers[0]);
}

__attribute__((noinline)) void loseCopy() {
    char* copy = g_strdup("a copy nobody frees");
    std::printf("%s\n", copy);
}

}  // namespace

int main() {
    loseNumbers();
    loseCopy();
    return 0;
}
