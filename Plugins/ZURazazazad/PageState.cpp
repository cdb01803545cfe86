// What the pages share when they read saved state.
#include "PageState.h"

#include <iostream>
#include <string>

void ReportUnreadableState(const String &Name) {
  std::string Message = "Serialized ";
  Message.append(static_cast<const char *>(Name), static_cast<size_t>(Name.Length()));
  Message += " Page plugin is of a version that cannot "
             "be deserialized\nwith this version of the plugin.  Reseting state.\n";
  std::cout << Message;
}
