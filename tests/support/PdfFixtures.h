#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "TestFiles.h"

namespace papyra::testing {

// Small PDFs made by the tests themselves: born-digital pages (text in a
// standard font) and scanned pages (one image filling the page), with a
// document information dictionary.

struct PdfDocInfo {
    QString title;
    QString author;
    QString creator;
    QString subject;
    QString keywords;
};

// A6 in points.
inline constexpr QSizeF kA6Points{297.64, 419.53};
inline constexpr QSizeF kA4Points{595.28, 841.89};

struct PdfPage {
    QSizeF size = kA6Points;
    // Born-digital text, Helvetica in WinAnsi encoding (umlauts included).
    QStringList textLines;
    double fontSize = 11;
    // A scan: Format_Mono (1 bit), Format_Grayscale8 or Format_RGB888,
    // stretched over the whole page. Null for a page without image.
    QImage image;
};

enum class ScanKind { Bilevel, Grey, Colour };

// Renders text lines as a scanner would deliver the page: `dpi` dots per
// inch over a page of `pagePoints`, black (or coloured) text on paper.
QImage renderScan(const QStringList& lines, ScanKind kind, QSizeF pagePoints = kA6Points, int dpi = 300,
                  double pointSize = 12);

QByteArray makePdf(const QList<PdfPage>& pages, const PdfDocInfo& info = {});

// The same document protected with AES-256 and a user password.
QByteArray encryptPdf(const QByteArray& pdf, const QByteArray& userPassword);

// A file that starts like a PDF but whose objects and cross-reference
// table are cut away.
QByteArray damagePdf(const QByteArray& pdf);

// German and English lines that OCR reads back reliably at 300 dpi.
QStringList sampleLines();

} // namespace papyra::testing
