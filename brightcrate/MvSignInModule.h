#pragma once
// Finds and loads the sign-in module (MvSignInPage.h) once, at the first sign-in. The module
// is looked for in the program's own folder. It stays loaded for the rest of the process
// (the web engine it brings keeps threads and registrations of its own).
#include <string>

#include "brightcrate/MvSignInPage.h"

namespace mvsignin {

// The module's factory, loaded on first use; null when the module is missing or does not
// fit (a diagnostics line says why, once per failed load).
MakePage pageFactory();
// The folder the module is looked for in from now on (empty: the program's folder). A failed
// load is tried again after a change.
void useModuleFolder(const std::string& folder);
// The folder holding the running program.
std::string programFolder();

}  // namespace mvsignin
