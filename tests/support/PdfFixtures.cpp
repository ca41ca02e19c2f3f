/*
 * Builds test PDFs in memory. renderScan paints text lines onto a page-sized raster as a scanner
 * would. makePdf turns PdfPage descriptions into a TestPdf, adding a full-page image for a scan
 * and a text object for born-digital lines. Along the way, imageData converts a QImage into the
 * sample layout its colour space needs, scanImage wraps that as a page-filling image, and
 * textContent writes one Tj per line. encryptPdf and damagePdf derive variants from finished
 * bytes, through qpdf or by truncation.
 */
#include "PdfFixtures.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QStringEncoder>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "TestPdf.h"

namespace papyra::testing {

namespace {

QByteArray number(double value)
{
    // Fixed notation with two decimals, so values print as 11.00 and never in exponent form.
    return QByteArray::number(value, 'f', 2);
}

// A literal string in WinAnsi (Latin-1 covers the umlauts and ß).
QByteArray winAnsiString(const QString& text)
{
    QByteArray out("(");
    // toLatin1 replaces characters outside Latin-1, so only Latin-1 text comes through unchanged.
    for (char c : text.toLatin1()) {
        // Parentheses and backslash are the characters a PDF literal string must escape; bytes
        // above 127 pass through raw.
        if (c == '(' || c == ')' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append(')');
    return out;
}

struct ImageData {
    QByteArray colourSpace;
    int bitsPerComponent = 8;
    QByteArray bytes;
};

ImageData imageData(const QImage& image)
{
    ImageData data;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        // DeviceGray with one bit: 0 black, 1 white; rows start on a byte.
        data.colourSpace = "/DeviceGray";
        data.bitsPerComponent = 1;
        // Rows are padded to whole bytes: a width of 10 takes 2 bytes per row.
        const int rowBytes = (image.width() + 7) / 8;
        // Every pixel starts black (0), and a bit is set only for light pixels.
        data.bytes.fill('\0', qsizetype(rowBytes) * image.height());
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<uchar*>(data.bytes.data()) + qsizetype(y) * rowBytes;
            for (int x = 0; x < image.width(); ++x) {
                // The high bit of each byte is the leftmost pixel: x = 9 sets 0x40 in byte 1.
                if (qGray(image.pixel(x, y)) >= 128)
                    row[x / 8] |= uchar(0x80 >> (x % 8));
            }
        }
    } else if (image.format() == QImage::Format_Grayscale8) {
        data.colourSpace = "/DeviceGray";
        for (int y = 0; y < image.height(); ++y)
            data.bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
    } else {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        data.colourSpace = "/DeviceRGB";
        for (int y = 0; y < rgb.height(); ++y)
            data.bytes.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    }
    return data;
}

// The scan as an image filling the page.
TestImage scanImage(const PdfPage& page)
{
    const ImageData data = imageData(page.image);
    TestImage image;
    image.width = page.image.width();
    image.height = page.image.height();
    image.colorSpace = data.colourSpace.toStdString();
    // Only RGB has three components; both grey layouts have one.
    image.components = data.colourSpace == "/DeviceRGB" ? 3 : 1;
    image.bitsPerComponent = data.bitsPerComponent;
    image.data = data.bytes.toStdString();
    image.flate = true;
    image.drawWidth = page.size.width();
    image.drawHeight = page.size.height();
    return image;
}

QByteArray textContent(const PdfPage& page)
{
    // A page without text lines gets no text object at all.
    if (page.textLines.isEmpty())
        return {};
    // Leading is 1.35 times the font size: 14.85 for 11 points.
    const double leading = page.fontSize * 1.35;
    // Text starts 24 points from the left and one font size below a 24-point top margin: on A6
    // with 11 points, 419.53 - 24 - 11 = 384.53.
    QByteArray content = "BT /F1 " + number(page.fontSize) + " Tf " + number(leading) + " TL 24 "
        + number(page.size.height() - 24 - page.fontSize) + " Td\n";
    for (const QString& line : page.textLines)
        content += winAnsiString(line) + " Tj T*\n";
    return content + "ET\n";
}

} // namespace

QImage renderScan(const QStringList& lines, ScanKind kind, QSizeF pagePoints, int dpi, double pointSize)
{
    // Points to pixels: A6 at 300 dpi gives 1240 x 1748.
    const QSize pixels(qRound(pagePoints.width() / 72.0 * dpi), qRound(pagePoints.height() / 72.0 * dpi));
    QImage canvas(pixels, QImage::Format_RGB888);
    canvas.fill(kind == ScanKind::Colour ? QColor(250, 246, 232) : QColor(Qt::white));
    {
        QPainter painter(&canvas);
        // Only bilevel scans are drawn without text antialiasing, before they are thresholded to
        // one bit.
        painter.setRenderHint(QPainter::TextAntialiasing, kind != ScanKind::Bilevel);
        QFont font(QStringLiteral("DejaVu Sans"));
        // 12 points at 300 dpi is 50 pixels, making the line height 75 pixels and the margin 75.
        font.setPixelSize(qRound(pointSize / 72.0 * dpi));
        painter.setFont(font);
        const int margin = dpi / 4;
        const int lineHeight = qRound(font.pixelSize() * 1.5);
        // The first baseline sits one font size below the margin, at 75 + 50 = 125 at 300 dpi, and
        // each later line is one line height lower.
        int y = margin + font.pixelSize();
        for (int i = 0; i < lines.size(); ++i, y += lineHeight) {
            if (kind == ScanKind::Colour)
                painter.setPen(i % 2 ? QColor(20, 40, 140) : QColor(150, 20, 20));
            else
                painter.setPen(Qt::black);
            painter.drawText(margin, y, lines[i]);
        }
        if (kind == ScanKind::Colour) {
            // A green bar one tenth of an inch tall below the last line gives the colour scan a
            // non-text element.
            painter.fillRect(QRect(margin, y, pixels.width() - 2 * margin, dpi / 10), QColor(40, 160, 60));
        }
    }
    // Threshold dithering turns each pixel black or white on its own, with no dither pattern.
    QImage scan = kind == ScanKind::Bilevel ? canvas.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
        : kind == ScanKind::Grey            ? canvas.convertToFormat(QImage::Format_Grayscale8)
                                            : canvas;
    // 300 dpi is about 11811 dots per metre; storing it records the scan's resolution in the
    // image.
    scan.setDotsPerMeterX(qRound(dpi / 0.0254));
    scan.setDotsPerMeterY(qRound(dpi / 0.0254));
    return scan;
}

QByteArray makePdf(const QList<PdfPage>& pages, const PdfDocInfo& info)
{
    TestPdf pdf;
    for (const PdfPage& page : pages) {
        TestPage out;
        out.width = page.size.width();
        out.height = page.size.height();
        // A null image marks a born-digital page, which gets no scan image.
        if (!page.image.isNull())
            out.images.push_back(scanImage(page));
        out.extraContent = textContent(page).toStdString();
        pdf.pages.push_back(out);
    }
    // Producer is always written; the other entries only when they are non-empty, each as UTF-16
    // hex.
    pdf.info.emplace_back("Producer", utf16Hex(QStringLiteral("papyra test fixtures")));
    const std::pair<const char*, const QString*> items[] = {{"Title", &info.title},
                                                            {"Author", &info.author},
                                                            {"Creator", &info.creator},
                                                            {"Subject", &info.subject},
                                                            {"Keywords", &info.keywords}};
    for (const auto& [key, value] : items) {
        if (!value->isEmpty())
            pdf.info.emplace_back(key, utf16Hex(*value));
    }
    pdf.info.emplace_back("CreationDate", "(D:20240305101500+01'00')");
    return pdf.build();
}

QByteArray encryptPdf(const QByteArray& pdf, const QByteArray& userPassword)
{
    QPDF document;
    // The name only labels this input in qpdf's messages.
    document.processMemoryFile("fixture", pdf.constData(), size_t(pdf.size()));
    QPDFWriter writer(document);
    writer.setOutputMemory();
    // Revision 6 encryption (AES-256), opened with userPassword and using a fixed owner password.
    writer.setR6EncryptionParameters(userPassword.constData(), "owner-secret", true, true, true, true, true, true,
                                     qpdf_r3p_full, true);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    // Copies the bytes out of qpdf's buffer, so the result no longer depends on writer or document
    // once they go out of scope.
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

QByteArray damagePdf(const QByteArray& pdf)
{
    // The header survives; the first object is cut off in its dictionary and
    // everything after it is noise, so nothing can be reconstructed.
    QByteArray damaged = pdf.left(40);
    for (int i = 0; i < 300; ++i)
        damaged.append(char((i * 37 + 11) % 251));
    return damaged;
}

QStringList sampleLines()
{
    // The umlauts and ß exercise the Latin-1 path in winAnsiString as well as German OCR.
    return {QStringLiteral("Prüfbericht für Müller"),
            QStringLiteral("Größe und Qualität"),
            QStringLiteral("Straße 12, Köln"),
            QStringLiteral("The quick brown fox"),
            QStringLiteral("jumps over the lazy dog")};
}

} // namespace papyra::testing
