// Comparing texts in the user's locale (ICU's collator), with and without case.
//
// The locale comes from the environment (LC_ALL, then LC_COLLATE, then LANG; "C",
// "POSIX" or nothing give the root order, which suits English). Texts the collator
// finds equal but that differ in their code units (a composed and a decomposed
// accent, an invisible control character) are ordered by their code units, so that
// two texts compare equal exactly when they are the same (ignoring case: when their
// case-folded forms are the same).
//
// Every thread uses collators of its own; the comparisons may run on any thread
// except the audio thread (they may allocate).
#pragma once

#include <string>

// Negative, 0 or positive for texts of n16a / n16b UTF-16 code units.
int collateTexts(const char16_t* a, int lengthA, const char16_t* b, int lengthB, bool noCase);

// A sort key: comparing two keys as byte strings (std::string's operator<) gives the
// order of collateTexts. For sorting long lists: one key per text, then byte compares.
std::string collationSortKey(const char16_t* text, int length, bool noCase);

// Appends the collation key alone (no tie-break), up to and including its final 0
// byte, which no other byte of it is: keys of texts the collator finds equal are
// equal. Returns the bytes appended. For making many keys into one block.
size_t appendCollationKey(const char16_t* text, int length, bool noCase, std::string& out);

// Sets the collation locale ("de_DE.UTF-8", "en", ...); null or empty reads the
// environment again. Takes effect on every thread's next comparison.
void setCollationLocale(const char* locale);
// The ICU locale name in use ("" for the root order).
std::string getCollationLocale();
