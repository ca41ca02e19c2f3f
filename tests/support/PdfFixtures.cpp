#include "PdfFixtures.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QStringEncoder>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace papyra::testing {

namespace {

QByteArray number(double value)
{
    return QByteArray::number(value, 'f', 2);
}

// A PDF text string: UTF-16BE with a byte-order mark, written in hex.
QByteArray textString(const QString& text)
{
    QByteArray utf16("\xFE\xFF", 2);
    for (QChar c : text) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xFF));
    }
    return "<" + utf16.toHex().toUpper() + ">";
}

// A literal string in WinAnsi (Latin-1 covers the umlauts and ß).
QByteArray winAnsiString(const QString& text)
{
    QByteArray out("(");
    for (char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append(')');
    return out;
}

// zlib data for /FlateDecode: qCompress's output without its length prefix.
QByteArray flate(const QByteArray& raw)
{
    return qCompress(raw, 6).mid(4);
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
        const int rowBytes = (image.width() + 7) / 8;
        data.bytes.fill('\0', qsizetype(rowBytes) * image.height());
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<uchar*>(data.bytes.data()) + qsizetype(y) * rowBytes;
            for (int x = 0; x < image.width(); ++x) {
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

class PdfBuilder {
public:
    int reserve() { m_objects.append(QByteArray()); return int(m_objects.size()); }
    void set(int id, const QByteArray& body) { m_objects[id - 1] = body; }
    int add(const QByteArray& body) { const int id = reserve(); set(id, body); return id; }
    int addStream(const QByteArray& dict, const QByteArray& data)
    {
        return add("<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
                   + "\nendstream");
    }

    QByteArray build(int root, int info) const
    {
        QByteArray out("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
        QList<qsizetype> offsets;
        for (int i = 0; i < m_objects.size(); ++i) {
            offsets.append(out.size());
            out += QByteArray::number(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
        }
        const qsizetype xref = out.size();
        out += "xref\n0 " + QByteArray::number(m_objects.size() + 1) + "\n0000000000 65535 f \n";
        for (qsizetype offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(m_objects.size() + 1) + " /Root "
            + QByteArray::number(root) + " 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }

private:
    QList<QByteArray> m_objects;
};

QByteArray pageContent(const PdfPage& page, bool hasImage)
{
    QByteArray content;
    if (hasImage)
        content += "q " + number(page.size.width()) + " 0 0 " + number(page.size.height()) + " 0 0 cm /Im0 Do Q\n";
    if (!page.textLines.isEmpty()) {
        const double leading = page.fontSize * 1.35;
        content += "BT /F1 " + number(page.fontSize) + " Tf " + number(leading) + " TL 24 "
            + number(page.size.height() - 24 - page.fontSize) + " Td\n";
        for (const QString& line : page.textLines)
            content += winAnsiString(line) + " Tj T*\n";
        content += "ET\n";
    }
    return content;
}

} // namespace

QImage renderScan(const QStringList& lines, ScanKind kind, QSizeF pagePoints, int dpi, double pointSize)
{
    const QSize pixels(qRound(pagePoints.width() / 72.0 * dpi), qRound(pagePoints.height() / 72.0 * dpi));
    QImage canvas(pixels, QImage::Format_RGB888);
    canvas.fill(kind == ScanKind::Colour ? QColor(250, 246, 232) : QColor(Qt::white));
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::TextAntialiasing, kind != ScanKind::Bilevel);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(qRound(pointSize / 72.0 * dpi));
        painter.setFont(font);
        const int margin = dpi / 4;
        const int lineHeight = qRound(font.pixelSize() * 1.5);
        int y = margin + font.pixelSize();
        for (int i = 0; i < lines.size(); ++i, y += lineHeight) {
            if (kind == ScanKind::Colour)
                painter.setPen(i % 2 ? QColor(20, 40, 140) : QColor(150, 20, 20));
            else
                painter.setPen(Qt::black);
            painter.drawText(margin, y, lines[i]);
        }
        if (kind == ScanKind::Colour) {
            painter.fillRect(QRect(margin, y, pixels.width() - 2 * margin, dpi / 10), QColor(40, 160, 60));
        }
    }
    QImage scan = kind == ScanKind::Bilevel ? canvas.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
        : kind == ScanKind::Grey            ? canvas.convertToFormat(QImage::Format_Grayscale8)
                                            : canvas;
    scan.setDotsPerMeterX(qRound(dpi / 0.0254));
    scan.setDotsPerMeterY(qRound(dpi / 0.0254));
    return scan;
}

QByteArray makePdf(const QList<PdfPage>& pages, const PdfDocInfo& info)
{
    PdfBuilder pdf;
    const int catalog = pdf.reserve();
    const int pageTree = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    QByteArray kids;
    for (const PdfPage& page : pages) {
        QByteArray resources = "<< /Font << /F1 " + QByteArray::number(font) + " 0 R >>";
        const bool hasImage = !page.image.isNull();
        if (hasImage) {
            const ImageData data = imageData(page.image);
            const int image = pdf.addStream("/Type /XObject /Subtype /Image /Width "
                                                + QByteArray::number(page.image.width()) + " /Height "
                                                + QByteArray::number(page.image.height()) + " /ColorSpace "
                                                + data.colourSpace + " /BitsPerComponent "
                                                + QByteArray::number(data.bitsPerComponent) + " /Filter /FlateDecode",
                                            flate(data.bytes));
            resources += " /XObject << /Im0 " + QByteArray::number(image) + " 0 R >>";
        }
        resources += " >>";
        const int content = pdf.addStream("/Filter /FlateDecode", flate(pageContent(page, hasImage)));
        const int pageObject = pdf.add("<< /Type /Page /Parent " + QByteArray::number(pageTree)
                                       + " 0 R /MediaBox [0 0 " + number(page.size.width()) + " "
                                       + number(page.size.height()) + "] /Resources " + resources + " /Contents "
                                       + QByteArray::number(content) + " 0 R >>");
        kids += QByteArray::number(pageObject) + " 0 R ";
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + QByteArray::number(pageTree) + " 0 R >>");
    pdf.set(pageTree, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
    QByteArray infoDict = "<< /Producer " + textString(QStringLiteral("papyra test fixtures"));
    const std::pair<const char*, const QString*> items[] = {{"/Title", &info.title},
                                                            {"/Author", &info.author},
                                                            {"/Creator", &info.creator},
                                                            {"/Subject", &info.subject},
                                                            {"/Keywords", &info.keywords}};
    for (const auto& [key, value] : items) {
        if (!value->isEmpty())
            infoDict += " " + QByteArray(key) + " " + textString(*value);
    }
    infoDict += " /CreationDate (D:20240305101500+01'00') >>";
    const int infoObject = pdf.add(infoDict);
    return pdf.build(catalog, infoObject);
}

QByteArray encryptPdf(const QByteArray& pdf, const QByteArray& userPassword)
{
    QPDF document;
    document.processMemoryFile("fixture", pdf.constData(), size_t(pdf.size()));
    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setR6EncryptionParameters(userPassword.constData(), "owner-secret", true, true, true, true, true, true,
                                     qpdf_r3p_full, true);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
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

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QStringList sampleLines()
{
    return {QStringLiteral("Prüfbericht für Müller"),
            QStringLiteral("Größe und Qualität"),
            QStringLiteral("Straße 12, Köln"),
            QStringLiteral("The quick brown fox"),
            QStringLiteral("jumps over the lazy dog")};
}

} // namespace papyra::testing
