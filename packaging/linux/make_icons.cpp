// Writes the application icon as PNG files for the desktop's icon theme, from the same
// drawing the window uses for its own icon, so the two never drift apart.
//   make_icons OUTDIR SIZE...   → OUTDIR/<SIZE>x<SIZE>.png for each size
// Runs at build time, where there may be no display: it touches no window system.
#include <cstdlib>
#include <iostream>
#include <string>

#include <wx/image.h>
#include <wx/init.h>

#include "desktop/app_icon.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: make_icons OUTDIR SIZE...\n";
        return 2;
    }
    // Only the base library is initialised: image handlers and the graphics renderer
    // drawing into an image need nothing from the windowing system.
    wxInitializer init;
    if (!init.IsOk()) {
        std::cerr << "make_icons: wxWidgets could not be initialised\n";
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);
    const std::string dir = argv[1];
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        long size = std::strtol(argv[i], &end, 10);
        if (*argv[i] == '\0' || *end != '\0' || size < 8 || size > 1024) {
            std::cerr << "make_icons: bad size '" << argv[i] << "'\n";
            return 2;
        }
        const std::string out = dir + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        wxImage image = brindlex::app_logo_image(static_cast<int>(size));
        if (!image.IsOk() || !image.SaveFile(wxString::FromUTF8(out), wxBITMAP_TYPE_PNG)) {
            std::cerr << "make_icons: could not write " << out << "\n";
            return 1;
        }
    }
    return 0;
}
