// The name under which a page's report is filed.
#include "PageFullName.h"

void ComposePageFullName(const PagePlugin &Page, VarTable &Params, String &fullName, int updateFreq) {
  String Filt;
  VTExp *F = Params[CSString("Filter")];
  if (F)
    Filt = F->GetStringValue();
  else
    Filt = Page.DefFilter.ToParamStr();
  fullName = Page.Name + String::IntToStr(updateFreq) + Filt;
}
