// ModuleLoader: the default module locations and the dlopen call.
#include "pages/ModuleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace breakout {

// Settles which file is the report module and opens it as a shared library. ResolveModulePath
// yields a path, built from ProgramDirectory unless the caller named one, and LoadModule opens the
// path it is given. Both report failure by returning false with a text in Error.
std::string ProgramDirectory() {
  std::vector<char> Buf(PATH_MAX + 1);
  ssize_t N = ::readlink("/proc/self/exe", Buf.data(), Buf.size() - 1);
  // readlink cuts a long path without an error, so a result that fills the whole space counts as
  // unknown.
  if (N <= 0 || size_t(N) >= Buf.size() - 1)
    return ".";
  std::string Exe(Buf.data(), size_t(N));
  size_t Slash = Exe.rfind('/');
  if (Slash == std::string::npos)
    return ".";
  if (Slash == 0)
    return "/";
  return Exe.substr(0, Slash);
}

std::vector<std::string> DefaultModuleCandidates(const std::string &ExeDir) {
  std::string Dir = ExeDir.empty() ? ProgramDirectory() : ExeDir;
  if (Dir.size() > 1 && Dir.back() == '/')
    Dir.pop_back();
  // The root already ends in its slash; "/opt/app/" has become "/opt/app" and gets one back.
  std::string Prefix = Dir == "/" ? "/" : Dir + "/";
  return {Prefix + BREAKOUT_MODULE_NAME,
          Prefix + BREAKOUT_MODULE_INSTALL_REL + "/" + BREAKOUT_MODULE_NAME};
}

bool ResolveModulePath(const std::string &Requested, std::string &Path, std::string &Error) {
  // A named path is not checked here; a wrong one fails in LoadModule.
  if (!Requested.empty()) {
    Path = Requested;
    return true;
  }
  std::vector<std::string> Candidates = DefaultModuleCandidates();
  for (const std::string &C : Candidates) {
    struct stat St;
    if (::stat(C.c_str(), &St) == 0 && S_ISREG(St.st_mode)) {
      Path = C;
      return true;
    }
  }
  Error = "cannot find the report module; looked for " + Candidates[0] + " and " + Candidates[1] +
          " (name one with --module PATH)";
  return false;
}

bool LoadModule(const std::string &Path, std::string &Error) {
  std::string Name = Path.find('/') == std::string::npos ? "./" + Path : Path;
  ::dlerror();
  void *Handle = ::dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    // dlerror may return null, which a std::string must not be assigned from.
    const char *Msg = ::dlerror();
    Error = Msg ? Msg : (Path + ": cannot load the module");
    return false;
  }
  // Deliberately kept open for the life of the process (see the header).
  return true;
}

} // namespace breakout
