// The application icon, drawn at run time from the logo: a rounded accent square with
// three bars on a foot line.
#pragma once
#include <wx/icon.h>
#include <wx/image.h>

namespace brindlex {

// 256 × 256 by default (the window's icon).
wxIcon app_icon(int size = 256);
// The same drawing as a plain image; needs no display (the installed icons come from it).
wxImage app_logo_image(int size);

}  // namespace brindlex
