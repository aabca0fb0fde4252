// MvString: the program's own wide string.
//
// An owned, NUL-terminated UTF-16 buffer (char16_t) together with its capacity
// (characters the buffer holds besides the terminator). Copies are always deep.
// Lengths, indices and counts are in UTF-16 code units. Narrow text is UTF-8.
//
// Narrow text that is not valid UTF-8 (a file name in Latin-1 from an old collection)
// loses nothing: each byte outside a valid character is kept as the code unit
// U+DC80..U+DCFF and written back as the same byte by toStdString and toUTF8, so a
// listed file always opens. toWxString and toDisplayString show such a byte as its
// Latin-1 character.
//
// An empty string owns no buffer: it points at one shared, empty text, so making,
// copying and clearing empty strings never allocates. Nothing writes through text
// into a string's buffer from outside this class.
//
// Paths use '/' as their only separator.
#pragma once

#include <cstdint>
#include <string>

class wxString;
class MvString;

// One argument of MvString::format, tagged with its kind.
struct MvFormatArg {
    enum Kind { None, Int, UInt, Double, Text16, Text8, Pointer } kind = None;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char16_t* t16;
        const char* t8;
        const void* p;
    };
    MvFormatArg() : i(0) {}
    MvFormatArg(char v) : kind(Int), i(v) {}
    MvFormatArg(signed char v) : kind(Int), i(v) {}
    MvFormatArg(short v) : kind(Int), i(v) {}
    MvFormatArg(int v) : kind(Int), i(v) {}
    MvFormatArg(long v) : kind(Int), i(v) {}
    MvFormatArg(long long v) : kind(Int), i(v) {}
    MvFormatArg(bool v) : kind(Int), i(v ? 1 : 0) {}
    MvFormatArg(unsigned char v) : kind(UInt), u(v) {}
    MvFormatArg(unsigned short v) : kind(UInt), u(v) {}
    MvFormatArg(char16_t v) : kind(UInt), u(v) {}
    MvFormatArg(unsigned v) : kind(UInt), u(v) {}
    MvFormatArg(unsigned long v) : kind(UInt), u(v) {}
    MvFormatArg(unsigned long long v) : kind(UInt), u(v) {}
    MvFormatArg(float v) : kind(Double), d(v) {}
    MvFormatArg(double v) : kind(Double), d(v) {}
    MvFormatArg(const char16_t* v) : kind(Text16), t16(v) {}
    MvFormatArg(char16_t* v) : kind(Text16), t16(v) {}
    MvFormatArg(const char* v) : kind(Text8), t8(v) {}
    MvFormatArg(char* v) : kind(Text8), t8(v) {}
    MvFormatArg(const MvString& v);
    MvFormatArg(const std::string& v) : kind(Text8), t8(v.c_str()) {}
    template <typename T>
    MvFormatArg(T* v) : kind(Pointer), p(v) {}
};

// The lower-case form of one UTF-16 code unit (surrogates unchanged): the case folding
// of every no-case comparison and match of file names.
char16_t foldCaseUnit(char16_t c);

class MvString {
public:
    // The characters; never null for a live string, null after a move or destruction.
    char16_t* text;
    // Characters the buffer holds besides the terminator.
    int32_t capacity;

    MvString();
    MvString(const char* utf8);
    // The first bytes of UTF-8 text (up to a NUL byte, when one comes first).
    MvString(const char* utf8, size_t bytes);
    MvString(const char16_t* utf16);
    MvString(const wchar_t* wide);  // UTF-32 on this platform; converted to UTF-16
    MvString(const wxString& s);
    MvString(const MvString& other);
    MvString(MvString&& other) noexcept;
    MvString& operator=(const MvString& other);
    MvString& operator=(MvString&& other) noexcept;
    ~MvString();

    // Concatenation.
    MvString operator+(const MvString& other) const;
    MvString& operator+=(const MvString& other);
    void append(const MvString& other);
    void addSeparatorAtEnd();

    // Comparison in the user's locale (see common/MvCollation.h): "apple" < "Banana" <
    // "\u00e9clair" < "zebra". Zero exactly when the texts are equal (compareNoCase:
    // equal once case-folded). Search and equality work on code units.
    int compare(const MvString& other) const;
    int compareNoCase(const MvString& other) const;
    // A byte string whose order (std::string's operator<) is that of compare (or of
    // compareNoCase): for sorting lists, one key per entry.
    std::string sortKey(bool noCase) const;
    bool contains(const MvString& other) const;
    bool containsNoCase(const MvString& other) const;
    int find(const MvString& other) const;
    bool endsWith(const MvString& other) const;
    bool endsWithNoCase(const MvString& other) const;
    bool endsWithSpace() const;
    int length() const;
    bool isEmpty() const { return text == nullptr || text[0] == 0; }

    // Pieces and edits.
    MvString substring(int index, int count) const;
    MvString left(int n) const;
    MvString right(int n) const;
    void truncate(int index);
    void removeSeparatorAtStart();
    void removeSeparatorAtEnd();
    void toLower();

    // Conversions, independent of the locale: leading white space, a sign, digits;
    // the rest is ignored. toInt holds values outside the int range to its ends.
    int toInt() const;
    double toDouble() const;
    // Writes the UTF-8 form with its terminator when it fits into size - 1 bytes and
    // returns the bytes written including the terminator; 0 (and an empty buffer) otherwise.
    int toUTF8(char* buffer, int size) const;
    // The UTF-8 form as a standard string (for boundaries that take narrow text); kept
    // bytes come back as they were.
    std::string toStdString() const;
    // Valid UTF-8 for showing: kept bytes become their Latin-1 characters.
    std::string toDisplayString() const;
    wxString toWxString() const;

    // printf-style formatting with wide conventions: %s takes text (an MvString,
    // UTF-16 const char16_t* or UTF-8 const char*; the argument's own type decides,
    // so a narrow/wide mix-up cannot misread memory), %c a character, %d %u %x %f %g
    // %e %p as usual with flags, width and precision (a width or precision, also one
    // given by '*', is held to 4096). The result is cut after 4094 characters. A conversion whose argument is missing or of the wrong kind prints
    // nothing.
    template <typename... Args>
    void format(MvString formatText, const Args&... args) {
        const MvFormatArg list[] = {MvFormatArg(args)..., MvFormatArg()};
        formatArgs(formatText, list, sizeof...(Args));
    }
    void formatArgs(const MvString& formatText, const struct MvFormatArg* args, int count);

    // Path helpers ('/' is the separator).
    MvString getExt() const;
    MvString getName() const;
    MvString getPath() const;
    MvString getPathAndName() const;
    MvString getNameAndExt() const;

    bool operator==(const MvString& other) const;
    bool operator!=(const MvString& other) const { return !(*this == other); }

private:
    bool ownsBuffer() const;
    void releaseBuffer();
    void initFrom(const char16_t* src, int len, int cap);
};
