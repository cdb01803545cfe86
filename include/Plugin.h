// The host's plug-in base and descriptor, and the templates through which a page class becomes a
// plug-in: PluginTemplate, the glue between the host's page base and a page, and PluginInit, the
// static registrar.
#ifndef BREAKOUT_PLUGIN_H
#define BREAKOUT_PLUGIN_H

#include "BString.h"
#include "PlatformAbstraction.h"
#include "VarTable.h"

class PluginDesc;
class PagePlugin;
class Serialize;

/// Plugin - the base of every plug-in instance. The host owns each instance from its factory to
/// its virtual destructor and calls it from one thread.
class Plugin {
public:
  enum PluginType {
    NONE = -1,
    PAGE_PLUGIN = 0,
    ACCESS_FORMAT_PLUGIN = 1,
    FILTER_PLUGIN = 2,
    INPUT_PLUGIN = 3,
    OUTPUT_PLUGIN = 4,
    MISC_PLUGIN = 5
  };

  /// Stores the plug-in name and binds Descriptor to the registered descriptor of that name (a
  /// shared placeholder when none is registered).
  explicit Plugin(const String &Name);
  virtual ~Plugin();

  /// Gives the plug-in its settings table; the base keeps nothing of it.
  virtual void LoadSettings(VarTable *Settings);
  virtual void LoadState(Serialize &I) = 0;
  virtual void SaveState(Serialize &O) = 0;
  virtual void ResetState() = 0;
  /// The plug-in name.
  virtual String GetName() const;
  /// The name under which the host files the plug-in's output (the plug-in name by default).
  virtual String GetPluginFullName() const;
  virtual PluginType GetType() const = 0;

  int UpdateFreq;
  String Name;
  PluginDesc &Descriptor;

private:
  Plugin(const Plugin &);
  Plugin &operator=(const Plugin &);
};

/// PluginDesc - what the host knows of one plug-in class: its factories, name, type, version
/// and priority, where it was loaded from and the URL base of its images.
class PluginDesc : public Object {
public:
  typedef Plugin *(*CreateFn)();
  typedef Plugin *(*CreateDataFn)(void *);

  PluginDesc(CreateFn Create, const char *Name, Plugin::PluginType Type, int Version,
             CreateDataFn CreateData, int Priority);
  /// Member-wise copy; the copy owns its own copy of the name.
  PluginDesc(const PluginDesc &D);
  PluginDesc &operator=(const PluginDesc &D);
  ~PluginDesc() override;

  /// Adds a copy of this descriptor to the process-wide registry, after those registered
  /// before it. The registry is defined by the host because a plug-in calls this while it is
  /// being loaded, before any code of its own could hold a registry; one definition on the
  /// program's side makes every module that the program loads add to the same list.
  void RegisterPlugin() const;

  /// Number of registered descriptors, and the i-th of them in registration order. Registered
  /// descriptors stay at the same address for the life of the process.
  static int GetNumRegistered();
  static PluginDesc *GetRegistered(int i);
  /// The registered descriptor of that name (letter case ignored), or null.
  static PluginDesc *FindRegistered(const String &Name);

  int Compare(const Object &O) const override;
  ostream &print(ostream &O) const override;

  CreateFn CreateInstance;
  CreateDataFn CreateInstanceData;
  int Priority;
  char *Name;
  PAFileName PluginSourcePath;
  String PluginSourceURL;
  Plugin::PluginType Type;
  int Version;
};

/// PluginTemplate - sits between the host's base class and a page class T: names the base after
/// T::GetPluginName(), reports the base's plug-in type and supplies the factories.
template <class Base, class T> class PluginTemplate : public Base {
public:
  PluginTemplate() : Base(String(T::GetPluginName())) {}
  ~PluginTemplate() override {}

  Plugin::PluginType GetType() const override { return GetPluginType(); }
  static Plugin::PluginType GetPluginType() { return Base::GetPluginType(); }

  /// A new instance, or null when its constructor reported a failure.
  static Plugin *CreateInstance() {
    int CreateError = 0;
    T *Instance = new T(CreateError);
    if (CreateError == 0)
      return Instance;
    delete Instance;
    return nullptr;
  }
  /// The pages are not made from data: creates nothing.
  static Plugin *CreateInstanceData(void *) { return nullptr; }
  static int GetPriority() { return -1; }
};

/// PluginInit - a static object of this type registers page class T when its module loads.
template <class T> class PluginInit {
public:
  PluginInit() {
    typedef PluginTemplate<PagePlugin, T> Glue;
    PluginDesc Desc(Glue::CreateInstance, T::GetPluginName(), Glue::GetPluginType(),
                    static_cast<int>(T::GetCurrentVersion()), Glue::CreateInstanceData,
                    Glue::GetPriority());
    Desc.RegisterPlugin();
  }
};

#endif
