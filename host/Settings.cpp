// The host's settings values and filters as the pages see them.
#include "Filter.h"
#include "VarTable.h"

#include <ostream>

// Each settings value or filter holds one String and hands it back on request, while null pointers
// get fixed answers.
VTExp::VTExp(const String &T) : Text(T) {}
VTExp::~VTExp() {}
String VTExp::GetStringValue() const { return Text; }
void VTExp::Print(ostream &O) const { Text.print(O); }

// Null reads as false, and so does a text outside the list, such as "2".
int VTExp::IsTrue(const VTExp *E) {
  if (!E)
    return 0;
  CSString V(E->GetStringValue());
  static const char *const Yes[] = {"1", "true", "yes", "on"};
  for (const char *Y : Yes)
    if (V.Compare(CSString(Y)) == 0)
      return 1;
  return 0;
}

ostream &operator<<(ostream &strm, const VTExp *E) {
  if (!E)
    return strm << "(null VTExp)";
  E->Print(strm);
  return strm;
}

Filter::Filter(const String &P) : Params(P) {}
Filter::~Filter() {}
String Filter::ToParamStr() const { return Params; }

FilterHandle::FilterHandle() : F(nullptr) {}
// Paramstr answers only while F is null.
String FilterHandle::ToParamStr() const { return F ? F->ToParamStr() : Paramstr; }
