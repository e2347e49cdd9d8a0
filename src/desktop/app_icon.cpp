/*
 * Draws the logo into a square image with per-pixel alpha, scaling a fixed 512-unit design to the
 * requested size, and wraps that image as an icon. app_logo_image does all the drawing; app_icon
 * only turns its result into a bitmap and then an icon.
 */
#include "desktop/app_icon.hpp"

#include <memory>

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/pen.h>
#include <wx/graphics.h>
#include <wx/image.h>

namespace brindlex {

wxImage app_logo_image(int size) {
    wxImage image(size, size);
    image.InitAlpha();
    std::fill_n(image.GetAlpha(), size * size, 0);  // transparent outside the rounded square

    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsRenderer::GetDefaultRenderer()->CreateContextFromImage(image));
    // Without a context the image comes back fully transparent.
    if (gc) {
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        // The logo is drawn on a 512-unit square.
        const double k = size / 512.0;
        // For size 256, k is 0.5, so the 112-unit corner radius becomes 56 pixels.
        gc->Scale(k, k);
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(wxColour(0x25, 0x63, 0xeb)));
        gc->DrawRoundedRectangle(0, 0, 512, 512, 112);

        auto white = [](double opacity) {
            return wxColour(255, 255, 255, static_cast<unsigned char>(opacity * 255 + 0.5));
        };
        struct Bar {
            double x, y, h, opacity;
        };
        // Each bar is 88 units wide; the middle one is opaque and the outer two are at 55%.
        for (const Bar& b : {Bar{118, 248, 182, 0.55}, Bar{212, 168, 262, 1.0}, Bar{306, 208, 222, 0.55}}) {
            gc->SetBrush(wxBrush(white(b.opacity)));
            gc->DrawRoundedRectangle(b.x, b.y, 88, b.h, 14);
        }
        wxGraphicsPenInfo foot(white(0.70), 20);
        foot.Cap(wxCAP_ROUND);
        gc->SetPen(gc->CreatePen(foot));
        gc->StrokeLine(96, 446, 416, 446);
        gc->Flush();
    }
    gc.reset();  // writes the drawing back into the image
    return image;
}

wxIcon app_icon(int size) {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(app_logo_image(size)));
    return icon;
}

}  // namespace brindlex
