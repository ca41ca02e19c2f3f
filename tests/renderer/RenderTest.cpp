/*
 * Tests the PDF-to-TIFF renderer end to end. Each test builds a PDF with TestPdf, or writes raw
 * bytes, into the fixture's temporary directory. It renders the file through TPDFToTiff with a
 * RecordingTask capturing every message, then checks the pages, messages and document information
 * that come back. The image builders and pageWith describe which images a page draws, since those
 * decide each page's pixel format. Rendered pages are held compressed, and decoded() turns one
 * back into pixels for the tests that sample them.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "platform/Exception.h"
#include "TestPdf.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/PageDecoder.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::renderer;
using namespace papyra::renderer::test;
using papyra::platform::OmniMessage;

namespace {

// The engine module loaded by every render unless a test passes another path, as the
// missing-module test does.
const QString kEngine = QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so");
// Compared verbatim with the data of the notice message sent for text-rich documents.
const QString kNotice = QStringLiteral("Das PDF enthält bereits Text!");

// Everything one render yields: the return value of PDFRenderFromFile, the messages sent through
// the task, the pages and the document information.
struct Rendered {
    bool ok = false;
    std::vector<OmniMessage> messages;
    PageList pages;
    QStringList info;
};

// Rendered pages are kept compressed; tests that look at pixels decode them.
PageImage decoded(const PageImage& page)
{
    // Pages from the renderer carry no raw pixels, only the compressed copy; a page without a
    // compressed copy is returned unchanged.
    EXPECT_TRUE(page.pixels.empty());
    if (!page.compressed)
        return page;
    return decodeTiffPage(page.compressed->data(), page.compressed->size());
}

// A fresh recorder and renderer per call, so messages and pages of one render never mix with those
// of the next; the task pointer must be set before PDFRenderFromFile, and the results are read
// after it returns.
Rendered render(const QString& source, const QString& engine = kEngine)
{
    RecordingTask recorder;
    TPDFToTiff renderer(engine);
    renderer.task = &recorder.task();
    Rendered out;
    out.ok = renderer.PDFRenderFromFile(source);
    out.messages = recorder.messages();
    out.pages = renderer.pages();
    out.info = renderer.docInfo();
    return out;
}

// Each test gets its own QTemporaryDir, removed with its files when the fixture is destroyed.
class RenderTest : public ::testing::Test {
protected:
    QString write(const TestPdf& pdf, const QString& name = QStringLiteral("in.pdf"))
    {
        const QString path = m_dir.filePath(name);
        pdf.save(path);
        return path;
    }
    // For inputs TestPdf cannot produce (empty, truncated or non-PDF files); the QFile closes when
    // it goes out of scope, before the caller opens the path.
    QString writeBytes(const QByteArray& bytes, const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir m_dir;
};

// Starts from a default TestImage and changes only its bits per component.
TestImage gray(int bits)
{
    TestImage image;
    image.bitsPerComponent = bits;
    return image;
}

TestImage rgb(int bits = 8)
{
    TestImage image;
    image.colorSpace = "/DeviceRGB";
    image.components = 3;
    image.bitsPerComponent = bits;
    return image;
}

TestImage mask()
{
    TestImage image;
    image.imageMask = true;
    return image;
}

// The palette is hex, two digits per byte and comps bytes per entry, and the highest index is the
// entry count minus one: "000000FFFFFF" with 3 components gives 12 / 6 - 1 = 1, two entries;
// "004080FF" with 1 component gives 8 / 2 - 1 = 3, four entries.
TestImage indexed(const std::string& base, const std::string& palette, int comps)
{
    TestImage image;
    image.colorSpace = "[/Indexed " + base + " " + std::to_string(palette.size() / (2 * comps) - 1) + " <" + palette + ">]";
    image.bitsPerComponent = 8;
    return image;
}

TestImage inlined(TestImage image)
{
    image.inlineImage = true;
    return image;
}

// A small page: rendering at 300 dpi stays quick.
TestPage pageWith(std::vector<TestImage> images)
{
    // 200 by 200 points, about 833 by 833 pixels at 300 dpi.
    TestPage page;
    page.width = page.height = 200;
    page.images = std::move(images);
    return page;
}

// bits per sample x samples per pixel of each rendered page
std::vector<int> depths(const PageList& pages)
{
    std::vector<int> out;
    for (const PageImage& page : pages)
        out.push_back(page.bitsPerPixel());
    return out;
}

} // namespace

// All cases are pages of one PDF, rendered in one go and checked in order. So the empty page after
// the 1-bit page shows that a format does not carry over to the next page. The expectations say:
// 1-bit images alone give a 1-bit page, and any 8-bit image gives 8. A 4-bit image without an
// 8-bit one, colour, CMYK or no image at all gives 24. Indexed images count by what their palette
// holds.
TEST_F(RenderTest, EachPageTakesThePixelFormatOfItsDeepestImage)
{
    struct Case {
        const char* what;
        std::vector<TestImage> images;
        int expected;
    };
    const std::vector<Case> cases = {
        {"no image", {}, 24},
        {"only 1-bit images", {gray(1), mask(), gray(1)}, 1},
        {"no carry-over after a 1-bit page", {}, 24},
        {"one 8-bit image among 1-bit ones", {gray(1), gray(8), mask()}, 8},
        {"a 4-bit image among 1-bit ones", {gray(1), gray(4)}, 24},
        {"4-bit and 8-bit", {gray(4), gray(8)}, 8},
        {"8-bit and 24-bit", {gray(8), rgb()}, 24},
        {"CMYK", {[] { TestImage i; i.colorSpace = "/DeviceCMYK"; i.components = 4; return i; }()}, 24},
        {"black-and-white palette", {indexed("/DeviceRGB", "000000FFFFFF", 3)}, 1},
        {"grey palette", {indexed("/DeviceGray", "004080FF", 1)}, 8},
        {"colour palette", {indexed("/DeviceRGB", "FF000000FF00", 3)}, 24},
        {"inline 8-bit image after a 1-bit one", {gray(1), inlined(gray(8))}, 8},
        {"inline 1-bit image", {inlined(gray(1)), inlined(mask())}, 1},
    };
    TestPdf pdf;
    for (const Case& c : cases)
        pdf.pages.push_back(pageWith(c.images));
    // The page count must match the case count before the cases can be paired with pages by index.
    const Rendered result = render(write(pdf));
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.pages.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(result.pages[i].bitsPerPixel(), cases[i].expected) << cases[i].what;
}

TEST_F(RenderTest, ImagesInFormsAndPatternsCountButSoftMasksDoNot)
{
    // Builds the text of a stream object whose /Length is the byte count of its data.
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    TestPdf pdf;
    pdf.extraObjects = {
        // 1000: 8-bit grey, 1001: a form drawing it, 1002: 1-bit, 1003: RGB
        stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", "0123456789abcdef"),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Resources << /XObject << /Inner 1000 0 R >> >>", "q 10 0 0 10 0 0 cm /Inner Do Q"),
        stream("/Type /XObject /Subtype /Image /Width 8 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1", "\xAA\x55"),
        stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", "0123456789ab"),
        // 1004: a tiling pattern whose cell draws the RGB image
        stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << /XObject << /Cell 1003 0 R >> >>",
               "q 10 0 0 10 0 0 cm /Cell Do Q"),
        // 1005: a transparency group drawing the grey image, 1006: a soft mask made of it
        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >> /Resources << /XObject << "
               "/Inner 1000 0 R >> >>",
               "q 100 0 0 100 0 0 cm /Inner Do Q"),
        "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 1005 0 R >> >>",
    };
    // Every page also draws the 1-bit image, so its depth shows whether the other image counted.
    // The form page rises to 8 through the grey image inside the form. The pattern page rises to
    // 24 through the RGB image in the pattern cell. The soft-mask page stays 1 because the grey
    // image appears only in the mask.
    const std::string bw = "q 50 0 0 50 20 20 cm /B Do Q\n";
    TestPage form;
    form.extraContent = bw + "q 1 0 0 1 300 300 cm /Fm1 Do Q\n";
    form.extraResources = "/XObject << /B 1002 0 R /Fm1 1001 0 R >>";
    TestPage pattern;
    pattern.extraContent = bw + "q /Pattern cs /P1 scn 0 0 595 842 re f Q\n";
    pattern.extraResources = "/XObject << /B 1002 0 R >> /Pattern << /P1 1004 0 R >>";
    TestPage softMask;
    softMask.extraContent = "q /GS1 gs 0 0 100 100 re f Q\n" + bw;
    softMask.extraResources = "/XObject << /B 1002 0 R >> /ExtGState << /GS1 1006 0 R >>";
    pdf.pages = {form, pattern, softMask};
    const Rendered result = render(write(pdf));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(depths(result.pages), (std::vector<int>{8, 24, 1}));
}

// The first message is a log line carrying the source path, then the page count, then one progress
// message per page carrying its 1-based number. The page without images still gets its own
// progress message.
TEST_F(RenderTest, SendsSourceThenPageCountThenOneProgressBeforeEachPage)
{
    TestPdf pdf;
    pdf.pages = {pageWith({gray(1)}), TestPage{}, pageWith({gray(8)})};
    const QString source = write(pdf);
    const Rendered result = render(source);
    ASSERT_TRUE(result.ok);
    std::vector<std::pair<int, QVariant>> seen;
    for (const OmniMessage& m : result.messages)
        seen.emplace_back(m.MsgID, m.MsgData);
    const std::vector<std::pair<int, QVariant>> expected = {
        {MSG_LOG, source}, {MSG_PAGECOUNT, 3}, {MSG_PROGRESS, 1}, {MSG_PROGRESS, 2}, {MSG_PROGRESS, 3}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(result.pages.size(), 3u);
}

// Sizes are points times 300/72: an unrotated 595 x 842 point page gives 2479.2 x 3508.3, within 1
// of 2480 x 3508. /Rotate 90 swaps width and height. The 300 x 400 point crop box gives 1250 x
// 1666.7, so 1667.
TEST_F(RenderTest, PagesRenderAt300DpiWithTheirRotationAndCropBox)
{
    TestPdf pdf;
    TestPage a4;
    TestPage landscape;
    landscape.rotate = 90;
    TestPage cropped;
    cropped.extraPageKeys = "/CropBox [10 10 310 410]";
    pdf.pages = {a4, landscape, cropped};
    const Rendered result = render(write(pdf));
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.pages.size(), 3u);
    EXPECT_NEAR(result.pages[0].width, 2480, 1);
    EXPECT_NEAR(result.pages[0].height, 3508, 1);
    EXPECT_EQ(result.pages[0].xResolution, 300);
    EXPECT_EQ(result.pages[0].yResolution, 300);
    EXPECT_NEAR(result.pages[1].width, 3508, 1);
    EXPECT_NEAR(result.pages[1].height, 2480, 1);
    EXPECT_NEAR(result.pages[2].width, 1250, 1);
    EXPECT_NEAR(result.pages[2].height, 1667, 1);
}

// Worked residues: -90 is 270 and 450 is 90, so both turn to landscape. 1000000000 leaves 280,
// 2147483647 leaves 127 and -2147483648 leaves 232, so those stay upright. 99999999999 lies beyond
// a 32-bit int and is expected upright too.
TEST_F(RenderTest, ARotationThatIsNotAQuarterTurnRendersUpright)
{
    struct Case {
        const char* rotate;
        bool landscape;
    };
    // Values are kept modulo 360; only 90, 180 and 270 turn the page.
    const Case cases[] = {{"45", false},        {"135", false},         {"-90", true},         {"450", true},
                          {"1000000000", false}, {"2147483647", false}, {"-2147483648", false}, {"99999999999", false}};
    TestPdf pdf;
    for (const Case& c : cases) {
        TestPage page;
        page.extraPageKeys = std::string("/Rotate ") + c.rotate;
        pdf.pages.push_back(page);
    }
    const Rendered result = render(write(pdf));
    // On failure the last message is printed, which holds the renderer's error text.
    ASSERT_TRUE(result.ok) << result.messages.back().MsgData.toString().toStdString();
    ASSERT_EQ(result.pages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const bool landscape = result.pages[i].width > result.pages[i].height;
        EXPECT_EQ(landscape, cases[i].landscape) << "/Rotate " << cases[i].rotate;
    }
}

// A 0.45 grey area must come out solid black and a 0.55 one solid white, so the threshold lies
// between them and no dithering pattern mixes the two.
TEST_F(RenderTest, BlackAndWhitePagesUseAFixedThresholdWithoutDithering)
{
    TestPdf pdf;
    TestPage page = pageWith({gray(1)});
    page.width = 595;
    page.height = 842;
    // Mid-grey areas either side of the threshold, and white and black.
    page.extraContent = "0.45 g 100 400 100 100 re f 0.55 g 300 400 100 100 re f 0 g 100 600 100 100 re f\n";
    pdf.pages = {page};
    const Rendered result = render(write(pdf));
    ASSERT_TRUE(result.ok);
    const PageImage image = decoded(result.pages.at(0));
    ASSERT_EQ(image.bitsPerPixel(), 1);
    // Maps a point in PDF space to a bit in the 1-bit image. The y axis is flipped from the
    // 842-point page height, because PDF counts from the bottom and image rows from the top. Bits
    // are packed most significant first, and 1 means white. For example, (150, 650) gives x = 625
    // and y = 800, which is byte 78 of row 800, shifted right by 6.
    auto pixel = [&](double xPt, double yPt) {
        const int x = static_cast<int>(xPt * 300 / 72);
        const int y = static_cast<int>((842 - yPt) * 300 / 72);
        return (image.pixels[static_cast<size_t>(y) * image.stride + x / 8] >> (7 - x % 8)) & 1;
    };
    int darkWhite = 0, lightBlack = 0;
    // Samples every 3 points inside the 0.45 square with a 10-point margin; x + 200 lands in the
    // 0.55 square at 300..400.
    for (double x = 110; x < 190; x += 3)
        for (double y = 410; y < 490; y += 3) {
            darkWhite += pixel(x, y);
            lightBlack += 1 - pixel(x + 200, y);
        }
    EXPECT_EQ(darkWhite, 0) << "0.45 grey must be solid black";
    EXPECT_EQ(lightBlack, 0) << "0.55 grey must be solid white";
    // (150, 650) lies in the black square; (500, 100) is unpainted paper.
    EXPECT_EQ(pixel(150, 650), 0);
    EXPECT_EQ(pixel(500, 100), 1) << "paper is white (1)";
}

// Two pages of 12 lines of 60 characters, 720 characters each, must trigger the notice, while one
// page of 300 characters must not. The notice does not stop rendering: both pages still come back.
TEST_F(RenderTest, ATextRichPdfGetsTheNoticeAndIsStillRendered)
{
    TestPdf text;
    TestPage page;
    for (int i = 0; i < 12; ++i)
        page.lines.push_back(std::string(60, 'a' + i)); // about 730 characters
    text.pages = {page, page};
    const Rendered rich = render(write(text));
    ASSERT_TRUE(rich.ok);
    ASSERT_GE(rich.messages.size(), 3u);
    // Third message: after the source log line and the page count.
    EXPECT_EQ(rich.messages[2].MsgID, MSG_NOTICE);
    EXPECT_EQ(rich.messages[2].MsgData.toString(), kNotice);
    EXPECT_EQ(rich.pages.size(), 2u);

    TestPdf sparse;
    TestPage few;
    few.lines = {std::string(300, 'x')};
    sparse.pages = {few};
    const Rendered poor = render(write(sparse, QStringLiteral("sparse.pdf")));
    ASSERT_TRUE(poor.ok);
    for (const OmniMessage& m : poor.messages)
        EXPECT_NE(m.MsgID, MSG_NOTICE);
}

// Halves round to the even neighbour: 1001 / 2 = 500.5 gives 500 and 1003 / 2 = 501.5 gives 502.
// Likewise 1 / 2 = 0.5 gives 0 and 3 / 2 = 1.5 gives 2. 50051 / 100 = 500.51 is not a half and
// rounds up to 501. A page count of zero throws instead of dividing.
TEST_F(RenderTest, RoundedAverageRoundsHalvesToEven)
{
    struct Case {
        quint32 total;
        int pages;
        int expected;
    };
    for (const Case& c : {Case{500, 1, 500}, Case{1001, 2, 500}, Case{1003, 2, 502}, Case{50051, 100, 501}, Case{501, 1, 501},
                          Case{1, 2, 0}, Case{3, 2, 2}, Case{0, 7, 0}})
        EXPECT_EQ(roundedAverage(c.total, c.pages), c.expected) << c.total << "/" << c.pages;
    EXPECT_THROW(roundedAverage(0, 0), papyra::platform::Exception);
}

// The expected list fixes the order of keys. Producer and Creator, which the test does not set,
// appear with empty values. Each value is decoded from its encoding: UTF-16 hex, a PDFDocEncoding
// octal escape, a literal-string \n escape becoming a newline, and hex UTF-8 whose byte-order mark
// is dropped.
TEST_F(RenderTest, DocumentInformationIsReadInFileOrder)
{
    TestPdf pdf;
    pdf.pages = {TestPage{}};
    pdf.info = {{"Title", utf16Hex(QStringLiteral("Grüße ☃"))},
                {"Author", "(M\\374ller)"}, // PDFDocEncoding
                {"Company", "(Velmora = Lumidoc)"},
                {"CreationDate", "(D:20240131120000+01'00')"},
                {"Subject", "(Line one\\nLine two)"},
                {"Keywords", "<EFBBBF4bc3b66c6e>"}}; // UTF-8 with byte-order mark
    const Rendered result = render(write(pdf));
    ASSERT_TRUE(result.ok);
    const QStringList expected = {
        QStringLiteral("Producer="),
        QStringLiteral("Title=Grüße ☃"),
        QStringLiteral("Company=Velmora = Lumidoc"),
        QStringLiteral("CreationDate=D:20240131120000+01'00'"),
        QStringLiteral("Creator="),
        QStringLiteral("Author=Müller"),
        QStringLiteral("Subject=Line one\nLine two"),
        QStringLiteral("Keywords=Köln"),
    };
    EXPECT_EQ(result.info, expected);
}

// Every unusable input ends the render with false, no pages and exactly two log messages: the
// source path, then the error text. Only the password-protected file gets its own text; all the
// others share one.
TEST_F(RenderTest, UnusableFilesEndTheRenderWithOneLogLine)
{
    QDir(m_dir.path()).mkdir(QStringLiteral("folder.pdf"));
    TestPdf good;
    good.pages = {TestPage{}, TestPage{}};
    // A valid two-page PDF, cut just before its third object to make the damaged case.
    const QByteArray valid = good.build();
    struct Case {
        const char* what;
        QString path;
        QString text;
    };
    const std::vector<Case> cases = {
        {"needs a password", QStringLiteral(PAPYRA_TEST_DATA_DIR "/pdf/user-password.pdf"), QStringLiteral("File is encrypted!")},
        {"not a PDF", writeBytes("Just some words, no PDF at all.\n", QStringLiteral("words.pdf")), QStringLiteral("PDF load Error")},
        {"damaged", writeBytes(valid.left(valid.indexOf("3 0 obj")), QStringLiteral("cut.pdf")), QStringLiteral("PDF load Error")},
        {"empty file", writeBytes(QByteArray(), QStringLiteral("empty.pdf")), QStringLiteral("PDF load Error")},
        {"no pages", write(TestPdf{}, QStringLiteral("nopages.pdf")), QStringLiteral("PDF load Error")},
        {"a folder", m_dir.filePath(QStringLiteral("folder.pdf")), QStringLiteral("PDF load Error")},
        {"missing", m_dir.filePath(QStringLiteral("nothing.pdf")), QStringLiteral("PDF load Error")},
    };
    for (const Case& c : cases) {
        const Rendered result = render(c.path);
        EXPECT_FALSE(result.ok) << c.what;
        ASSERT_EQ(result.messages.size(), 2u) << c.what;
        EXPECT_EQ(result.messages[0].MsgID, MSG_LOG);
        EXPECT_EQ(result.messages[0].MsgData.toString(), c.path);
        EXPECT_EQ(result.messages[1].MsgID, MSG_LOG);
        EXPECT_EQ(result.messages[1].MsgData.toString(), c.text) << c.what;
        EXPECT_TRUE(result.pages.empty());
    }
}

// A file with only an owner password opens and renders its single page.
TEST_F(RenderTest, AnOwnerPasswordAloneDoesNotStopTheConversion)
{
    const Rendered result = render(QStringLiteral(PAPYRA_TEST_DATA_DIR "/pdf/owner-password.pdf"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.pages.size(), 1u);
}

// After the cross-reference table is broken, every page renders, and in order, as the depths 1, 8
// and 24 of its three pages show.
TEST_F(RenderTest, ABrokenCrossReferenceTableIsRepairedAndEveryPageRendered)
{
    TestPdf pdf;
    pdf.pages = {pageWith({gray(1)}), pageWith({gray(8)}), TestPage{}};
    const QString path = writeBytes(TestPdf::breakXref(pdf.build()), QStringLiteral("broken.pdf"));
    const Rendered result = render(path);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(depths(result.pages), (std::vector<int>{1, 8, 24}));
}

// With no module at the given path the render fails after two messages, the second naming the
// module file.
TEST_F(RenderTest, AMissingEngineModuleIsReportedByName)
{
    TestPdf pdf;
    pdf.pages = {TestPage{}};
    const QString source = write(pdf);
    const Rendered result = render(source, m_dir.filePath(QStringLiteral("nowhere/dynapdf.so")));
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].MsgData.toString(), source);
    EXPECT_EQ(result.messages[1].MsgData.toString(), QStringLiteral("Error: Cannot find dynapdf.so"));
}

// Two-inch pages: blank, with a black square (colour: no image), and the
// same square over a 1-bit or an 8-bit image.
struct SmallPages {
    TestPage blank, ink, bilevel, grey;
};

SmallPages smallPages(const std::string& ink)
{
    // 144 points is two inches. Each variant copies the previous one, so all share size and ink;
    // the bilevel and grey pages add one image each.
    SmallPages pages;
    pages.blank.width = pages.blank.height = 144;
    pages.ink = pages.blank;
    pages.ink.extraContent = ink;
    pages.bilevel = pages.ink;
    pages.bilevel.images = {gray(1)};
    pages.grey = pages.ink;
    pages.grey.images = {gray(8)};
    return pages;
}

// The three blank pages are removed, leaving the colour ink page (24, no image) and the grey page
// (8).
TEST_F(RenderTest, BlankPagesGoAndTheRestIsSavedAsOneTiffWithProgress)
{
    TestPdf pdf;
    const SmallPages p = smallPages("0 g 10 10 100 100 re f\n");
    pdf.pages = {p.blank, p.ink, p.blank, p.grey, p.blank};
    RecordingTask recorder;
    RecordingTask saver;
    TPDFToTiff renderer(kEngine);
    renderer.task = &recorder.task();
    ASSERT_TRUE(renderer.PDFRenderFromFile(write(pdf)));
    renderer.RemoveBlankPages(0.0024);
    EXPECT_EQ(depths(renderer.pages()), (std::vector<int>{24, 8}));

    const QString tiff = m_dir.filePath(QStringLiteral("out.tif"));
    // The progress messages of the save arrive through the renderer's own task, not the task
    // passed to SaveTiff, which receives nothing when the write succeeds.
    renderer.SaveTiff(tiff, saver.task());
    EXPECT_TRUE(QFile::exists(tiff));
    EXPECT_TRUE(saver.messages().empty());
    std::vector<int> percentages;
    for (const OmniMessage& m : recorder.messages())
        if (m.MsgID == MSG_PROGRESS)
            percentages.push_back(m.MsgData.toInt());
    // Five page numbers from rendering, then 0 and 50 from saving the two remaining pages.
    EXPECT_EQ(percentages, (std::vector<int>{1, 2, 3, 4, 5, 0, 50})) << "page numbers while rendering, then the writer's percentages";
}

TEST_F(RenderTest, TheTiffIsTheSameWhateverTheNumberOfRenderThreads)
{
    TestPdf pdf;
    const SmallPages p = smallPages("0 g 10 10 100 100 re f 0.5 g 60 60 50 20 re f\n");
    pdf.pages = {p.bilevel, p.blank, p.grey, p.ink, p.blank, p.bilevel, p.grey, p.ink, p.ink};
    const QString source = write(pdf);
    // Renders, drops blank pages and saves with the given thread count. It returns the TIFF bytes,
    // or an empty array if the file cannot be read back. The serial result is checked to be
    // non-empty, so an empty array cannot compare equal by accident.
    auto tiffWith = [&](int threads) {
        RecordingTask recorder;
        TPDFToTiff renderer(kEngine);
        renderer.setRenderThreads(threads);
        renderer.task = &recorder.task();
        EXPECT_TRUE(renderer.PDFRenderFromFile(source));
        for (const PageImage& page : renderer.pages())
            EXPECT_TRUE(page.compressed && page.pixels.empty()) << "pages are held compressed only";
        renderer.RemoveBlankPages(0.0024);
        // The two blank pages drop out; the rest keep source order: bilevel 1, grey 8, ink 24, and
        // so on.
        EXPECT_EQ(depths(renderer.pages()), (std::vector<int>{1, 8, 24, 1, 8, 24, 24}));
        const QString tiff = m_dir.filePath(QStringLiteral("out%1.tif").arg(threads));
        renderer.SaveTiff(tiff, recorder.task());
        QFile file(tiff);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The file written with 4 threads must be byte for byte the file written with 1.
    const QByteArray serial = tiffWith(1);
    ASSERT_FALSE(serial.isEmpty());
    EXPECT_TRUE(tiffWith(4) == serial);
}

TEST_F(RenderTest, SaveTiffReportsAFailureThroughItsTaskAndWritesNothingForNoPages)
{
    RecordingTask owner;
    RecordingTask saver;
    TPDFToTiff renderer(kEngine);
    renderer.task = &owner.task();
    const QString empty = m_dir.filePath(QStringLiteral("empty.tif"));
    // With no pages, SaveTiff creates no file and sends nothing through its task.
    renderer.SaveTiff(empty, saver.task());
    EXPECT_FALSE(QFile::exists(empty));
    EXPECT_TRUE(saver.messages().empty());

    // An uncompressed 8 x 8 page, 8-bit single-sample, one byte per pixel, so each row is 8 bytes:
    // 64 bytes of mid grey.
    PageImage page;
    page.width = page.height = 8;
    page.bitsPerSample = 8;
    page.samplesPerPixel = 1;
    page.stride = 8;
    page.xResolution = page.yResolution = 300;
    page.pixels.assign(64, 0x80);
    renderer.setPagesForTest({page});
    const QString nowhere = m_dir.filePath(QStringLiteral("no-such-folder/out.tif"));
    // A path under a folder that does not exist makes the write fail. The failure must not escape
    // as an exception; instead it arrives as one non-empty log message through the saver's task.
    EXPECT_NO_THROW(renderer.SaveTiff(nowhere, saver.task()));
    ASSERT_EQ(saver.messages().size(), 1u);
    EXPECT_EQ(saver.messages()[0].MsgID, MSG_LOG);
    EXPECT_FALSE(saver.messages()[0].MsgData.toString().isEmpty());
    EXPECT_FALSE(QFile::exists(nowhere));
}

// Each annotation uses the same black 40 x 40 appearance; box(x) spans x..x+40 by 20..60 points.
// /F 4 sets the print flag: the printable widget and the printable square annotation must be
// drawn. The widget with /F 0 must not. Each box is sampled at its centre.
TEST_F(RenderTest, FormFieldsAndAnnotationsAreDrawnAsPrinted)
{
    auto box = [](int x) { return "[" + std::to_string(x) + " 20 " + std::to_string(x + 40) + " 60]"; };
    // /Length 18 is the byte count of "0 g 0 0 40 40 re f".
    const std::string black = "<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Length 18 >>\nstream\n0 g 0 0 40 40 re f\nendstream";
    TestPdf pdf;
    pdf.extraObjects = {
        black,
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (printed) /F 4 /Rect " + box(20) + " /AP << /N 1000 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (screen only) /F 0 /Rect " + box(80) + " /AP << /N 1000 0 R >> >>",
        "<< /Type /Annot /Subtype /Square /F 4 /Rect " + box(140) + " /AP << /N 1000 0 R >> >>",
    };
    TestPage page;
    page.width = page.height = 200;
    page.extraPageKeys = "/Annots [1001 0 R 1002 0 R 1003 0 R]";
    pdf.pages = {page};
    const Rendered result = render(write(pdf));
    ASSERT_TRUE(result.ok);
    const PageImage image = decoded(result.pages.at(0));
    ASSERT_EQ(image.bitsPerPixel(), 24);
    // Reads the red byte of a 24-bit pixel, three bytes per pixel, with y flipped from the
    // 200-point height. For example, (40, 40) gives x = 166 and y = 666. The value is 0 under
    // black ink and 255 on white paper.
    auto red = [&](int xPt, int yPt) {
        const int x = xPt * 300 / 72;
        const int y = (200 - yPt) * 300 / 72;
        return image.pixels[static_cast<size_t>(y) * image.stride + 3 * static_cast<size_t>(x)];
    };
    EXPECT_EQ(red(40, 40), 0) << "printable form field";
    EXPECT_EQ(red(100, 40), 255) << "field that is not printed";
    EXPECT_EQ(red(160, 40), 0) << "printable annotation";
}
