#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

// Pages with known text, drawn with DejaVu Sans at a size Tesseract reads
// reliably at 300 dpi, and the multi-page TIFFs made of them.
namespace papyra::testing {

enum class TiffFormat {
    Bilevel,           // 1 bit, CCITT G4, MinIsWhite: how the converter writes them
    BilevelMinIsBlack, // 1 bit, G4, the other photometric
    Grey,              // 8 bit, LZW
    Rgb,               // 3 x 8 bit, LZW
    RgbJpeg,           // 3 x 8 bit, JPEG YCbCr
    Grey16,            // 16 bit grey, LZW
};

struct TiffPage
{
    QImage image; // drawn in colour; written in `format`
    TiffFormat format = TiffFormat::Bilevel;
    float xDpi = 300;
    float yDpi = 300;
    bool withResolution = true;
};

// lines drawn top-down; a colour page gets coloured text on a tinted ground.
QImage drawText(const QStringList& lines, int width = 1240, int height = 560, bool colourful = false);
QImage blankImage(int width = 1240, int height = 560);
bool writeTiff(const QString& path, const std::vector<TiffPage>& pages);

} // namespace papyra::testing
