// The host's plug-in bases and the process-wide registry of plug-in descriptors.
#include "PagePlugin.h"
#include "Plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace {
// Registered descriptors in registration order; a deque keeps their addresses stable.
std::deque<PluginDesc> &Registry() {
  // Created on first use, so static initialisers in other files can register descriptors in any
  // order.
  static std::deque<PluginDesc> *R = new std::deque<PluginDesc>(); // lives as long as the process
  return *R;
}
// What a plug-in whose name was never registered is bound to.
PluginDesc &Unregistered() {
  static PluginDesc *D = new PluginDesc(nullptr, "", Plugin::NONE, 0, nullptr, 0);
  return *D;
}
// Null is copied as an empty name, so the result is never null. The copy includes the terminator
// ("abc" takes 4 bytes) and must be released with free.
char *CopyName(const char *N) {
  size_t L = std::strlen(N ? N : "");
  char *C = static_cast<char *>(std::malloc(L + 1));
  if (!C)
    throw std::bad_alloc();
  std::memcpy(C, N ? N : "", L + 1);
  return C;
}
PluginDesc &DescriptorFor(const String &Name) {
  PluginDesc *D = PluginDesc::FindRegistered(Name);
  return D ? *D : Unregistered();
}
} // namespace

// The descriptor is looked up by name here, so a plug-in constructed before its descriptor is
// registered gets the Unregistered one.
Plugin::Plugin(const String &N) : UpdateFreq(0), Name(N), Descriptor(DescriptorFor(N)) {}
Plugin::~Plugin() {}
void Plugin::LoadSettings(VarTable *) {}
String Plugin::GetName() const { return Name; }
String Plugin::GetPluginFullName() const { return Name; }

PagePlugin::PagePlugin(const String &N) : Plugin(N), Flags(FClear), NumAccesses(0) {}
PagePlugin::~PagePlugin() {}
String PagePlugin::GetPluginFullName() const { return FullName.Length() ? FullName : Name; }
int PagePlugin::MergeState(Serialize &) { return 0; }
int PagePlugin::TakeRecords(PagePlugin &) { return 0; }

// Rewrites N in place and returns how many bytes were replaced: "my plug/in" becomes "my_plug_in"
// and gives 2. The test is per byte, so a character encoded in several bytes becomes several
// underscores.
int PagePlugin::ValidateName(String &N) {
  int Replaced = 0;
  for (int i = 0; i < N.Length(); ++i) {
    char C = static_cast<const String &>(N)[i];
    bool Ok = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
              C == '.' || C == '_' || C == '-';
    if (!Ok) {
      N[i] = '_';
      ++Replaced;
    }
  }
  return Replaced;
}

PluginDesc::PluginDesc(CreateFn Create, const char *N, Plugin::PluginType T, int V,
                       CreateDataFn CreateData, int P)
    : CreateInstance(Create), CreateInstanceData(CreateData), Priority(P), Name(CopyName(N)),
      Type(T), Version(V) {}

// Name is duplicated because each descriptor frees its own in the destructor.
PluginDesc::PluginDesc(const PluginDesc &D)
    : Object(), CreateInstance(D.CreateInstance), CreateInstanceData(D.CreateInstanceData),
      Priority(D.Priority), Name(CopyName(D.Name)), PluginSourcePath(D.PluginSourcePath),
      PluginSourceURL(D.PluginSourceURL), Type(D.Type), Version(D.Version) {}

PluginDesc &PluginDesc::operator=(const PluginDesc &D) {
  if (this == &D)
    return *this;
  // Copied before the old name is freed: if the allocation throws, this descriptor is still
  // intact.
  char *N = CopyName(D.Name);
  std::free(Name);
  Name = N;
  CreateInstance = D.CreateInstance;
  CreateInstanceData = D.CreateInstanceData;
  Priority = D.Priority;
  PluginSourcePath = D.PluginSourcePath;
  PluginSourceURL = D.PluginSourceURL;
  Type = D.Type;
  Version = D.Version;
  return *this;
}

PluginDesc::~PluginDesc() { std::free(Name); }

// The registry keeps its own copy, so the source path is set on that copy and not on this object.
// A name registered twice is stored twice.
void PluginDesc::RegisterPlugin() const {
  Registry().push_back(*this);
  PluginDesc &Kept = Registry().back();
  // Remember which file the plug-in came from.
  Dl_info Info;
  // The address of the factory function tells dladdr which loaded file contains it. Without a
  // factory, or when the look-up fails, the path copied from this object stays.
  if (CreateInstance && dladdr(reinterpret_cast<void *>(CreateInstance), &Info) && Info.dli_fname)
    Kept.PluginSourcePath = String(Info.dli_fname);
}

int PluginDesc::GetNumRegistered() { return static_cast<int>(Registry().size()); }
PluginDesc *PluginDesc::GetRegistered(int i) {
  if (i < 0 || i >= GetNumRegistered())
    return nullptr;
  return &Registry()[static_cast<size_t>(i)];
}
// Scans in registration order, so the earliest of several descriptors with an equal name wins;
// null means none matched.
PluginDesc *PluginDesc::FindRegistered(const String &N) {
  CSString Wanted(N);
  for (PluginDesc &D : Registry())
    if (Wanted.Compare(CSString(D.Name)) == 0)
      return &D;
  return nullptr;
}

// Only names are compared, so two versions of one plug-in rank as equal. O must be a PluginDesc,
// as the cast is unchecked.
int PluginDesc::Compare(const Object &O) const {
  return CSString(Name).Compare(CSString(static_cast<const PluginDesc &>(O).Name));
}
ostream &PluginDesc::print(ostream &O) const { return O << Name << " " << Version; }
