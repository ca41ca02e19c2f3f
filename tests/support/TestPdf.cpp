/*
 * Builds a small PDF in memory from the TestPdf description. build() reserves numbers for the
 * catalog and page tree, then turns each page into image objects, a content stream and a page
 * dictionary, and fills in the tree and catalog once every page number is known. Writer keeps the
 * object bodies in order and finish() lays them out behind a cross-reference table of fixed-width
 * entries and a trailer. breakXref corrupts that table afterwards, and utf16Hex makes hex text
 * strings for info values.
 */
#include "TestPdf.h"

#include <map>
#include <stdexcept>

#include <QFile>

namespace papyra::testing {

namespace {

// Returns the caller's samples unchanged when given. Otherwise it generates rowBytes * height
// bytes, with each row padded to a whole byte: 16 pixels at 8 bits and 1 component take
// (16*1*8+7)/8 = 16 bytes, and a 10-pixel mask row takes (10+7)/8 = 2. The pattern flips every 2
// bytes across and every 4 rows down.
std::string imageData(const TestImage& image)
{
    if (!image.data.empty())
        return image.data;
    const int components = image.imageMask ? 1 : image.components;
    const int bits = image.imageMask ? 1 : image.bitsPerComponent;
    const size_t rowBytes = (static_cast<size_t>(image.width) * components * bits + 7) / 8;
    std::string data(rowBytes * image.height, '\0');
    // A checkerboard of bytes: neither blank nor uniform.
    for (int y = 0; y < image.height; ++y)
        for (size_t x = 0; x < rowBytes; ++x)
            data[y * rowBytes + x] = static_cast<char>(((x / 2 + y / 4) % 2) ? 0x00 : 0xFF);
    return data;
}

// Inline images need the short keys allowed between BI and ID (/W, /H, /IM, /CS, /BPC), while
// XObjects use the full names. A mask always gets 1 bit and no colour space. colorSpace is
// inserted verbatim, so it must already be valid PDF syntax.
std::string imageDict(const TestImage& image, bool inlineForm)
{
    const std::string w = std::to_string(image.width);
    const std::string h = std::to_string(image.height);
    if (inlineForm) {
        if (image.imageMask)
            return "/W " + w + " /H " + h + " /IM true /BPC 1";
        return "/W " + w + " /H " + h + " /CS " + image.colorSpace + " /BPC " + std::to_string(image.bitsPerComponent);
    }
    if (image.imageMask)
        return "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h + " /ImageMask true /BitsPerComponent 1";
    return "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h + " /ColorSpace " + image.colorSpace + " /BitsPerComponent "
        + std::to_string(image.bitsPerComponent);
}

// Escapes the three characters that would end or corrupt a literal string in parentheses; every
// other byte passes through unchanged.
std::string escapeText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// An object's number is its index in m_objects plus one, so numbers run densely from 1 in creation
// order.
class Writer {
public:
    int add(const std::string& body)
    {
        m_objects.push_back(body);
        return static_cast<int>(m_objects.size());
    }
    void set(int number, const std::string& body) { m_objects[number - 1] = body; }
    // Fixes a number now for a body supplied later through set, so other objects can refer to it
    // first, as page dictionaries do with the page tree.
    int reserve() { return add(""); }
    // /Length is the exact byte count of data, which may be binary; the newline before endstream
    // is not counted.
    static std::string stream(const std::string& dict, const std::string& data)
    {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    }
    // The second header line holds bytes above 127 so readers treat the file as binary. Each
    // offset is recorded before the object's text is appended, regular objects first and then
    // extra ones at their own numbers. Gaps get free entries so every number from 0 to maxNumber
    // has one 20-byte line: with five regular objects and one extra at 1000, numbers 6 to 999 are
    // free. info 0 leaves /Info out.
    QByteArray finish(int root, int info, const std::map<int, std::string>& extra) const
    {
        std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::pair<int, size_t>> offsets;
        auto place = [&](int number, const std::string& body) {
            offsets.emplace_back(number, out.size());
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        };
        for (size_t i = 0; i < m_objects.size(); ++i)
            place(static_cast<int>(i + 1), m_objects[i]);
        for (const auto& [number, body] : extra)
            place(number, body);
        int maxNumber = 0;
        std::map<int, size_t> byNumber;
        for (const auto& [number, offset] : offsets) {
            byNumber[number] = offset;
            maxNumber = std::max(maxNumber, number);
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(maxNumber + 1) + "\n0000000000 65535 f \n";
        for (int n = 1; n <= maxNumber; ++n) {
            char line[32];
            if (byNumber.count(n))
                std::snprintf(line, sizeof line, "%010zu 00000 n \n", byNumber[n]);
            else
                std::snprintf(line, sizeof line, "0000000000 65535 f \n");
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(maxNumber + 1) + " /Root " + std::to_string(root) + " 0 R";
        if (info)
            out += " /Info " + std::to_string(info) + " 0 R";
        out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
    }

private:
    std::vector<std::string> m_objects;
};

} // namespace

// Numbers 1 and 2 go to the catalog and page tree and 3 to the shared font. Each page then adds
// its image XObjects, its content stream and its page dictionary, in that order.
QByteArray TestPdf::build() const
{
    Writer w;
    const int catalog = w.reserve();
    const int pagesObj = w.reserve();
    const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::vector<int> kids;
    for (const TestPage& page : pages) {
        std::string content;
        std::string xobjects;
        int index = 0;
        for (const TestImage& image : page.images) {
            ++index;
            // Images without a drawWidth go into a grid of 50-point squares, eight per row at
            // 60-point spacing: the tenth lands at x = 20 + 60*(9%8) = 80, y = 20 + 60*(9/8) = 80.
            // index also counts inline images, so /Im names may skip numbers.
            const bool placed = image.drawWidth > 0;
            const double x = placed ? image.x : 20 + 60 * ((index - 1) % 8);
            const double y = placed ? image.y : 20 + 60 * ((index - 1) / 8);
            const double drawW = placed ? image.drawWidth : 50;
            const double drawH = placed ? image.drawHeight : 50;
            // The cm matrix scales the unit image square to drawW by drawH points at (x, y). q and
            // Q keep that transform from reaching later drawing.
            content += "q " + std::to_string(drawW) + " 0 0 " + std::to_string(drawH) + " " + std::to_string(x) + " " + std::to_string(y) + " cm ";
            if (image.inlineImage) {
                content += "BI " + imageDict(image, true) + " ID\n" + imageData(image) + "\nEI Q\n";
            } else {
                std::string dict = imageDict(image, false);
                std::string data = imageData(image);
                if (image.flate) {
                    // qCompress gives a zlib stream after a 4-byte length.
                    const QByteArray packed = qCompress(QByteArray::fromStdString(data)).mid(4);
                    data = packed.toStdString();
                    // The data has already been replaced by the compressed bytes, so stream() sets
                    // /Length to their count.
                    dict += " /Filter /FlateDecode";
                }
                const int obj = w.add(Writer::stream(dict, data));
                xobjects += "/Im" + std::to_string(index) + " " + std::to_string(obj) + " 0 R ";
                content += "/Im" + std::to_string(index) + " Do Q\n";
            }
        }
        if (!page.lines.empty()) {
            // Text starts 40 points below the top edge at x = 30, in 10-point Helvetica with
            // 12-point leading; T* moves down one leading after each line.
            content += "BT /F1 10 Tf 12 TL 30 " + std::to_string(page.height - 40) + " Td\n";
            for (const std::string& line : page.lines)
                content += "(" + escapeText(line) + ") Tj T*\n";
            content += "ET\n";
        }
        content += page.extraContent;
        const int contents = w.add(Writer::stream("", content));
        std::string resources = "<< /Font << /F1 " + std::to_string(font) + " 0 R >>";
        if (!xobjects.empty())
            resources += " /XObject << " + xobjects + ">>";
        resources += " " + page.extraResources + " >>";
        std::string dict = "<< /Type /Page /Parent " + std::to_string(pagesObj) + " 0 R /MediaBox [0 0 " + std::to_string(page.width) + " "
            + std::to_string(page.height) + "] /Resources " + resources + " /Contents " + std::to_string(contents) + " 0 R";
        if (page.rotate)
            dict += " /Rotate " + std::to_string(page.rotate);
        if (!page.extraPageKeys.empty())
            dict += " " + page.extraPageKeys;
        kids.push_back(w.add(dict + " >>"));
    }
    std::string kidList;
    for (int kid : kids)
        kidList += std::to_string(kid) + " 0 R ";
    // The page tree is written only here, once all page numbers are known; /Count is the page
    // count, 0 for an empty list.
    w.set(pagesObj, "<< /Type /Pages /Kids [" + kidList + "] /Count " + std::to_string(kids.size()) + " >>");
    const std::string catalogKeys = extraCatalogKeys.empty() ? "" : " " + extraCatalogKeys;
    w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pagesObj) + " 0 R" + catalogKeys + " >>");
    int infoObj = 0;
    // Keys get a leading slash and values go in verbatim. An empty list writes no Info object, and
    // finish() then omits /Info.
    if (!info.empty()) {
        std::string dict = "<< ";
        for (const auto& [key, value] : info)
            dict += "/" + key + " " + value + " ";
        infoObj = w.add(dict + ">>");
    }
    std::map<int, std::string> extra;
    // Extra objects take the fixed numbers 1000, 1001, ... in list order so fixtures can refer to
    // them; finish() places them after the regular objects.
    for (size_t i = 0; i < extraObjects.size(); ++i)
        extra[1000 + static_cast<int>(i)] = extraObjects[i];
    return w.finish(catalog, infoObj, extra);
}

void TestPdf::save(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(build()) < 0)
        throw std::runtime_error("cannot write the test PDF");
}

// Skips object 0's free entry after the last xref keyword and walks the 20-byte entries up to the
// trailer. Only in-use entries, with 'n' at column 17, change: 0000000015 becomes 0000000022. The
// result is still ten digits, so later entries keep their positions.
QByteArray TestPdf::breakXref(QByteArray pdf)
{
    const qsizetype xref = pdf.lastIndexOf("\nxref\n");
    qsizetype pos = pdf.indexOf("0000000000 65535 f \n", xref) + 20;
    // Shift every in-use offset by 7 bytes: each entry now points into the
    // middle of some other object.
    while (pos + 20 <= pdf.size() && !pdf.mid(pos).startsWith("trailer")) {
        if (pdf.at(pos + 17) == 'n') {
            const qlonglong offset = pdf.mid(pos, 10).toLongLong() + 7;
            pdf.replace(pos, 10, QByteArray::number(offset).rightJustified(10, '0'));
        }
        pos += 20;
    }
    return pdf;
}

// Writes each UTF-16 code unit as four uppercase hex digits after the FEFF mark: "Ab" gives
// <FEFF00410062>, and a character outside the BMP gives two surrogate units.
std::string utf16Hex(const QString& text)
{
    std::string out = "<FEFF";
    char buffer[8];
    for (const QChar c : text) {
        std::snprintf(buffer, sizeof buffer, "%04X", c.unicode());
        out += buffer;
    }
    return out + ">";
}

} // namespace papyra::testing
