#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace papyra::testing {

// An image XObject drawn on a test page.
struct TestImage {
    int width = 16;
    int height = 16;
    // "/DeviceGray", "/DeviceRGB", "/DeviceCMYK" or a full colour space such
    // as "[/Indexed /DeviceRGB 1 <000000FF0000>]".
    std::string colorSpace = "/DeviceGray";
    int components = 1;
    int bitsPerComponent = 8;
    bool imageMask = false;
    bool inlineImage = false;
    // Sample data; a checkerboard when empty.
    std::string data;
    // Stored with /FlateDecode (not for inline images).
    bool flate = false;
    // Placement in points: x, y, width, height; a 50-point square in a grid when width is 0.
    double x = 0, y = 0, drawWidth = 0, drawHeight = 0;
};

struct TestPage {
    double width = 595;
    double height = 842;
    int rotate = 0;
    std::vector<TestImage> images;
    // Shown in Helvetica, one line per entry.
    std::vector<std::string> lines;
    // Raw content appended to the page's content stream.
    std::string extraContent;
    // Resources added to the page's resource dictionary, e.g. "/Pattern << ... >>".
    std::string extraResources;
    // Entries added to the page dictionary, e.g. "/CropBox [0 0 100 100]".
    std::string extraPageKeys;
};

// A tiny PDF writer for test fixtures: uncompressed streams, one object per
// line of thought, a correct cross-reference table unless asked otherwise.
class TestPdf {
public:
    std::vector<TestPage> pages;
    // Info dictionary entries: key without slash, value as a PDF object
    // ("(text)" or "<FEFF...>").
    std::vector<std::pair<std::string, std::string>> info;
    // Extra objects, numbered from 1000 on in the order given.
    std::vector<std::string> extraObjects;
    // Entries added to the catalog, e.g. "/AcroForm << /Fields [1000 0 R] >>".
    std::string extraCatalogKeys;

    QByteArray build() const;
    void save(const QString& path) const;
    // The same document with every cross-reference offset wrong.
    static QByteArray breakXref(QByteArray pdf);
};

// Text as a PDF text string in UTF-16BE with byte-order mark: "<FEFF...>".
std::string utf16Hex(const QString& text);

} // namespace papyra::testing
