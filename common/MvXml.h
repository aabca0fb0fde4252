// XML helpers: reading documents and the streaming reader with libxml2, typed
// attribute readers, the property-list helpers of the iTunes import, and writing XML
// files safely.
//
// Reading. Files are parsed without network access and without loading external
// entities or DTDs; parser messages go to the diagnostics log, not to the console.
// A document that declares entities is refused as unreadable (logged): none of our
// formats uses them, and expanding them costs time quadratic in the file's size.
//
//     xmlDocPtr doc;
//     xmlNodePtr node;
//     if (!openXMLFile(path8, "favorites", &doc, &node, true, false)) return false;
//     for (; node; node = node->next) { ... getXMLAttrInt(node, "type") ... }
//     closeXMLFile(doc);
//
// For large files (the music database) openXMLReader() gives libxml2's streaming
// text reader; getReaderAttr*() read the attributes of its current element.
//
// Writing. Every XML file goes through an MvSafeFileWriter: writeXMLHeader() opens it
// (a temporary file next to the target), writes the byte-order mark and the XML
// declaration and sets the number format (fixed point, four digits after the point,
// independent of the locale). The caller writes the root element with its version
// attribute and the content, passing every text value through escapeXMLText(), and
// ends with commit(), which replaces the old file only when everything was written:
//
//     MvSafeFileWriter out;
//     if (!writeXMLHeader(out, path)) return false;
//     out << "<preferences version=\"100\">\n";
//     out << "\t<pref name=\"" << name << "\" value=\"" << escapeXMLText(text) << "\" type=\"3\" />\n";
//     out << "\t<pref name=\"Gain\" value=\"" << 0.5f << "\" type=\"2\" />\n";  // value="0.5000"
//     out << "</preferences>\n";
//     return out.commit();  // false on a full disk: the old file is still whole
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include "common/MvSafeFileWriter.h"
#include "common/MvString.h"
#include "common/MvUtils.h"

// ---- documents -----------------------------------------------------------------------

// Parses the file at the UTF-8 path with the safe options above, without looking at
// its root. The document, or null (logged) when the file cannot be read or is not
// well-formed; free it with closeXMLFile.
xmlDocPtr parseXMLFile(const char* path);

// Parses the file at the UTF-8 path and checks that its root element is named
// rootName (case-sensitive). On success *doc is open and *node is the root element,
// or the root's first child when toChildren is set; the caller closes the document
// with closeXMLFile. After false there is nothing to close. A parse error, a missing
// root and a wrong root name are always logged; the other steps only with
// showDebugInfo.
bool openXMLFile(const char* path, const char* rootName, xmlDocPtr* doc, xmlNodePtr* node, bool toChildren,
                 bool showDebugInfo);
// Frees the document and everything read from it; nothing for null.
void closeXMLFile(xmlDocPtr doc);

// ---- attributes of document elements --------------------------------------------------
// Each sets *found (when given) to whether the attribute exists. A null node reads
// as an element without attributes.

// The raw UTF-8 value, freed by the caller with xmlFree; null when absent.
xmlChar* getXMLAttr(xmlNodePtr node, const char* name, bool* found = nullptr);
// True for the words "OK", "YES", "Y", "TRUE", "1" in any case; false when absent.
bool getXMLAttrBool(xmlNodePtr node, const char* name, bool* found = nullptr);
// The value as a decimal integer (atoi rules, held to the int range); -1 when absent.
int getXMLAttrInt(xmlNodePtr node, const char* name, bool* found = nullptr);
// The value as a real number (atof rules, always with '.' as decimal point); 0 when absent.
float getXMLAttrFloat(xmlNodePtr node, const char* name, bool* found = nullptr);
// The value's first 8191 bytes (never cutting a character) as MvString; empty when absent.
MvString getXMLAttrString(xmlNodePtr node, const char* name, bool* found = nullptr);

// ---- the streaming reader ----------------------------------------------------------------

// A streaming text reader over the file at the UTF-8 path, with the same safe parser
// options as openXMLFile; its messages go to the diagnostics log. Null (logged) when
// the file cannot be opened. Free it with closeXMLReader.
xmlTextReaderPtr openXMLReader(const char* path);
// xmlTextReaderRead that refuses a document declaring entities: -1 (logged) as soon
// as the declaration has been read, and the reader is closed. The attribute readers
// below read nothing from such a document whichever way it is stepped through.
int readXMLReader(xmlTextReaderPtr reader);
void closeXMLReader(xmlTextReaderPtr reader);

// Attributes of the reader's current element, read as the document readers above
// read them. The reader is left on the element.
bool getReaderAttrBool(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
int getReaderAttrInt(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
float getReaderAttrFloat(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
MvString getReaderAttrString(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
// The colour of "#RRGGBB" / "#RRGGBBAA" (parseColour, common/MvUtils.h); (0, 0, 0, 1)
// when absent.
MvColour getReaderAttrColour(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);

// ---- streaming a whole file through SAX2 -------------------------------------------------

enum MvSaxResult {
    kSaxDone = 0,         // the whole document was read and is well-formed
    kSaxCannotOpen = 1,   // the file could not be opened (logged)
    kSaxMalformed = 2,    // not well-formed; everything before the error was reported
    kSaxRefused = 3,      // the document declares entities (logged as the readers above) or
                          // attribute defaults
};
// Reads the file at the UTF-8 path in pieces and hands its events to the SAX2
// handler (startElementNs, endElementNs, ...; set initialized to XML_SAX2_MAGIC), with
// the safe options above. Every element that is complete before an error reaches the
// handler. The handler's callbacks get the parser context: saxUserData() gives back
// userData, and xmlStopParser() on it ends the read (reported as kSaxMalformed).
// The handler's entityDecl, unparsedEntityDecl and attributeDecl are replaced by the
// refusal (an attribute declaration only when it gives a default value).
MvSaxResult parseXMLFileSAX(const char* path, xmlSAXHandler* handler, void* userData);
void* saxUserData(void* context);
// Whether the element the handler's startElementNs was just given ends with "/>".
bool saxElementIsEmpty(void* context);

// ---- property lists (iTunes library) ---------------------------------------------------------

enum MvPlistKind {
    kPlistOther = 0,
    kPlistKey = 1,
    kPlistInteger = 2,
    kPlistString = 3,
    kPlistDict = 4,
    kPlistArray = 5,
    kPlistDate = 6,
    kPlistData = 7,
    kPlistBool = 8,  // "true" and "false"
    kPlistReal = 9,
    kPlistRoot = 100,  // "plist"
};

// The kind of an element by its name; 0 for other elements, other nodes and null.
int getPlistNodeKind(xmlNodePtr node);
// True when the element exists and is named "true".
bool isPlistTrue(xmlNodePtr node);
// The element's text as a decimal integer (MvString::toInt); 0 when it has none.
int getPlistInt(xmlNodePtr node);
// Sets *out to the element's text; leaves *out unchanged when there is none.
void getPlistString(xmlNodePtr node, MvString* out);

// ---- writing ----------------------------------------------------------------------------------

// Escapes UTF-8 text for a double-quoted attribute value: TAB, LF and CR become
// "&#x09;", "&#x0A;", "&#x0D;", '"' "&quot;", '&' "&amp;", '\'' "&#39;", '<' "&lt;",
// '>' "&gt;"; other control characters become a blank; U+FFFE and U+FFFF are dropped,
// and so is every byte that is not part of a whole, valid UTF-8 character (a text cut
// inside a character loses only the cut piece). The result is always valid UTF-8.
//
// The destination must hold 6 bytes per source byte plus the terminator.
void escapeXMLText(const char* source, char* destination);
// Bounded form: writes at most size - 1 bytes plus the terminator, never a part of an
// entity or a character. False when the text did not fit whole.
bool escapeXMLText(const char* source, char* destination, size_t size);
// The escaped text as a string, for writing to a stream.
std::string escapeXMLText(std::string_view source);
std::string escapeXMLText(const char* source);
std::string escapeXMLText(const MvString& source);

// Opens the writer on the file (see MvSafeFileWriter) and writes the byte-order mark
// EF BB BF and "<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>" plus a line
// feed; real numbers written afterwards print in fixed point with four digits after
// the point (120.0000, 0.5000). False, with the stream's fail state set, when the file
// cannot be created. The caller finishes with out.commit().
bool writeXMLHeader(MvSafeFileWriter& out, const MvString& path);
