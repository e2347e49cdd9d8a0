// The application icon, drawn at run time from the logo: a rounded accent square with
// three bars on a foot line.
#pragma once
#include <wx/icon.h>

namespace brindlex {

// 256 × 256 by default (the window's icon).
wxIcon app_icon(int size = 256);

}  // namespace brindlex
