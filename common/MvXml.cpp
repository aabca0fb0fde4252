#include "common/MvXml.h"
#include "platform/MvText.h"

#include "common/MvFileSystem.h"
#include "common/MvLog.h"

#include <libxml/parser.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale>
#include <memory>
#include <locale.h>
#include <mutex>
#include <unistd.h>

namespace {

// No network, no DTD loading, no entity substitution (so no external entities);
// messages are logged by us instead of printed on the console.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// None of our formats declares entities. A document that does is refused: its
// references would be expanded again at every attribute read, which costs time and
// memory quadratic in the file's size.
constexpr char kEntityRefused[] = "error: XML declares entities, refused '%s'";
// Nor attribute defaults: a SAX reader gets them as attributes of every element of the
// name, which turns a short declaration into as many copies of its text as there are
// elements.
constexpr char kAttributeDefaultRefused[] = "error: XML declares attribute defaults, refused '%s'";

void refuseEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    ctxt->_private = reinterpret_cast<void*>(intptr_t(1));
    xmlStopParser(ctxt);
}

void refuseUnparsedEntityDecl(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    refuseEntityDecl(context, nullptr, 0, nullptr, nullptr, nullptr);
}

// The document the reader is building. (xmlTextReaderCurrentDoc would hand the
// document over to the caller, who would then have to free it.)
xmlDocPtr readerDocument(xmlTextReaderPtr reader) {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    return node ? node->doc : nullptr;
}

bool declaresEntities(xmlDocPtr doc) {
    if (!doc) return false;
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset})
        if (dtd && (dtd->entities || dtd->pentities)) return true;
    return false;
}

constexpr size_t kMaxAttrBytes = 8191;

// ---- libxml2's messages go to the diagnostics log, never to stderr ----

std::string errorText(const xmlError* error) {
    std::string text = (error && error->message) ? error->message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "line " + std::to_string(error ? error->line : -1) + ": " + text;
}

// The default for every thread that uses the helpers: one log line per message.
void logStructuredError(void*, xmlErrorPtr error) {
    if (error) debugLog("xml error: %s", errorText(error).c_str());
}

void logGenericError(void*, const char*, ...) {}  // libxml2 also reports these through the structured handler

// While a document is parsed: the first message is kept for the caller.
void keepFirstError(void* context, xmlErrorPtr error) {
    auto* first = static_cast<std::string*>(context);
    if (first && first->empty() && error) *first = errorText(error);
}

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlThrDefSetStructuredErrorFunc(nullptr, logStructuredError);
        xmlThrDefSetGenericErrorFunc(nullptr, logGenericError);
    });
    // This thread's handlers (threads that existed before the defaults were set).
    xmlSetStructuredErrorFunc(nullptr, logStructuredError);
    xmlSetGenericErrorFunc(nullptr, logGenericError);
}

// Collects the messages of one parse on this thread instead of logging them.
class KeepFirstError {
public:
    KeepFirstError() { xmlSetStructuredErrorFunc(&first, keepFirstError); }
    ~KeepFirstError() { xmlSetStructuredErrorFunc(nullptr, logStructuredError); }
    std::string first;
};

// ---- file input for libxml2 (read by us, so libxml2 never interprets the path) ----

int readFd(void* context, char* buffer, int len) {
    int fd = int(reinterpret_cast<intptr_t>(context));
    for (;;) {
        ssize_t n = ::read(fd, buffer, size_t(len));
        if (n >= 0) return int(n);
        if (errno != EINTR) return -1;
    }
}

int closeFd(void* context) {
    ::close(int(reinterpret_cast<intptr_t>(context)));
    return 0;
}

int openForReading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

// ---- numbers, independent of the process locale ----

int textToInt(const char* text) { return int(leadingInteger(text, INT_MIN, INT_MAX)); }

float textToFloat(const char* text) { return float(leadingDouble(text)); }

// A copy of at most max bytes, shortened to the start of a cut character.
MvString utf8ToString(const char* text, size_t max) {
    size_t n = std::strlen(text);
    if (n <= max) return MvString(text);
    return MvString(std::string(text, utf8CutLength(text, n, max)).c_str());
}

void setFound(bool* found, bool value) {
    if (found) *found = value;
}

// ---- the streaming reader ----

void readerError(void*, xmlErrorPtr error) { logStructuredError(nullptr, error); }

// Reads the named attribute of the reader's current element; null when absent, and
// for every attribute of a document that declares entities.
xmlChar* readerAttr(xmlTextReaderPtr reader, const char* name, bool* found) {
    setFound(found, false);
    if (!reader || !name) return nullptr;
    if (declaresEntities(readerDocument(reader))) return nullptr;
    if (xmlTextReaderMoveToAttribute(reader, BAD_CAST name) != 1) return nullptr;
    xmlChar* value = xmlTextReaderValue(reader);
    xmlTextReaderMoveToElement(reader);
    if (!value) value = xmlStrdup(BAD_CAST "");
    setFound(found, value != nullptr);
    return value;
}

// ---- escaping ----

// The length of the valid UTF-8 character at s (n bytes available), 0 when invalid.
size_t utf8CharLength(const unsigned char* s, size_t n) {
    unsigned char c = s[0];
    if (c < 0x80) return 1;
    auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 2) return 0;
        if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && s[1] > 0x9F) return 0;  // surrogates
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 2) return 0;
        if (c == 0xF0 && s[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && s[1] > 0x8F) return 0;  // above U+10FFFF
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Calls put(piece, length) for every output piece of the escaped text; stops early
// when put returns false. Returns false when stopped.
template <typename Put>
bool escapePieces(const char* source, size_t length, Put put) {
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        if (c >= 0x80) {
            size_t len = utf8CharLength(s + i, length - i);
            if (len == 0) {  // not a whole valid character: drop the byte
                ++i;
                continue;
            }
            bool nonChar = len == 3 && c == 0xEF && s[i + 1] == 0xBF && (s[i + 2] == 0xBE || s[i + 2] == 0xBF);
            if (!nonChar && !put(source + i, len)) return false;
            i += len;
            continue;
        }
        const char* piece;
        switch (c) {
            case '\t': piece = "&#x09;"; break;
            case '\n': piece = "&#x0A;"; break;
            case '\r': piece = "&#x0D;"; break;
            case '"': piece = "&quot;"; break;
            case '&': piece = "&amp;"; break;
            case '\'': piece = "&#39;"; break;
            case '<': piece = "&lt;"; break;
            case '>': piece = "&gt;"; break;
            default: piece = nullptr; break;
        }
        bool ok;
        if (piece) {
            ok = put(piece, std::strlen(piece));
        } else {
            char one = c < 0x20 ? ' ' : char(c);
            ok = put(&one, 1);
        }
        if (!ok) return false;
        ++i;
    }
    return true;
}

}  // namespace

// ---- documents ----------------------------------------------------------------------------

xmlDocPtr parseXMLFile(const char* path) {
    if (!path) return nullptr;
    initLibxml();
    xmlDocPtr parsed = nullptr;
    KeepFirstError errors;
    int fd = openForReading(path);
    if (fd >= 0) {
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (ctxt) {
            ctxt->sax->entityDecl = refuseEntityDecl;
            ctxt->sax->unparsedEntityDecl = refuseUnparsedEntityDecl;
            ctxt->_private = nullptr;
            parsed = xmlCtxtReadIO(ctxt, readFd, closeFd, reinterpret_cast<void*>(intptr_t(fd)), path, nullptr,
                                   kParseOptions);
            const bool refused = ctxt->_private != nullptr || declaresEntities(parsed);
            if ((!ctxt->wellFormed || refused) && parsed) {
                xmlFreeDoc(parsed);
                parsed = nullptr;
            }
            if (refused) {
                debugLog(kEntityRefused, path);
                xmlFreeParserCtxt(ctxt);
                return nullptr;
            }
            xmlFreeParserCtxt(ctxt);
        } else {
            ::close(fd);
        }
    }
    // One line per failed file; libxml2's own messages about it stay out of the log
    // and off the console.
    if (!parsed) debugLog("error: XML not parsed successfully '%s'", path);
    return parsed;
}

bool openXMLFile(const char* path, const char* rootName, xmlDocPtr* doc, xmlNodePtr* node, bool toChildren,
                 bool showDebugInfo) {
    if (showDebugInfo) debugLog("openXMLFile starting (showDebugInfo=true)");
    if (!path || !rootName || !doc || !node) {
        if (showDebugInfo) debugLog("error: params not ok (NULL)");
        return false;
    }
    if (!MvFileSystem::fileExists(path)) {
        if (showDebugInfo) debugLog("error: file does not exist");
        return false;
    }
    *node = nullptr;
    *doc = nullptr;

    xmlDocPtr parsed = parseXMLFile(path);
    if (showDebugInfo) debugLog("xmlParseFile finished");
    if (!parsed) return false;

    xmlNodePtr root = xmlDocGetRootElement(parsed);
    if (showDebugInfo) debugLog("xmlDocGetRootElement finished");
    if (!root) {
        debugLog("error: XML is empty '%s'", path);
        xmlFreeDoc(parsed);
        return false;
    }
    if (xmlStrcmp(root->name, BAD_CAST rootName) != 0) {
        debugLog("error: XML root node is NOT '%s' in '%s'", rootName, path);
        xmlFreeDoc(parsed);
        return false;
    }
    *doc = parsed;
    *node = root;
    if (toChildren) {
        *node = root->children;
        if (showDebugInfo) debugLog("getting xmlChildrenNode finished");
    }
    if (showDebugInfo) debugLog("XML parsed OK");
    return true;
}

void closeXMLFile(xmlDocPtr doc) {
    if (doc) xmlFreeDoc(doc);
}

// ---- attributes of document elements ------------------------------------------------------

xmlChar* getXMLAttr(xmlNodePtr node, const char* name, bool* found) {
    xmlChar* value = (node && name) ? xmlGetProp(node, BAD_CAST name) : nullptr;
    setFound(found, value != nullptr);
    return value;
}

bool getXMLAttrBool(xmlNodePtr node, const char* name, bool* found) {
    xmlChar* value = getXMLAttr(node, name, found);
    if (!value) return false;
    bool result = isTrueWord(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

int getXMLAttrInt(xmlNodePtr node, const char* name, bool* found) {
    xmlChar* value = getXMLAttr(node, name, found);
    if (!value) return -1;
    int result = textToInt(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

float getXMLAttrFloat(xmlNodePtr node, const char* name, bool* found) {
    xmlChar* value = getXMLAttr(node, name, found);
    if (!value) return 0.0f;
    float result = textToFloat(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

MvString getXMLAttrString(xmlNodePtr node, const char* name, bool* found) {
    xmlChar* value = getXMLAttr(node, name, found);
    if (!value) return MvString(u"");
    MvString result = utf8ToString(reinterpret_cast<const char*>(value), kMaxAttrBytes);
    xmlFree(value);
    return result;
}

// ---- the streaming reader ----------------------------------------------------------------------

// ---- SAX2 over a whole file ------------------------------------------------------------------

namespace {

struct SaxState {
    void* userData = nullptr;
    bool refused = false;
    bool attributeDefaultRefused = false;
};

void saxRefuseEntity(void* context) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (auto* state = static_cast<SaxState*>(ctxt->_private)) state->refused = true;
    xmlStopParser(ctxt);
}

// A declaration with a default value (plain or #FIXED) is refused; one without
// (#IMPLIED, #REQUIRED) gives no element anything and is passed over.
void saxAttributeDecl(void* context, const xmlChar*, const xmlChar*, int, int, const xmlChar* defaultValue,
                      xmlEnumerationPtr tree) {
    if (tree) xmlFreeEnumeration(tree);  // ours to free
    if (!defaultValue) return;
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (auto* state = static_cast<SaxState*>(ctxt->_private)) state->attributeDefaultRefused = true;
    saxRefuseEntity(context);
}

void saxEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    saxRefuseEntity(context);
}

void saxUnparsedEntityDecl(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    saxRefuseEntity(context);
}

}  // namespace

void* saxUserData(void* context) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    auto* state = ctxt ? static_cast<SaxState*>(ctxt->_private) : nullptr;
    return state ? state->userData : nullptr;
}

bool saxElementIsEmpty(void* context) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (!ctxt || !ctxt->input || !ctxt->input->cur || !ctxt->input->base) return false;
    const xmlChar* cur = ctxt->input->cur;
    return cur - ctxt->input->base >= 2 && cur[-2] == '/' && cur[-1] == '>';
}

MvSaxResult parseXMLFileSAX(const char* path, xmlSAXHandler* handler, void* userData) {
    if (!path || !handler) return kSaxCannotOpen;
    initLibxml();
    const int fd = openForReading(path);
    if (fd < 0) {
        debugLog("error: can not open '%s': %s", path, std::strerror(errno));
        return kSaxCannotOpen;
    }
    handler->entityDecl = saxEntityDecl;
    handler->unparsedEntityDecl = saxUnparsedEntityDecl;
    handler->attributeDecl = saxAttributeDecl;
    SaxState state;
    state.userData = userData;
    // Null user data: the callbacks get the context itself.
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(handler, nullptr, nullptr, 0, path);
    if (!ctxt) {
        ::close(fd);
        debugLog("error: can not read '%s'", path);
        return kSaxCannotOpen;
    }
    // References are replaced in the values the handler gets ("&amp;" as "&", not as
    // "&#38;"). Only the predefined and character references can be met: every entity
    // declaration is refused before it is made, and the handler loads no external subset.
    xmlCtxtUseOptions(ctxt, kParseOptions | XML_PARSE_NOENT);
    ctxt->_private = &state;
    // Pieces of 256 KB: large enough that the parser's own work dominates.
    constexpr size_t kPiece = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    bool readError = false;
    for (;;) {
        const int n = readFd(reinterpret_cast<void*>(intptr_t(fd)), buffer.get(), int(kPiece));
        if (n < 0) {
            readError = true;
            debugLog("error: reading '%s': %s", path, std::strerror(errno));
            break;
        }
        if (n == 0) break;
        if (xmlParseChunk(ctxt, buffer.get(), n, 0) != 0 || ctxt->disableSAX || state.refused) break;
    }
    if (!readError && !ctxt->disableSAX && !state.refused) xmlParseChunk(ctxt, nullptr, 0, 1);
    ::close(fd);
    const bool wellFormed = ctxt->wellFormed && !readError && !ctxt->disableSAX;
    ctxt->_private = nullptr;
    // What the handler's default callbacks built (the document and its DTD, made before
    // a refused declaration stopped the parse) is the caller's to free.
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    if (state.refused) {
        debugLog(state.attributeDefaultRefused ? kAttributeDefaultRefused : kEntityRefused, path);
        return kSaxRefused;
    }
    return wellFormed ? kSaxDone : kSaxMalformed;
}

// ---- the streaming reader (continued) ----------------------------------------------------------

xmlTextReaderPtr openXMLReader(const char* path) {
    if (!path) return nullptr;
    initLibxml();
    int fd = openForReading(path);
    if (fd < 0) {
        debugLog("error: can not open '%s': %s", path, std::strerror(errno));
        return nullptr;
    }
    xmlTextReaderPtr reader =
        xmlReaderForIO(readFd, closeFd, reinterpret_cast<void*>(intptr_t(fd)), path, nullptr, kParseOptions);
    if (!reader) {
        debugLog("error: can not read '%s'", path);
        return nullptr;
    }
    xmlTextReaderSetStructuredErrorHandler(reader, readerError, nullptr);
    return reader;
}

int readXMLReader(xmlTextReaderPtr reader) {
    if (!reader) return -1;
    initLibxml();
    int rc = xmlTextReaderRead(reader);
    if (rc == 1 && declaresEntities(readerDocument(reader))) {
        const xmlChar* url = xmlTextReaderConstBaseUri(reader);
        debugLog(kEntityRefused, url ? reinterpret_cast<const char*>(url) : "");
        xmlTextReaderClose(reader);
        return -1;
    }
    return rc;
}

void closeXMLReader(xmlTextReaderPtr reader) {
    if (reader) xmlFreeTextReader(reader);
}

bool getReaderAttrBool(xmlTextReaderPtr reader, const char* name, bool* found) {
    xmlChar* value = readerAttr(reader, name, found);
    if (!value) return false;
    bool result = isTrueWord(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

int getReaderAttrInt(xmlTextReaderPtr reader, const char* name, bool* found) {
    xmlChar* value = readerAttr(reader, name, found);
    if (!value) return -1;
    int result = textToInt(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

float getReaderAttrFloat(xmlTextReaderPtr reader, const char* name, bool* found) {
    xmlChar* value = readerAttr(reader, name, found);
    if (!value) return 0.0f;
    float result = textToFloat(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

MvString getReaderAttrString(xmlTextReaderPtr reader, const char* name, bool* found) {
    xmlChar* value = readerAttr(reader, name, found);
    if (!value) return MvString(u"");
    MvString result = utf8ToString(reinterpret_cast<const char*>(value), kMaxAttrBytes);
    xmlFree(value);
    return result;
}

MvColour getReaderAttrColour(xmlTextReaderPtr reader, const char* name, bool* found) {
    xmlChar* value = readerAttr(reader, name, found);
    if (!value) return MvColour{0.0f, 0.0f, 0.0f, 1.0f};
    MvColour result = colourFromText(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

// ---- property lists ------------------------------------------------------------------------------

int getPlistNodeKind(xmlNodePtr node) {
    if (!node || node->type != XML_ELEMENT_NODE || !node->name) return kPlistOther;
    static const struct {
        const char* name;
        int kind;
    } kinds[] = {{"plist", kPlistRoot},  {"key", kPlistKey},   {"integer", kPlistInteger}, {"string", kPlistString},
                 {"dict", kPlistDict},   {"array", kPlistArray}, {"date", kPlistDate},     {"data", kPlistData},
                 {"true", kPlistBool},   {"false", kPlistBool},  {"real", kPlistReal}};
    for (const auto& k : kinds)
        if (xmlStrcmp(node->name, BAD_CAST k.name) == 0) return k.kind;
    return kPlistOther;
}

bool isPlistTrue(xmlNodePtr node) {
    return node && node->type == XML_ELEMENT_NODE && node->name && xmlStrcmp(node->name, BAD_CAST "true") == 0;
}

int getPlistInt(xmlNodePtr node) {
    if (!node) return 0;
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return 0;
    int result = MvString(reinterpret_cast<const char*>(content)).toInt();
    xmlFree(content);
    return result;
}

void getPlistString(xmlNodePtr node, MvString* out) {
    if (!node || !out) return;
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return;
    if (content[0]) *out = MvString(reinterpret_cast<const char*>(content));
    xmlFree(content);
}

// ---- writing ------------------------------------------------------------------------------------

void escapeXMLText(const char* source, char* destination) {
    if (!destination) return;
    char* d = destination;
    if (source) {
        escapePieces(source, std::strlen(source), [&](const char* piece, size_t n) {
            std::memcpy(d, piece, n);
            d += n;
            return true;
        });
    }
    *d = 0;
}

bool escapeXMLText(const char* source, char* destination, size_t size) {
    if (!destination || size == 0) return false;
    size_t used = 0;
    bool whole = true;
    if (source) {
        whole = escapePieces(source, std::strlen(source), [&](const char* piece, size_t n) {
            if (used + n > size - 1) return false;
            std::memcpy(destination + used, piece, n);
            used += n;
            return true;
        });
    }
    destination[used] = 0;
    return whole;
}

std::string escapeXMLText(std::string_view source) {
    std::string out;
    out.reserve(source.size() + 16);
    // Stops at an embedded NUL, as the C-string forms do.
    size_t n = source.find('\0');
    if (n == std::string_view::npos) n = source.size();
    escapePieces(source.data(), n, [&](const char* piece, size_t len) {
        out.append(piece, len);
        return true;
    });
    return out;
}

std::string escapeXMLText(const char* source) { return source ? escapeXMLText(std::string_view(source)) : std::string(); }

std::string escapeXMLText(const MvString& source) { return escapeXMLText(std::string_view(source.toStdString())); }

bool writeXMLHeader(MvSafeFileWriter& out, const MvString& path) {
    if (!out.open(path)) return false;
    out.imbue(std::locale::classic());
    out << "\xEF\xBB\xBF" << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.setf(std::ios::showpoint);
    out.precision(4);
    return true;
}
