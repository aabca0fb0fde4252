/*
 * Measures a track's loudness and turns it into a gain in dB. Init picks the coefficient row and
 * the window length for the sample rate, and must accept a rate before Feed does anything. Feed
 * passes each channel through the Yule-Walker filter and then the Butterworth high-pass and sums
 * the squared outputs. At every full window it adds one count to the histogram bin of that
 * window's level. TrackGain reads the level reached by the loudest 5 % of windows and clears the
 * state. Filter history crosses Feed calls, so a track may be fed in blocks of any size.
 */
#include "analysis/MvReplayGain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Row i of both coefficient tables belongs to kRates[i]; Init stores that i as rateIndex.
constexpr int kRateCount = 9;
const int kRates[kRateCount] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Equal-loudness filter coefficients per rate (rows in the order of kRates),
// interleaved b0, a1, b1, a2, b2, ...: the 10th-order Yule-Walker filter and
// the 2nd-order Butterworth high-pass. Published values of the ReplayGain method.
const float kYuleCoefficients[kRateCount][21] = {
    // 48000 Hz
    {0.03857599435200f, -3.84664617118067f, -0.02160367184185f, 7.81501653005538f,
     -0.00123395316851f, -11.34170355132042f, -0.00009291677959f, 13.05504219327545f,
     -0.01655260341619f, -12.28759895145294f, 0.02161526843274f, 9.48293806319790f,
     -0.02074045215285f, -5.87257861775999f, 0.00594298065125f, 2.75465861874613f,
     0.00306428023191f, -0.86984376593551f, 0.00012025322027f, 0.13919314567432f,
     0.00288463683916f},
    // 44100 Hz
    {0.05418656406430f, -3.47845948550071f, -0.02911007808948f, 6.36317777566148f,
     -0.00848709379851f, -8.54751527471874f, -0.00851165645469f, 9.47693607801280f,
     -0.00834990904936f, -8.81498681370155f, 0.02245293253339f, 6.85401540936998f,
     -0.02596338512915f, -4.39470996079559f, 0.01624864962975f, 2.19611684890774f,
     -0.00240879051584f, -0.75104302451432f, 0.00674613682247f, 0.13149317958808f,
     -0.00187763777362f},
    // 32000 Hz
    {0.15457299681924f, -2.37898834973084f, -0.09331049056315f, 2.84868151156327f,
     -0.06247880153653f, -2.64577170229825f, 0.02163541888798f, 2.23697657451713f,
     -0.05588393329856f, -1.67148153367602f, 0.04781476674921f, 1.00595954808547f,
     0.00222312597743f, -0.45953458054983f, 0.03174092540049f, 0.16378164858596f,
     -0.01390589421898f, -0.05032077717131f, 0.00651420667831f, 0.02347897407020f,
     -0.00881362733839f},
    // 24000 Hz
    {0.30296907319327f, -1.61273165137247f, -0.22613988682123f, 1.07977492259970f,
     -0.08587323730772f, -0.25656257754070f, 0.03282930172664f, -0.16276719120440f,
     -0.00915702933434f, -0.22638893773906f, -0.02364141202522f, 0.39120800788284f,
     -0.00584456039913f, -0.22138138954925f, 0.06276101321749f, 0.04500235387352f,
     -0.00000828086748f, 0.02005851806501f, 0.00205861885564f, 0.00302439095741f,
     -0.02950134983287f},
    // 22050 Hz
    {0.33642304856132f, -1.49858979367799f, -0.25572241425570f, 0.87350271418188f,
     -0.11828570177555f, 0.12205022308084f, 0.11921148675203f, -0.80774944671438f,
     -0.07834489609479f, 0.47854794562326f, -0.00469977914380f, -0.12453458140019f,
     -0.00589500224440f, -0.04067510197014f, 0.05724228140351f, 0.08333755284107f,
     0.00832043980773f, -0.04237348025746f, -0.01635381384540f, 0.02977207319925f,
     -0.01760176568150f},
    // 16000 Hz
    {0.44915256608450f, -0.62820619233671f, -0.14351757464547f, 0.29661783706366f,
     -0.22784394429749f, -0.37256372942400f, -0.01419140100551f, 0.00213767857124f,
     0.04078262797139f, -0.42029820170918f, -0.12398163381748f, 0.22199650564824f,
     0.04097565135648f, 0.00613424350682f, 0.10478503600251f, 0.06747620744683f,
     -0.01863887810927f, 0.05784820375801f, -0.03193428438915f, 0.03222754072173f,
     0.00541907748707f},
    // 12000 Hz
    {0.56619470757641f, -1.04800335126349f, -0.75464456939302f, 0.29156311971249f,
     0.16242137742230f, -0.26806001042947f, 0.16744243493672f, 0.00819999645858f,
     -0.18901604199609f, 0.45054734505008f, 0.30931782841830f, -0.33032403314006f,
     -0.27562961986224f, 0.06739368333110f, 0.00647310677246f, -0.04784254229033f,
     0.08647503780351f, 0.01639907836189f, -0.03788984554840f, 0.01807364323573f,
     -0.00588215443421f},
    // 11025 Hz
    {0.58100494960553f, -0.51035327095184f, -0.53174909058578f, -0.31863563325245f,
     -0.14289799034253f, -0.20256413484477f, 0.17520704835522f, 0.14728154134330f,
     0.02377945217615f, 0.38952639978999f, 0.15558449135573f, -0.23313271880868f,
     -0.25344790059353f, -0.05246019024463f, 0.01628462406333f, -0.02505961724053f,
     0.06920467763959f, 0.02442357316099f, -0.03721611395801f, 0.01818801111503f,
     -0.00749618797172f},
    // 8000 Hz
    {0.53648789255105f, -0.25049871956020f, -0.42163034350696f, -0.43193942311114f,
     -0.00275953611929f, -0.03424681017675f, 0.04267842219415f, -0.04678328784242f,
     -0.10214864179676f, 0.26408300200955f, 0.14590772289388f, 0.15113130533216f,
     -0.02459864859345f, -0.17556493366449f, -0.11202315195388f, -0.18823009262115f,
     -0.04060034127000f, 0.05477720428674f, 0.04788665548180f, 0.04704409688120f,
     -0.02217936801134f},
};

const float kButterCoefficients[kRateCount][5] = {
    // 48000 Hz
    {0.98621192462708f, -1.97223372919527f, -1.97242384925416f, 0.97261396931306f,
     0.98621192462708f},
    // 44100 Hz
    {0.98500175787242f, -1.96977855582618f, -1.97000351574484f, 0.97022847566350f,
     0.98500175787242f},
    // 32000 Hz
    {0.97938932735214f, -1.95835380975398f, -1.95877865470428f, 0.95920349965459f,
     0.97938932735214f},
    // 24000 Hz
    {0.97531843204928f, -1.95002759149878f, -1.95063686409857f, 0.95124613669835f,
     0.97531843204928f},
    // 22050 Hz
    {0.97316523498161f, -1.94561023566527f, -1.94633046996323f, 0.94705070426118f,
     0.97316523498161f},
    // 16000 Hz
    {0.96454515552826f, -1.92783286977036f, -1.92909031105652f, 0.93034775234268f,
     0.96454515552826f},
    // 12000 Hz
    {0.96009142950541f, -1.91858953033784f, -1.92018285901082f, 0.92177618768381f,
     0.96009142950541f},
    // 11025 Hz
    {0.95856916599601f, -1.91542108074780f, -1.91713833199203f, 0.91885558323625f,
     0.95856916599601f},
    // 8000 Hz
    {0.94597685600279f, -1.88903307939452f, -1.89195371200558f, 0.89487434461664f,
     0.94597685600279f},
};

// y[i] = b0 x[i] + sum_k (b_k x[i-k] - a_k y[i-k]); x and y reach 10 samples back.
void filterYule(const float* x, float* y, int count, const float* k) {
    // The first sample reads x[-10] and y[-10], so both pointers need 10 valid floats before them;
    // Feed provides these through the history slots of inputLeft and yuleLeft.
    for (int i = 0; i < count; i++, x++, y++) {
        *y = x[0] * k[0] - y[-1] * k[1] + x[-1] * k[2] - y[-2] * k[3] + x[-2] * k[4] -
             y[-3] * k[5] + x[-3] * k[6] - y[-4] * k[7] + x[-4] * k[8] - y[-5] * k[9] +
             x[-5] * k[10] - y[-6] * k[11] + x[-6] * k[12] - y[-7] * k[13] + x[-7] * k[14] -
             y[-8] * k[15] + x[-8] * k[16] - y[-9] * k[17] + x[-9] * k[18] - y[-10] * k[19] +
             x[-10] * k[20];
    }
}

// Same layout as filterYule at order 2: only x[-2] and y[-2] are read, from the Yule output and
// from the Butterworth buffer's history.
void filterButter(const float* x, float* y, int count, const float* k) {
    for (int i = 0; i < count; i++, x++, y++)
        *y = x[0] * k[0] - y[-1] * k[1] + x[-1] * k[2] - y[-2] * k[3] + x[-2] * k[4];
}

inline double square(double d) { return d * d; }

// Sum of squares: the leftover samples first, then groups of 16.
double sumOfSquares(const float* p, int count) {
    double sum = 0;
    // For 37 samples this loop adds 5 single squares, and the loop below adds 2 groups of 16.
    for (int i = count % 16; i > 0; i--) sum += square(*p++);
    for (int i = count / 16; i > 0; i--, p += 16) {
        sum += square(p[0]) + square(p[1]) + square(p[2]) + square(p[3]) + square(p[4]) +
               square(p[5]) + square(p[6]) + square(p[7]) + square(p[8]) + square(p[9]) +
               square(p[10]) + square(p[11]) + square(p[12]) + square(p[13]) + square(p[14]) +
               square(p[15]);
    }
    return sum;
}

}  // namespace

// rateIndex -1 and windowLength 0 from the member initializers make Feed return 0 until Init
// accepts a rate.
MvReplayGain::MvReplayGain() {
    clearFilters();
    std::memset(histogram, 0, sizeof(histogram));
}

// Keeps rateIndex and windowLength, so feeding can go on at the same rate; a partly filled window
// is dropped.
void MvReplayGain::clearFilters() {
    std::memset(inputLeft, 0, sizeof(inputLeft));
    std::memset(inputRight, 0, sizeof(inputRight));
    std::memset(yuleLeft, 0, sizeof(yuleLeft));
    std::memset(yuleRight, 0, sizeof(yuleRight));
    std::memset(butterLeft, 0, sizeof(butterLeft));
    std::memset(butterRight, 0, sizeof(butterRight));
    windowFill = 0;
    sumLeft = 0;
    sumRight = 0;
}

int MvReplayGain::Init(int rate) {
    rateIndex = -1;
    windowLength = 0;
    for (int i = 0; i < kRateCount; i++)
        if (kRates[i] == rate) rateIndex = i;
    // On an unsupported rate the histogram and filters stay as they were, but windowLength 0 makes
    // later Feed calls return 0.
    if (rateIndex < 0) return 0;
    // 50 ms rounded up: 48000 Hz gives 2400, which is kMaxWindow, the most the stage buffers hold
    // after their history; 8000 Hz gives 400.
    windowLength = int(std::ceil(rate * 0.05));
    clearFilters();
    std::memset(histogram, 0, sizeof(histogram));
    return 1;
}

int MvReplayGain::Feed(const float left[], const float right[], int count, int channels) {
    if (channels != 1 && channels != 2) return 0;
    if (count == 0) return 1;
    if (count < 0 || !left || windowLength <= 0 || rateIndex < 0) return 0;
    // With left standing for both channels the two sums are equal, so the 0.5 in the level below
    // yields the mono mean power.
    if (channels == 1 || !right) right = left;

    const float* yule = kYuleCoefficients[rateIndex];
    const float* butter = kButterCoefficients[rateIndex];
    // preLeft is the second half of inputLeft, right after the previous call's last 10 inputs;
    // copying up to 10 new samples there gives the filter its look-back across the call boundary.
    float* preLeft = inputLeft + kMaxOrder;
    float* preRight = inputRight + kMaxOrder;
    const int head = std::min(count, kMaxOrder);
    std::memcpy(preLeft, left, size_t(head) * sizeof(float));
    std::memcpy(preRight, right, size_t(head) * sizeof(float));

    int remaining = count;
    int pos = 0;
    while (remaining > 0) {
        // A step never crosses a window end, so a window's sums are complete exactly when
        // windowFill reaches windowLength.
        int n = std::min(remaining, windowLength - windowFill);
        const float* curLeft;
        const float* curRight;
        if (pos < kMaxOrder) {
            // The first samples look back into the previous call's history.
            curLeft = preLeft + pos;
            curRight = preRight + pos;
            // The step reads preLeft only as far as the copied head; from sample 10 on, the filter
            // reads the caller's array directly, where the 10 earlier samples are in place.
            n = std::min(n, kMaxOrder - pos);
        } else {
            curLeft = left + pos;
            curRight = right + pos;
        }
        // Outputs go after the 10 history slots and the samples already in this window, so
        // y[-1..-10] are earlier outputs of this window or the history kept at the last window
        // end.
        float* stepLeft = yuleLeft + kMaxOrder + windowFill;
        float* stepRight = yuleRight + kMaxOrder + windowFill;
        float* outLeft = butterLeft + kMaxOrder + windowFill;
        float* outRight = butterRight + kMaxOrder + windowFill;
        filterYule(curLeft, stepLeft, n, yule);
        filterYule(curRight, stepRight, n, yule);
        filterButter(stepLeft, outLeft, n, butter);
        filterButter(stepRight, outRight, n, butter);
        sumLeft += sumOfSquares(outLeft, n);
        sumRight += sumOfSquares(outRight, n);

        remaining -= n;
        pos += n;
        windowFill += n;
        if (windowFill >= windowLength) {
            // The level is 1000 log10 of the two channels' mean power, that is, hundredths of a
            // dB; 1e-37 keeps log10 away from 0 on silence. A mean power of 1e6 gives level 6000,
            // so bin 6000. Levels of 11999 and up share the top bin, and levels of zero or below
            // go to bin 0.
            const double level = 1000.0 * std::log10((sumLeft + sumRight) / windowFill * 0.5 + 1e-37);
            int bin = 0;
            if (level >= kHistogramBins - 1)
                bin = kHistogramBins - 1;
            else if (level > 0)  // also keeps a NaN level out of the histogram's range
                bin = int(level);
            histogram[bin]++;
            sumLeft = 0;
            sumRight = 0;
            // Each stage's last 10 outputs of the window sit at [windowFill, windowFill + 10);
            // moving them to the front gives the next window its filter history.
            std::memmove(yuleLeft, yuleLeft + windowFill, kMaxOrder * sizeof(float));
            std::memmove(yuleRight, yuleRight + windowFill, kMaxOrder * sizeof(float));
            std::memmove(butterLeft, butterLeft + windowFill, kMaxOrder * sizeof(float));
            std::memmove(butterRight, butterRight + windowFill, kMaxOrder * sizeof(float));
            windowFill = 0;
        }
    }

    // Keeps the last 10 inputs for the next call. For a count of 3, the old samples 3..9 move to
    // 0..6 and the three new ones fill 7..9.
    if (count < kMaxOrder) {
        std::memmove(inputLeft, inputLeft + count, size_t(kMaxOrder - count) * sizeof(float));
        std::memmove(inputRight, inputRight + count, size_t(kMaxOrder - count) * sizeof(float));
        std::memcpy(inputLeft + kMaxOrder - count, left, size_t(count) * sizeof(float));
        std::memcpy(inputRight + kMaxOrder - count, right, size_t(count) * sizeof(float));
    } else {
        std::memcpy(inputLeft, left + count - kMaxOrder, kMaxOrder * sizeof(float));
        std::memcpy(inputRight, right + count - kMaxOrder, kMaxOrder * sizeof(float));
    }
    return 1;
}

float MvReplayGain::gainFromHistogram(const uint32_t hist[]) {
    uint64_t windows = 0;
    for (int i = 0; i < kHistogramBins; i++) windows += hist[i];
    if (windows == 0) return kNoGain;
    // The top 5 %: 1 - 0.95 in double precision is 0.050000000000000044.
    int64_t threshold = int64_t(std::ceil(double(windows) * (1.0 - 0.95)));
    int bin = kHistogramBins;
    // The walk goes down from the top bin, subtracting counts until the loudest threshold windows
    // are covered; that bin, in hundredths of a dB, is taken from 64.82. For 100 windows the
    // threshold is ceil(5.0000000000000044) = 6, and if the sixth-loudest window lies in bin 6000
    // the gain is 64.82 - 60 = 4.82 dB.
    while (bin-- > 0) {
        threshold -= hist[bin];
        if (threshold <= 0) break;
    }
    if (bin < 0) bin = 0;
    return 64.82f - float(bin) / 100.0f;
}

// Reading before clearing makes each call cover exactly the windows completed since the last
// clear; clearFilters drops the samples of an unfinished window.
float MvReplayGain::TrackGain() {
    const float gain = gainFromHistogram(histogram);
    std::memset(histogram, 0, sizeof(histogram));
    clearFilters();
    return gain;
}
