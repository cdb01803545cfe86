// Tests of registration: loading the report module at run time registers its two pages, in order,
// each with the factories of its own class. This suite does not link the module.
#include "PagePlugin.h"
#include "Plugin.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

// Copies by the string's own length, so a NUL byte inside the text would survive and count in the
// comparisons.
std::string Text(const String &S) { return std::string((const char *)S, S.Length()); }

// typeid on the reference gives the class of the object itself, not Plugin. __cxa_demangle
// allocates its result with malloc, so the text is copied before the free. When demangling fails,
// the mangled name is returned, and free(nullptr) does nothing.
std::string ClassName(const Plugin &P) {
  int Status = 0;
  char *Name = abi::__cxa_demangle(typeid(P).name(), nullptr, nullptr, &Status);
  std::string Out = Status == 0 && Name ? Name : typeid(P).name();
  std::free(Name);
  return Out;
}

// Loads the module once per process and remembers how many descriptors existed before.
struct LoadedModule {
  int RegisteredBefore = -1;
  void *Handle = nullptr;
  std::string Error;
  LoadedModule() {
    // Must come before dlopen: the module's static objects are constructed during that call, and
    // their registrations would be in the count.
    RegisteredBefore = PluginDesc::GetNumRegistered();
    // RTLD_NOW resolves every function at once, so a missing symbol fails here with a message in
    // Error rather than at a later call.
    Handle = dlopen(BREAKOUT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!Handle)
      Error = dlerror();
  }
};
// Whichever test runs first does the loading, so each test can also run alone.
const LoadedModule &Module() {
  static LoadedModule *M = new LoadedModule(); // stays loaded for the life of the process
  return *M;
}

TEST(PluginDlopen, RegistersExactlyTwoPagesInOrder) {
  const LoadedModule &M = Module();
  ASSERT_NE(M.Handle, nullptr) << M.Error;
  EXPECT_EQ(M.RegisteredBefore, 0) << "the suite must not link the module";
  ASSERT_EQ(PluginDesc::GetNumRegistered(), 2);

  struct Want {
    const char *Name;
    int Version;
    const char *Class;
  } Expected[] = {{"PathBreakout", 101, "PPPathBreakout"},
                  {"DetailedBreakout", 101, "DetailedBreakout"}};
  // Position matters as well as content: descriptor 0 must be the path page. Its class,
  // PPPathBreakout, differs from its registered name, so the two are checked separately.
  for (int i = 0; i < 2; ++i) {
    PluginDesc *D = PluginDesc::GetRegistered(i);
    ASSERT_NE(D, nullptr);
    SCOPED_TRACE(Expected[i].Name);
    EXPECT_STREQ(D->Name, Expected[i].Name);
    EXPECT_EQ(D->Version, Expected[i].Version);
    EXPECT_EQ(D->Priority, -1);
    EXPECT_EQ(D->Type, Plugin::PAGE_PLUGIN);
    EXPECT_EQ(D->Type, PagePlugin::GetPluginType());
    ASSERT_NE(D->CreateInstance, nullptr);
    ASSERT_NE(D->CreateInstanceData, nullptr);

    // Destroyed at the end of each round, while the module that holds the class's code is still
    // loaded.
    std::unique_ptr<Plugin> P(D->CreateInstance());
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(ClassName(*P), Expected[i].Class);
    EXPECT_EQ(Text(P->GetName()), Expected[i].Name);
    EXPECT_EQ(Text(P->Name), Expected[i].Name);
    EXPECT_EQ(P->GetType(), PagePlugin::GetPluginType());
    EXPECT_EQ(&P->Descriptor, D); // bound to its own registered descriptor
    PagePlugin *Page = dynamic_cast<PagePlugin *>(P.get());
    ASSERT_NE(Page, nullptr);
    EXPECT_EQ(Page->Flags, PagePlugin::FAutoFilter | PagePlugin::FIgnoreErrors);

    int Data = 5;
    EXPECT_EQ(D->CreateInstanceData(nullptr), nullptr);
    EXPECT_EQ(D->CreateInstanceData(&Data), nullptr);
  }
  // With two registered, 2 is the first index past the end.
  EXPECT_EQ(PluginDesc::GetRegistered(2), nullptr);
  EXPECT_EQ(PluginDesc::GetRegistered(-1), nullptr);
  // Lookup ignores case, but goes by the registered name; the class name finds nothing.
  EXPECT_EQ(PluginDesc::FindRegistered(String("pathbreakout")), PluginDesc::GetRegistered(0));
  EXPECT_EQ(PluginDesc::FindRegistered(String("DETAILEDBREAKOUT")), PluginDesc::GetRegistered(1));
  EXPECT_EQ(PluginDesc::FindRegistered(String("PPPathBreakout")), nullptr);
}

TEST(PluginDlopen, SourcePathNamesTheModuleFile) {
  const LoadedModule &M = Module();
  ASSERT_NE(M.Handle, nullptr) << M.Error;
  ASSERT_EQ(PluginDesc::GetNumRegistered(), 2);
  for (int i = 0; i < 2; ++i) {
    std::string Path = Text(PluginDesc::GetRegistered(i)->PluginSourcePath);
    ASSERT_FALSE(Path.empty());
    // Compares the files themselves, so a relative path or a link to the module passes too.
    EXPECT_TRUE(std::filesystem::equivalent(Path, BREAKOUT_MODULE_PATH)) << Path;
  }
}

TEST(PluginDlopen, SecondLoadRegistersNothingMore) {
  const LoadedModule &M = Module();
  ASSERT_NE(M.Handle, nullptr) << M.Error;
  ASSERT_EQ(PluginDesc::GetNumRegistered(), 2);
  // dlopen gives the same handle for a library already loaded and only raises its reference count;
  // static constructors do not run again.
  void *Again = dlopen(BREAKOUT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Again, nullptr) << dlerror();
  EXPECT_EQ(Again, M.Handle);
  EXPECT_EQ(PluginDesc::GetNumRegistered(), 2);
  dlclose(Again); // drops the second reference only; the module stays loaded
  EXPECT_EQ(PluginDesc::GetNumRegistered(), 2);
  std::unique_ptr<Plugin> P(PluginDesc::GetRegistered(0)->CreateInstance());
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(Text(P->GetName()), "PathBreakout");
}

} // namespace
