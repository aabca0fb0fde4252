/*
 * Converts toolkit strings to and from the program's narrow and wide texts; each conversion into a
 * caller's buffer stops at the last whole character that fits, then writes the terminator.
 */
#include "gui/MvWxStrings.h"
#include "platform/MvText.h"

#include <wx/strconv.h>

#include <cstring>
#include <string>

wxString wxStringFromUTF8(const char* text) {
    if (!text) return wxString();
    return wxString::FromUTF8(text);
}

int wxStringToUTF8(const wxString& s, char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    const wxScopedCharBuffer utf8 = s.utf8_str();
    // A failed conversion is treated as empty text.
    const char* src = utf8.data() ? utf8.data() : "";
    // size - 1 elements are left for text, so a size of 1 writes only the terminator.
    const size_t n = utf8CutLength(src, std::strlen(src), size_t(size - 1));  // no half characters
    std::memcpy(buffer, src, n);
    buffer[n] = 0;
    return int(n);
}

int wxStringToAnsi(const wxString& s, char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    std::string out;
    // Character by character, so that one character the locale cannot hold costs
    // only itself.
    for (wxString::const_iterator it = s.begin(); it != s.end(); ++it) {
        const wxString one(*it);
        const wxScopedCharBuffer mb = one.mb_str(wxConvLibc);
        // A character that converts to nothing becomes '?'; a piece may be several bytes long.
        std::string piece = (mb.data() && mb.length() > 0) ? std::string(mb.data(), mb.length()) : std::string("?");
        // Stops at the first piece that does not fit, so shorter pieces after it are not squeezed
        // in.
        if (out.size() + piece.size() > size_t(size - 1)) break;
        out += piece;
    }
    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = 0;
    return int(out.size());
}

int wxStringToWide(const wxString& s, char16_t* buffer, int size) {
    if (!buffer || size < 1) return 0;
    int n = 0;
    for (wxString::const_iterator it = s.begin(); it != s.end(); ++it) {
        uint32_t cp = uint32_t((*it).GetValue());
        // U+1F600 becomes 0xF600 after the subtraction, giving 0xD800+0x3D = 0xD83D and
        // 0xDC00+0x200 = 0xDE00; both units must fit or neither is written.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            if (n + 2 > size - 1) break;
            cp -= 0x10000;
            buffer[n++] = char16_t(0xD800 + (cp >> 10));
            buffer[n++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            if (n + 1 > size - 1) break;
            // Values above U+10FFFF become U+FFFD.
            buffer[n++] = (cp > 0x10FFFF) ? char16_t(0xFFFD) : char16_t(cp);
        }
    }
    buffer[n] = 0;
    return n;
}
