// ModuleLoader: finds the report module beside the program and loads it, which registers its pages.
#ifndef BREAKOUT_APP_MODULELOADER_H
#define BREAKOUT_APP_MODULELOADER_H

#include <string>
#include <vector>

namespace breakout {

/// Where the module is looked for when none is named: beside the program (the build tree), then
/// in the installed module folder relative to the program. Returns the candidates in that order.
/// \p ExeDir is the program's folder ("" means the folder of /proc/self/exe).
std::vector<std::string> DefaultModuleCandidates(const std::string &ExeDir = "");

/// The folder of the running program (from /proc/self/exe), or "." when it cannot be told.
std::string ProgramDirectory();

/// Loads the module at \p Path with dlopen(RTLD_NOW | RTLD_LOCAL); its static registrars add
/// its pages to the registry while it loads. A path without "/" is taken relative to the current
/// folder, not searched for in the library path. On failure returns false with \p Error set to
/// the loader's message (dlerror). The module is never unloaded: pages made from it may live
/// until the process ends, and their code and descriptors must stay mapped that long.
bool LoadModule(const std::string &Path, std::string &Error);

/// The module to load: \p Requested when it is not empty, else the first default candidate that
/// exists. When nothing is found, returns false with \p Error naming the places looked at.
bool ResolveModulePath(const std::string &Requested, std::string &Path, std::string &Error);

} // namespace breakout

#endif
