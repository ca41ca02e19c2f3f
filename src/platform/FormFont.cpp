/*
 * Builds a Tahoma font at a pixel height; the sans-serif hint guides substitution when Tahoma is
 * absent.
 */
#include "platform/FormFont.h"

namespace papyra::platform {

QFont tahoma(int pixelHeight, bool underline)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setUnderline(underline);
    return font;
}

} // namespace papyra::platform
