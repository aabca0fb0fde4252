#include "gui/MvImageDecode.h"

#include "common/MvLog.h"
#include "common/MvString.h"

#include <wx/anidecod.h>
#include <wx/gifdecod.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace {
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// A TIFF's first image: ImageWidth (256) and ImageLength (257) of IFD 0.
bool tiffSize(const uint8_t* d, size_t n, uint64_t* w, uint64_t* h) {
    const bool little = d[0] == 'I';
    auto u16 = [&](size_t at) { return at + 2 <= n ? (little ? le16(d + at) : be16(d + at)) : 0u; };
    auto u32 = [&](size_t at) { return at + 4 <= n ? (little ? le32(d + at) : be32(d + at)) : 0u; };
    const size_t ifd = u32(4);
    const uint32_t count = u16(ifd);
    bool found = false;
    for (uint32_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e), type = u16(e + 2);
        const uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256) *w = value, found = true;
        if (tag == 257) *h = value, found = true;
    }
    return found;
}

// The size a picture's header announces (PNG, GIF, BMP, JPEG, TIFF, PCX, PNM, TGA);
// false when unknown or not in the bytes given.
bool headerSize(const uint8_t* d, size_t n, uint64_t* w, uint64_t* h) {
    if (n >= 24 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) {
        *w = be32(d + 16);
        *h = be32(d + 20);
        return true;
    }
    // The toolkit takes anything that starts "GIF8" for a GIF.
    if (n >= 10 && std::memcmp(d, "GIF8", 4) == 0) {
        *w = le16(d + 6);
        *h = le16(d + 8);
        return true;
    }
    if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
        int32_t bw = int32_t(le32(d + 18)), bh = int32_t(le32(d + 22));
        *w = uint64_t(bw < 0 ? -int64_t(bw) : bw);
        *h = uint64_t(bh < 0 ? -int64_t(bh) : bh);
        return true;
    }
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        // JPEG: the first start-of-frame segment.
        size_t i = 2;
        while (i + 9 < n) {
            if (d[i] != 0xFF) return false;
            uint8_t marker = d[i + 1];
            size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                *h = be16(d + i + 5);
                *w = be16(d + i + 7);
                return true;
            }
            i += 2 + len;
        }
        return false;
    }
    if (n >= 8 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42) || (d[0] == 'M' && d[1] == 'M' && d[3] == 42)))
        return tiffSize(d, n, w, h);
    if (n >= 12 && d[0] == 0x0A && d[1] <= 5 && d[2] <= 1) {  // PCX
        *w = uint64_t(le16(d + 8)) - le16(d + 4) + 1;
        *h = uint64_t(le16(d + 10)) - le16(d + 6) + 1;
        return true;
    }
    if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7') {  // PNM: "P6 <w> <h>", comments allowed
        size_t i = 2;
        uint64_t v[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            while (i < n && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n' || d[i] == '#')) {
                if (d[i] == '#')
                    while (i < n && d[i] != '\n') ++i;
                else
                    ++i;
            }
            if (i >= n || d[i] < '0' || d[i] > '9') return false;
            while (i < n && d[i] >= '0' && d[i] <= '9' && v[k] < (1ull << 40)) v[k] = v[k] * 10 + uint64_t(d[i++] - '0');
        }
        *w = v[0];
        *h = v[1];
        return true;
    }
    if (n >= 18 && d[1] <= 1 && (d[2] == 1 || d[2] == 2 || d[2] == 3 || d[2] == 9 || d[2] == 10 || d[2] == 11)) {
        *w = le16(d + 12);  // TGA (no magic: only used to refuse)
        *h = le16(d + 14);
        return true;
    }
    return false;
}

bool gifCodeSizesOk(const uint8_t* d, size_t n);

// A PNM header the toolkit can read safely: "P2", "P3", "P5" or "P6", then width,
// height and the largest sample value as plain decimal numbers, each after blanks or
// comments. The toolkit's reader divides by that value and takes a sign or garbage for
// a number, so a value of 0 crashed it.
bool pnmHeaderOk(const uint8_t* d, size_t n) {
    if (n < 3 || d[0] != 'P' || (d[1] != '2' && d[1] != '3' && d[1] != '5' && d[1] != '6')) return false;
    size_t i = 2;
    uint64_t v[3] = {0, 0, 0};
    for (uint64_t& value : v) {
        const size_t before = i;
        while (i < n && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n' || d[i] == '#')) {
            if (d[i] == '#')
                while (i < n && d[i] != '\n') ++i;
            else
                ++i;
        }
        if (i == before || i >= n || d[i] < '0' || d[i] > '9') return false;
        while (i < n && d[i] >= '0' && d[i] <= '9' && value < (1ull << 40)) value = value * 10 + uint64_t(d[i++] - '0');
    }
    return v[0] >= 1 && v[1] >= 1 && v[2] >= 1 && v[2] <= 65535 && i < n &&
           (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n');
}

// The toolkit's reader for the picture, by the signature at its start (TGA, which has
// none, by the toolkit's own header test); wxBITMAP_TYPE_INVALID when no reader takes
// it. The reader is named, never searched for: when the toolkit tries its readers in
// turn, one that gives up may leave the stream further on, and the next one then
// reads the picture's body as a header (a 51-byte file was taken for a TGA picture of
// 49601 x 49601 pixels).
wxBitmapType pictureType(const uint8_t* d, size_t n) {
    auto starts = [&](const char* sig, size_t len, size_t at = 0) {
        return n >= at + len && std::memcmp(d + at, sig, len) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return wxBITMAP_TYPE_PNG;
    if (starts("GIF8", 4)) return gifCodeSizesOk(d, n) ? wxBITMAP_TYPE_GIF : wxBITMAP_TYPE_INVALID;
    if (starts("BM", 2)) return wxBITMAP_TYPE_BMP;
    if (starts("\xFF\xD8", 2)) return wxBITMAP_TYPE_JPEG;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return wxBITMAP_TYPE_TIFF;
    if (n >= 3 && d[0] == 0x0A && d[1] <= 5 && d[2] <= 1) return wxBITMAP_TYPE_PCX;
    if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7')
        return pnmHeaderOk(d, n) ? wxBITMAP_TYPE_PNM : wxBITMAP_TYPE_INVALID;
    if (starts("\0\0\1\0", 4)) return wxBITMAP_TYPE_ICO;
    if (starts("\0\0\2\0", 4)) return wxBITMAP_TYPE_CUR;
    if (starts("RIFF", 4) && starts("ACON", 4, 8)) return wxBITMAP_TYPE_ANI;
    if (starts("FORM", 4)) return wxBITMAP_TYPE_IFF;
    if (starts("/* XPM */", 9)) return wxBITMAP_TYPE_XPM;
    if (n >= 18 && d[1] <= 1 && (d[2] == 1 || d[2] == 2 || d[2] == 3 || d[2] == 9 || d[2] == 10 || d[2] == 11))
        return wxBITMAP_TYPE_TGA;
    return wxBITMAP_TYPE_INVALID;
}

// Whether a frame's LZW data (its sub-blocks from <at>, code size <bits>) decodes
// the way the toolkit's GIF reader reads it, until <pixels> are out or the end code.
// That reader gives up on a string longer than its tables, which only a code past the
// next free table entry can make (or that entry itself right after a clear), and it
// leaks the frame's pixels and palette when it gives up; such a frame is refused here.
// length: room for the 4096 table entries' string lengths, shared by the frames.
bool gifFrameCodesOk(const uint8_t* d, size_t n, size_t at, int bits, uint64_t pixels, std::vector<uint32_t>& length) {
    const int clear = 1 << bits, end = clear + 1;
    size_t blockLeft = 0;
    uint32_t held = 0;
    int heldBits = 0;
    // The next code, or the end code where the data stops (as the toolkit takes it).
    auto nextCode = [&](int width) {
        while (heldBits < width) {
            if (blockLeft == 0) {
                if (at >= n || d[at] == 0) return end;
                blockLeft = d[at++];
                if (blockLeft > n - at) return end;
            }
            held |= uint32_t(d[at++]) << heldBits;
            heldBits += 8;
            --blockLeft;
        }
        const int code = int(held & ((1u << width) - 1));
        held >>= width;
        heldBits -= width;
        return code;
    };
    std::fill(length.begin(), length.end(), 1u);  // each table entry's string length
    int width = bits + 1, next = clear + 2, last = -1;
    uint64_t out = 0;
    while (out < pixels) {
        const int code = nextCode(width);
        if (code == end) break;
        if (code == clear) {
            width = bits + 1;
            next = clear + 2;
            last = -1;
            continue;
        }
        if (code > next || (code == next && last < 0)) return false;
        const uint32_t strLength = code == next ? length[size_t(last)] + 1 : length[size_t(code)];
        if (last >= 0 && next < (1 << width)) {
            length[size_t(next)] = length[size_t(last)] + 1;
            if (++next == (1 << width) && width < 12) ++width;
        }
        out += strLength;
        last = code;
    }
    return true;
}

// The toolkit's GIF reader takes the first byte of each frame's data as its LZW code
// size and overflows its tables when it is 12 or more (a size above 8 breaks the
// format anyway). Walks the blocks the way that reader does (unknown bytes between
// blocks are skipped one by one, extensions by their sub-blocks, a frame's data by its
// sub-blocks) and refuses a frame with a code size outside 1..8, codes the reader
// gives up on, or data cut off before its end.
bool gifCodeSizesOk(const uint8_t* d, size_t n) {
    if (n < 13) return true;  // the toolkit refuses it by itself
    size_t i = 13;
    if (d[10] & 0x80) i += 3 * (size_t(2) << (d[10] & 7));
    std::vector<uint32_t> codeLengths(4097);
    auto skipSubBlocks = [&] {
        while (i < n && d[i] != 0) i += size_t(d[i]) + 1;
        ++i;
    };
    while (i < n) {
        const uint8_t type = d[i++];
        if (type == 0x3B) break;
        if (type == 0x21) {
            if (i < n && d[i++] == 0xF9)
                i += 6;
            else
                skipSubBlocks();
        } else if (type == 0x2C) {
            if (i + 9 > n) break;
            const uint8_t flags = d[i + 8];
            i += 9;
            const uint64_t pixels = uint64_t(d[i - 5] | d[i - 4] << 8) * uint64_t(d[i - 3] | d[i - 2] << 8);
            if (flags & 0x80) i += 3 * (size_t(2) << (flags & 7));
            if (i >= n) break;
            const uint8_t bits = d[i++];
            if (bits < 1 || bits > 8) return false;
            // A frame without pixels: the reader still writes its first one.
            if (pixels == 0 || !gifFrameCodesOk(d, n, i, bits, pixels, codeLengths)) return false;
            skipSubBlocks();
            // A frame whose data runs past the end: the reader gives up on it and
            // leaks the frames it has read.
            if (i > n) return false;
        }
    }
    return true;
}

// Data that starts like a GIF without a GIF signature: the toolkit's GIF reader leaks
// on such input, and no real picture looks like that.
bool brokenGif(const uint8_t* data, size_t length) {
    return length >= 3 && std::memcmp(data, "GIF", 3) == 0 &&
           (length < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0));
}

bool tooLarge(const uint8_t* data, size_t length) {
    if (brokenGif(data, length)) return true;
    uint64_t w = 0, h = 0;
    return headerSize(data, length, &w, &h) &&
           (w > uint64_t(kMaxDecodedImageSide) || h > uint64_t(kMaxDecodedImageSide) || w * h > kMaxDecodedImagePixels);
}

// Writes an image as the decoders hand it out.
bool writePixels(const wxImage& image, uint8_t* out, bool withAlpha, bool bgra) {
    const uint8_t* rgb = image.GetData();
    const size_t pixels = size_t(image.GetWidth()) * size_t(image.GetHeight());
    if (withAlpha) {
        const uint8_t* alpha = image.GetAlpha();
        if (!rgb || !alpha) {
            debugLog("FATAL ERROR: can not get image data src=%p, srcAlpha=%p", (const void*)rgb, (const void*)alpha);
            return false;
        }
        for (size_t i = 0; i < pixels; ++i) {
            out[4 * i] = bgra ? rgb[3 * i + 2] : rgb[3 * i];
            out[4 * i + 1] = rgb[3 * i + 1];
            out[4 * i + 2] = bgra ? rgb[3 * i] : rgb[3 * i + 2];
            out[4 * i + 3] = alpha[i];
        }
        return true;
    }
    if (!rgb) {
        debugLog("FATAL ERROR: can not get image data src=%p, srcAlpha=%p", (const void*)rgb, (const void*)nullptr);
        return false;
    }
    std::memcpy(out, rgb, pixels * 3);
    if (bgra)
        for (size_t i = 0; i < pixels; ++i) std::swap(out[3 * i], out[3 * i + 2]);
    return false;
}

std::once_flag g_handlersOnce;

bool endsWithGifNoCase(const char* path) {
    size_t n = std::strlen(path);
    if (n < 3) return false;
    const char* e = path + n - 3;
    return (e[0] | 0x20) == 'g' && (e[1] | 0x20) == 'i' && (e[2] | 0x20) == 'f';
}
}  // namespace

void initImageHandlers() {
    std::call_once(g_handlersOnce, [] { wxInitAllImageHandlers(); });
}

void decodeImageFromMemory(const uint8_t* data, int length, uint8_t** outPixels, bool* outAlpha, int* outWidth,
                           int* outHeight, int* outLength, int width, int height, bool bgra) {
    if (outPixels) *outPixels = nullptr;
    if (outAlpha) *outAlpha = false;
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (outLength) *outLength = 0;
    if (!outPixels || !data || length <= 0) {
        debugLog("- - - [ERROR offline] NOT loaded image from memory stream");
        return;
    }
    initImageHandlers();
    if (tooLarge(data, size_t(length)) || (width > kMaxDecodedImageSide || height > kMaxDecodedImageSide)) {
        debugLog("- - - [ERROR offline] NOT loaded image from memory stream");
        return;
    }
    const wxBitmapType type = pictureType(data, size_t(length));
    if (type == wxBITMAP_TYPE_INVALID) {
        debugLog("- - - [ERROR offline] NOT loaded image from memory stream");
        return;
    }
    wxLogNull quiet;
    wxMemoryInputStream stream(data, size_t(length));
    wxImage image;
    if (!image.LoadFile(stream, type) || !image.IsOk()) {
        debugLog("- - - [ERROR offline] NOT loaded image from memory stream");
        return;
    }
    if (image.GetWidth() > kMaxDecodedImageSide || image.GetHeight() > kMaxDecodedImageSide ||
        uint64_t(image.GetWidth()) * uint64_t(image.GetHeight()) > kMaxDecodedImagePixels) {
        debugLog("- - - [ERROR offline] NOT loaded image from memory stream");
        return;
    }
    const bool alpha = image.HasAlpha();
    // Only positive sizes resize.
    if (width > 0 && height > 0) image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);
    const size_t bytes = size_t(image.GetWidth()) * size_t(image.GetHeight()) * 4;
    if (bytes > size_t(INT32_MAX)) {
        debugLog("- - - [ERROR offline] NOT loaded image from memory stream");
        return;
    }
    uint8_t* out = new uint8_t[bytes]();
    bool wroteAlpha = writePixels(image, out, alpha, bgra);
    *outPixels = out;
    if (outAlpha) *outAlpha = wroteAlpha;
    if (outWidth) *outWidth = image.GetWidth();
    if (outHeight) *outHeight = image.GetHeight();
    if (outLength) *outLength = int(bytes);
}

void freeImageFrames(uint8_t** frames, int frameCount) {
    if (!frames) return;
    for (int i = 0; i < frameCount; ++i) delete[] frames[i];
    delete[] frames;
}

void decodeImageFile(const char* path, uint8_t*** outFrames, int* outFrameCount, bool* outAlpha, int* outWidth,
                     int* outHeight, bool bgra) {
    if (outFrames) *outFrames = nullptr;
    if (outFrameCount) *outFrameCount = 0;
    if (outAlpha) *outAlpha = false;
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (!path || !outFrames) return;
    initImageHandlers();
    wxLogNull quiet;

    // The header first: nothing is allocated for a picture we refuse. A GIF's frames
    // are checked through the whole file.
    std::vector<uint8_t> head(4096);
    {
        std::ifstream f(path, std::ios::binary);
        f.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        head.resize(size_t(f.gcount()));
        if (head.size() >= 4 && std::memcmp(head.data(), "GIF8", 4) == 0 && f) {
            constexpr size_t kMaxGifBytes = size_t(64) << 20;
            char piece[65536];
            while (f.read(piece, sizeof piece) || f.gcount() > 0) {
                head.insert(head.end(), piece, piece + f.gcount());
                if (head.size() > kMaxGifBytes) {
                    debugLog("- - - [ERROR offline] NOT loaded image '%s'", path);
                    return;
                }
            }
        }
    }
    const wxBitmapType type = head.empty() ? wxBITMAP_TYPE_INVALID : pictureType(head.data(), head.size());
    if (type == wxBITMAP_TYPE_INVALID || tooLarge(head.data(), head.size())) {
        debugLog("- - - [ERROR offline] NOT loaded image '%s'", path);
        return;
    }

    const wxString name = wxString::FromUTF8(path);
    wxImage still;
    bool stillOk = still.LoadFile(name, type) && still.IsOk();
    wxGIFDecoder gif;
    bool animated = false;
    if (endsWithGifNoCase(path)) {
        wxFileInputStream in(name);
        animated = in.IsOk() && gif.LoadGIF(in) == wxGIF_OK && gif.GetFrameCount() > 0;
    }
    int w = 0, h = 0, count = 0;
    bool alpha = false;
    if (animated) {
        w = gif.GetAnimationSize().GetWidth();
        h = gif.GetAnimationSize().GetHeight();
        count = int(gif.GetFrameCount());
        alpha = true;  // frames are composed with transparency
    } else if (stillOk) {
        w = still.GetWidth();
        h = still.GetHeight();
        count = 1;
        alpha = still.HasAlpha();
    } else {
        debugLog("- - - [ERROR offline] NOT loaded image '%s'", path);
        return;
    }
    if (w <= 0 || h <= 0 || w > kMaxDecodedImageSide || h > kMaxDecodedImageSide) {
        debugLog("- - - [ERROR offline] NOT loaded image '%s'", path);
        return;
    }
    const size_t bytes = size_t(w) * size_t(h) * 4;
    uint8_t** frames = new uint8_t*[size_t(count)]();
    bool wroteAlpha = false;
    if (!animated) {
        // A picture with alpha writes every byte: only the others are cleared first.
        frames[0] = new uint8_t[bytes];
        if (!(alpha && still.GetData() && still.GetAlpha())) std::memset(frames[0], 0, bytes);
        wroteAlpha = writePixels(still, frames[0], alpha, bgra);
    } else {
        // Compose every frame at its offset over the canvas the previous frame left.
        std::vector<uint8_t> canvas(bytes, 0), previous;
        for (int f = 0; f < count; ++f) {
            wxImage frame;
            if (!gif.ConvertToImage(unsigned(f), &frame) || !frame.IsOk()) {
                frames[f] = new uint8_t[bytes]();
                std::memcpy(frames[f], canvas.data(), bytes);
                continue;
            }
            if (!frame.HasAlpha()) frame.InitAlpha();
            const wxPoint at = gif.GetFramePosition(unsigned(f));
            const wxAnimationDisposal disposal = gif.GetDisposalMethod(unsigned(f));
            if (disposal == wxANIM_TOPREVIOUS) previous = canvas;
            const uint8_t* rgb = frame.GetData();
            const uint8_t* a = frame.GetAlpha();
            const int fw = frame.GetWidth(), fh = frame.GetHeight();
            for (int y = std::max(0, -at.y); y < fh && at.y + y < h; ++y)
                for (int x = std::max(0, -at.x); x < fw && at.x + x < w; ++x) {
                    const size_t s = size_t(y) * size_t(fw) + size_t(x);
                    if (a && a[s] == 0) continue;  // transparent: the canvas shows through
                    uint8_t* d = &canvas[(size_t(at.y + y) * size_t(w) + size_t(at.x + x)) * 4];
                    d[0] = bgra ? rgb[3 * s + 2] : rgb[3 * s];
                    d[1] = rgb[3 * s + 1];
                    d[2] = bgra ? rgb[3 * s] : rgb[3 * s + 2];
                    d[3] = a ? a[s] : 255;
                }
            frames[f] = new uint8_t[bytes];
            std::memcpy(frames[f], canvas.data(), bytes);
            // What the next frame starts from.
            if (disposal == wxANIM_TOBACKGROUND) {
                for (int y = std::max(0, at.y); y < std::min(h, at.y + fh); ++y)
                    std::memset(&canvas[(size_t(y) * size_t(w) + size_t(std::max(0, at.x))) * 4], 0,
                                size_t(std::max(0, std::min(w, at.x + fw) - std::max(0, at.x))) * 4);
            } else if (disposal == wxANIM_TOPREVIOUS && !previous.empty()) {
                canvas = previous;
            }
        }
        wroteAlpha = true;
    }
    *outFrames = frames;
    if (outFrameCount) *outFrameCount = count;
    if (outAlpha) *outAlpha = wroteAlpha;
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
}
