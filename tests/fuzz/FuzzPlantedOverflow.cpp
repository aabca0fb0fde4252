// libFuzzer target with a planted bug, to show that tools/fuzz fails on undefined
// behaviour and keeps the input: a signed overflow once the input starts with "OV".
#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 3 && data[0] == 'O' && data[1] == 'V') {
        volatile int frames = INT_MAX - 50 + (data[2] & 0x7F);
        volatile int past = frames + 100;  // overflows
        (void)past;
    }
    return 0;
}
