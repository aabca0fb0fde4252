// Conversions between toolkit strings and the program's narrow and wide texts.
#pragma once

#include <wx/string.h>

// The toolkit string of a UTF-8 text (null gives the empty string).
wxString wxStringFromUTF8(const char* text);

// The functions below write into the caller's buffer of `size` elements and always
// terminate it (nothing for a null buffer or size < 1). A text that does not fit is
// cut before the first character that would not fit whole. They return the number
// of elements written before the terminator.

// UTF-8.
int wxStringToUTF8(const wxString& s, char* buffer, int size);
// The narrow encoding of the current locale; characters it cannot hold become '?'.
int wxStringToAnsi(const wxString& s, char* buffer, int size);
// UTF-16 (surrogate pairs for characters beyond the basic plane).
int wxStringToWide(const wxString& s, char16_t* buffer, int size);
