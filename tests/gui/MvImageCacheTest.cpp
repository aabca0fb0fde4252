// The cover-picture cache with real media files made by ffmpeg and downloads from a
// test server on 127.0.0.1: misses and hits, sizes, cancels, failures, the download
// limit and the bound on kept pictures.
#include "gui/MvImageCache.h"
#include "gui/MvImageDecode.h"
#include "support/RecordingTexture.h"
#include "support/TestCommands.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// Each test starts from the process-wide cache, emptied in SetUp and again in TearDown so that
// pictures from an earlier test cannot turn misses into hits, and from a fresh result queue. Loads
// finish on the loader and are polled from that queue with next().
struct ImageCache : ::testing::Test {
    static void SetUpTestSuite() {
        MvImageCache::setLoaderPriorityForTests(3);
        fixtures = new TempDir;
        const std::string d = fixtures->path();
        png = fixtures->file("cover.png");
        alphaPng = fixtures->file("alpha.png");
        mp3 = fixtures->file("with cover.mp3");
        bare = fixtures->file("bare.mp3");
        // ok is true only if all four ffmpeg runs succeed, and && stops at the first failure. The
        // four fixtures are a 32x24 test-pattern PNG, an 8x8 RGBA PNG with partial alpha, an MP3
        // that carries that PNG as its cover (copied with -c:v copy into ID3v2.3 tags), and an MP3
        // with no picture.
        ok = makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1 " + shellQuote(png),
                         png) &&
             makeFixture("ffmpeg -v error -y -f lavfi -i color=c=0xFF000080:size=8x8:rate=1,format=rgba -frames:v 1 " +
                             shellQuote(alphaPng),
                         alphaPng) &&
             makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -i " + shellQuote(png) +
                             " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 " + shellQuote(mp3),
                         mp3) &&
             makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a libmp3lame " + shellQuote(bare), bare);
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }
    void SetUp() override {
        // A test fails at once without its fixtures, rather than reporting misses that only mean a
        // file is absent.
        if (!ok) FAIL() << "ffmpeg could not make the fixtures";
        cache = MvImageCache::instance();
        cache->clear();
        queue = std::make_shared<MvImageResultQueue>();
    }
    void TearDown() override {
        if (cache) cache->clear();
    }
    // The next result within the time, or null.
    MvImageLoadResult* next(double seconds = 30) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (MvImageLoadResult* r = queue->pop()) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return nullptr;
    }
    // Returns true on a hit. On a hit the picture must be exactly size by size, and its bytes are
    // copied into lastHit at 4 bytes per pixel, so 64 gives 64*64*4 = 16384 bytes. On a miss
    // pixels stays null and delete[] does nothing.
    bool get(const std::string& path, int tag, int size, const std::string& url = "") {
        uint8_t* pixels = nullptr;
        int w = 0, h = 0;
        bool alpha = false;
        const bool hit = cache->getImage(MvString(path.c_str()), MvString(url.c_str()), tag, queue, &pixels, &w, &h,
                                         &alpha, size, size);
        if (hit) {
            EXPECT_EQ(w, size);
            EXPECT_EQ(h, size);
            lastHit.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
        }
        delete[] pixels;
        return hit;
    }
    static inline TempDir* fixtures = nullptr;
    static inline std::string png, alphaPng, mp3, bare;
    static inline bool ok = false;
    ScopedRecordingTextures textures;  // red first, like the OpenGL engine
    MvImageCache* cache = nullptr;
    MvImageResultQueueRef queue;
    std::vector<uint8_t> lastHit;
};

TEST_F(ImageCache, MissLoadsThenHitsWithACopy) {
    EXPECT_FALSE(get(mp3, 7, 64));
    std::unique_ptr<MvImageLoadResult> r(next());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tag, 7);
    EXPECT_EQ(r->path.toStdString(), mp3);
    EXPECT_EQ(r->pixelWidth, 64);
    EXPECT_EQ(r->pixelHeight, 64);
    // No alpha: three bytes per pixel, the last quarter of the buffer zero.
    EXPECT_FALSE(r->alpha);
    const size_t length = 64 * 64 * 4;
    // A 64x64 opaque picture fills bytes 0 to 12287 with RGB. Bytes 12288 to 16383 must all stay
    // zero.
    for (size_t i = 64 * 64 * 3; i < length; ++i) ASSERT_EQ(r->pixels[i], 0) << i;
    // A different tag still hits, because the entry is found by path and size, not by tag.
    ASSERT_TRUE(get(mp3, 8, 64));
    EXPECT_EQ(0, std::memcmp(lastHit.data(), r->pixels, length));
    EXPECT_EQ(queue->pop(), nullptr);  // a hit queues nothing
}

// The cache keeps one picture per path: loading another size replaces it. Two misses for the same
// path and size while it is loading share one decode but still give two results.
TEST_F(ImageCache, OneSizePerPathAndRepeatedMissesDecodeOnce) {
    EXPECT_FALSE(get(mp3, 1, 64));
    delete next();
    EXPECT_FALSE(get(mp3, 2, 32));  // another size: loaded again, replacing the first
    std::unique_ptr<MvImageLoadResult> r(next());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixelWidth, 32);
    EXPECT_TRUE(get(mp3, 3, 32));
    // The 64 picture was replaced by the 32 one, so asking for 64 again is a miss.
    EXPECT_FALSE(get(mp3, 4, 64));
    delete next();
    cache->clear();

    // The decode count is cumulative, so only the difference over the two requests is checked.
    const int decodes = cache->getDecodeCount();
    EXPECT_FALSE(get(mp3, 5, 48));
    EXPECT_FALSE(get(mp3, 6, 48));
    std::unique_ptr<MvImageLoadResult> a(next()), b(next());
    ASSERT_TRUE(a && b);
    // The two results may arrive in either order, so they are compared as a set.
    EXPECT_EQ(std::set<int>({a->tag, b->tag}), std::set<int>({5, 6}));
    EXPECT_EQ(cache->getDecodeCount() - decodes, 1);
}

// Paths that differ only in letter case are two entries. A downloaded PNG with alpha keeps its 4
// bytes per pixel.
TEST_F(ImageCache, AlphaPicturesKeepFourBytesAndCaseMakesTwoEntries) {
    TempDir dir;
    const std::string upper = dir.file("Cover.mp3"), lower = dir.file("cover.mp3");
    std::filesystem::copy_file(mp3, upper);
    std::filesystem::copy_file(mp3, lower);
    EXPECT_FALSE(get(upper, 1, 16));
    EXPECT_FALSE(get(lower, 2, 16));
    delete next();
    delete next();
    EXPECT_EQ(cache->getPictureCount(), 2);

    TestHttpServer server([&](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(TestHttpServer::response(200, readFileBytes(alphaPng), "image/png"));
    });
    // "web:alpha" is only the cache key. The picture is fetched from the URL.
    EXPECT_FALSE(get("web:alpha", 3, 8, server.url("/alpha.png")));
    std::unique_ptr<MvImageLoadResult> r(next());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->alpha);
    // Straight alpha: red stays at full 255 rather than being scaled by the alpha. The alpha byte
    // is allowed to be off by one from rounding.
    EXPECT_EQ(r->pixels[0], 255);  // red, straight alpha
    EXPECT_NEAR(r->pixels[3], 128, 1);
}

TEST_F(ImageCache, CancelRemovesEveryDuplicateOfItsRequestOnly) {
    // The loader is held inside a slow download while the requests are queued.
    std::atomic<bool> started{false}, release{false};
    // The handler holds the single download open until release is set, so the loader stays busy
    // while later requests wait in line.
    TestHttpServer server([&](const TestHttpRequest&, TestHttpResponder& out) {
        started = true;
        while (!release && out.waitMs(5)) {
        }
        out.send(TestHttpServer::response(200, readFileBytes(png), "image/png"));
    });
    EXPECT_FALSE(get("web:slow", 100, 16, server.url("/slow.png")));
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!started && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(started);
    EXPECT_FALSE(get(mp3, 1, 16));
    EXPECT_FALSE(get(mp3, 1, 16));
    // A plain PNG path is read for tags, finds none, and yields no result.
    EXPECT_FALSE(get(png, 2, 16));  // a PNG file has no tags: this one fails
    EXPECT_FALSE(get(mp3, 3, 20));
    // The cancel matches path, tag and size, so both tag-1 requests at 16 go.
    cache->cancelRequest(MvString(mp3.c_str()), 1, queue, 16, 16);   // both duplicates
    // No request has tag 9, so the tag-3 request at 20 stays queued.
    cache->cancelRequest(MvString(mp3.c_str()), 9, queue, 20, 20);   // another tag: nothing
    release = true;
    std::set<int> tags;
    // The short 2-second wait ends the loop if an unexpected result never comes. The loop stops
    // once tag 3 is seen, since it was queued last.
    while (MvImageLoadResult* r = next(2)) {
        tags.insert(r->tag);
        delete r;
        if (tags.count(3)) break;
    }
    // Only the slow download and the uncancelled request report: the cancelled duplicates do not,
    // and neither does the failed PNG.
    EXPECT_EQ(tags, std::set<int>({100, 3}));
    EXPECT_FALSE(cache->contains(MvString(png.c_str())));
}

TEST_F(ImageCache, FilesWithoutCoverAndBadDownloadsCacheNothing) {
    std::atomic<long long> bigSent{0};
    TestHttpServer server([&](const TestHttpRequest& req, TestHttpResponder& out) {
        if (req.target == "/404") {
            out.send(TestHttpServer::response(404, "<html><body>Not found</body></html>", "text/html"));
        } else if (req.target == "/big") {
            // 40 MiB announced and sent until the client goes away.
            if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 41943040\r\n"
                          "Connection: close\r\n\r\n"))
                return;
            // 40 pieces of 1 MiB make up the 41943040 bytes announced. Sending stops early as soon
            // as send fails because the client has closed the connection.
            const std::string piece(1 << 20, 'x');
            for (int i = 0; i < 40 && out.send(piece); ++i) bigSent += long(piece.size());
        } else {
            out.send(TestHttpServer::response(200, readFileBytes(png), "image/png"));
        }
    });
    EXPECT_FALSE(get(bare, 1, 16));
    EXPECT_FALSE(get("web:404", 2, 16, server.url("/404")));
    EXPECT_FALSE(get("web:big", 3, 16, server.url("/big")));
    // A non-HTTP scheme fails without any connection to the test server.
    EXPECT_FALSE(get("web:ftp", 4, 16, "ftp://127.0.0.1/x.png"));
    EXPECT_FALSE(get("web:good", 5, 16, server.url("/good.png")));
    std::unique_ptr<MvImageLoadResult> r(next(20));
    ASSERT_TRUE(r);
    // The failures queue nothing, yet the good download behind them still completes.
    EXPECT_EQ(r->tag, 5);  // the only result: the loader went on after each failure
    EXPECT_EQ(queue->pop(), nullptr);
    EXPECT_EQ(cache->getPictureCount(), 1);
    EXPECT_TRUE(cache->contains(MvString("web:good")));
    // Fewer than 40 MiB sent shows the loader gave up on the oversized body instead of reading it
    // all.
    EXPECT_LT(bigSent.load(), 40ll << 20);
}

TEST_F(ImageCache, TheLeastRecentlyUsedPictureGoesBeyondTheBound) {
    // Every path is a link to the same file with a cover.
    TempDir dir;
    std::vector<std::string> paths;
    // One path more than the capacity: the last one is used to force an eviction.
    for (int i = 0; i <= kImageCacheCapacity; ++i) {
        paths.push_back(dir.file("t" + std::to_string(i) + ".mp3"));
        std::filesystem::create_symlink(mp3, paths.back());
    }
    // Tiny 4x4 pictures, with the tag equal to the index, fill the cache exactly to its bound.
    for (int i = 0; i < kImageCacheCapacity; ++i) ASSERT_FALSE(get(paths[size_t(i)], i, 4));
    for (int i = 0; i < kImageCacheCapacity; ++i) {
        std::unique_ptr<MvImageLoadResult> r(next(30));
        ASSERT_TRUE(r) << i;
    }
    EXPECT_EQ(cache->getPictureCount(), kImageCacheCapacity);
    // The hit marks picture 0 as recently used.
    ASSERT_TRUE(get(paths[0], 0, 4));  // picture 0 is used again: picture 1 is the oldest
    // Loading one picture past the bound evicts exactly one entry, the least recently used one,
    // paths[1].
    EXPECT_FALSE(get(paths.back(), kImageCacheCapacity, 4));
    std::unique_ptr<MvImageLoadResult> r(next(30));
    ASSERT_TRUE(r);
    EXPECT_EQ(cache->getPictureCount(), kImageCacheCapacity);
    EXPECT_TRUE(cache->contains(MvString(paths[0].c_str())));
    EXPECT_FALSE(cache->contains(MvString(paths[1].c_str())));
    EXPECT_TRUE(cache->contains(MvString(paths[2].c_str())));
    EXPECT_TRUE(cache->contains(MvString(paths.back().c_str())));
}

TEST_F(ImageCache, ResultsLeftInAQueueAreFreedWithIt) {
    // The requester goes away before its result is taken (checked by the leak checker).
    EXPECT_FALSE(get(mp3, 1, 16));
    const auto until = Clock::now() + std::chrono::seconds(30);
    // The test waits until the picture is stored, which shows the load has finished.
    while (cache->getPictureCount() == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(cache->getPictureCount(), 1);
    // Drops the last reference to the queue while its result is still inside. The result must be
    // freed with the queue.
    queue.reset();
}
}  // namespace
