// The module's static registrars. Both live in this one file, in this order, so the path page
// is always registered before the detailed page (the order of static initialisation across
// files is not fixed, within one file it is the order of definition).
#include "DetailedBreakout.h"
#include "PPPathBreakout.h"

PluginInit<PPPathBreakout> _init_PluginPPPathBreakout;
PluginInit<DetailedBreakout> _init_PluginDetailedBreakout;
