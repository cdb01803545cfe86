// The host's platform types that the plug-in interface names.
#ifndef BREAKOUT_PLATFORMABSTRACTION_H
#define BREAKOUT_PLATFORMABSTRACTION_H

#include "BString.h"

/// A file name as the host keeps it.
typedef String PAFileName;

#endif
