// The PDF engine module through its interface class, without the renderer.

#include <barrier>
#include <thread>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestPdf.h"
#include "platform/Exception.h"
#include "renderer/TPDF.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

const QString kEngine = QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so");

// Error callback that turns each reported error into an Exception carrying the engine's message;
// it never returns normally.
int raise(const void*, int, const char* message, int)
{
    throw papyra::platform::Exception(QString::fromLocal8Bit(message));
}

// Everything one document yields, page by page: text and rendered image bytes.
struct Result {
    std::vector<QString> texts;
    std::vector<QByteArray> images;
    // The defaulted comparison makes two results equal only if every page's text and image bytes
    // match.
    bool operator==(const Result&) const = default;
};

Result renderAll(const QString& path, TPixFormat format)
{
    // Each call builds its own engine object, and from the next line on, the engine's errors are
    // thrown by raise().
    TPDF pdf(kEngine);
    pdf.SetOnErrorProc(nullptr, raise);
    pdf.CreateNewPDF(QString());
    if (pdf.OpenImportFile(path, 0, QString()) < 0 || pdf.ImportPDFFile(1, 1.0, 1.0) < 0)
        throw papyra::platform::Exception(QStringLiteral("cannot open ") + path);
    Result out;
    for (int page = 1; page <= pdf.GetPageCount(); ++page) {
        QString text;
        pdf.ExtractText(page, 7, nullptr, text);
        out.texts.push_back(text);
        // Renders at 100 dpi into a TIFF held in memory. The bytes are copied into a QByteArray
        // before FreeImageBuffer releases the buffer.
        pdf.RenderPageToImage(static_cast<quint32>(page), QString(), 100, 0, 0, 0, format, 4, ifmTIFF);
        quint32 size = 0;
        const quint8* data = pdf.GetImageBuffer(size);
        out.images.emplace_back(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        pdf.FreeImageBuffer();
    }
    pdf.FreePDF();
    return out;
}

TestPdf document(int seed)
{
    TestPdf pdf;
    for (int p = 0; p < 4; ++p) {
        TestPage page;
        page.width = 300;
        page.height = 400;
        TestImage image;
        image.colorSpace = "/DeviceRGB";
        image.components = 3;
        // Content depends on seed and page index p. The image width is 20 + seed + p, and the
        // second line repeats the letter 'a' + seed + p forty times (seed 1, page 1 gives 'b'). A
        // grey rectangle is 50 + 10 * p points wide.
        image.width = 20 + seed + p;
        page.images = {image};
        page.lines = {"Document " + std::to_string(seed) + " page " + std::to_string(p + 1), std::string(40, 'a' + seed + p)};
        page.extraContent = "0.3 g 20 20 " + std::to_string(50 + 10 * p) + " 80 re f\n";
        pdf.pages.push_back(page);
    }
    return pdf;
}

} // namespace

// poppler keeps process-wide state; two documents on two threads, both
// starting at the same moment, must give what each gives alone.
TEST(PdfEngine, TwoDocumentsOnTwoThreadsMatchTheirSingleRuns)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.pdf"));
    const QString second = dir.filePath(QStringLiteral("second.pdf"));
    document(1).save(first);
    document(7).save(second);

    Result together[2];
    QString failure[2];
    for (int round = 0; round < 3; ++round) {
        // Both threads wait at the barrier, so their calls into the engine begin together. A new
        // barrier is made for each round.
        std::barrier start(2);
        // An exception must not leave a thread: it would abort every test.
        auto work = [&](int slot, const QString& path, TPixFormat format) {
            start.arrive_and_wait();
            try {
                together[slot] = renderAll(path, format);
            } catch (const papyra::platform::Exception& e) {
                failure[slot] = e.message();
            }
        };
        // The two threads use different pixel formats, so settings leaking from one render into
        // the other would change its bytes.
        std::thread a(work, 0, first, pxfRGB);
        std::thread b(work, 1, second, pxf1Bit);
        a.join();
        b.join();
        ASSERT_TRUE(failure[0].isEmpty()) << failure[0].toStdString();
        ASSERT_TRUE(failure[1].isEmpty()) << failure[1].toStdString();
    }
    // together holds the last of three rounds. The single runs, made one after the other, are the
    // reference it is compared with.
    const Result alone[2] = {renderAll(first, pxfRGB), renderAll(second, pxf1Bit)};
    ASSERT_EQ(alone[0].images.size(), 4u);
    EXPECT_TRUE(alone[0].texts[0].contains(QStringLiteral("Document 1 page 1")));
    EXPECT_TRUE(together[0] == alone[0]);
    EXPECT_TRUE(together[1] == alone[1]);
}

TEST(PdfEngine, APageTooLargeForMemoryIsAnErrorNotATinyImage)
{
    QTemporaryDir dir;
    TestPdf pdf;
    TestPage huge;
    huge.width = huge.height = 14400; // 200 inches square
    pdf.pages = {huge};
    const QString path = dir.filePath(QStringLiteral("huge.pdf"));
    pdf.save(path);

    TPDF engine(kEngine);
    engine.SetOnErrorProc(nullptr, raise);
    ASSERT_GE(engine.OpenImportFile(path, 0, QString()), 0);
    ASSERT_EQ(engine.ImportPDFFile(1, 1.0, 1.0), 1);
    EXPECT_DOUBLE_EQ(engine.GetPageWidth(), 0.0) << "no page is open yet";
    engine.EditPage(1);
    EXPECT_DOUBLE_EQ(engine.GetPageWidth(), 14400.0);
    try {
        // At 300 dpi the 200-inch page would be 60000 pixels square, about 10.8 GB in RGB; the
        // engine must report this through the callback.
        engine.RenderPageToImage(1, QString(), 300, 14400, 14400, 0, pxfRGB, 4, ifmTIFF);
        FAIL() << "no error reported";
    } catch (const papyra::platform::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Page 1 is too large to render at 300 dpi"));
    }
    // size is set to 1 first, so the check below can see GetImageBuffer reset it to 0.
    quint32 size = 1;
    EXPECT_EQ(engine.GetImageBuffer(size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(PdfEngine, OnlyTheFourPasswordCodesMeanAWrongPassword)
{
    TPDF engine(kEngine);
    // The four consecutive codes count as a wrong password. The neighbours just outside that run,
    // -1, -4 and 0 do not.
    for (const int code : {-1073742005, -1073742004, -1073742003, -1073742002})
        EXPECT_TRUE(engine.IsWrongPwd(code)) << code;
    for (const int code : {-1073742006, -1073742001, -1, -4, 0})
        EXPECT_FALSE(engine.IsWrongPwd(code)) << code;
}

TEST(PdfEngine, DocumentInformationItemsAreUtf16UpToTheirFirstNul)
{
    QTemporaryDir dir;
    TestPdf pdf;
    pdf.pages = {TestPage{}};
    pdf.info = {{"Title", "<FEFF00410000004200>"}, {"Company", "<FEFF00C4>"}};
    const QString path = dir.filePath(QStringLiteral("info.pdf"));
    pdf.save(path);
    TPDF engine(kEngine);
    ASSERT_GE(engine.OpenImportFile(path, 0, QString()), 0);
    engine.ImportPDFFile(1, 1.0, 1.0);
    // value starts non-null, so the missing Author item can be seen to clear it to nullptr with a
    // count of 0.
    const char16_t* value = u"stale";
    EXPECT_EQ(engine.GetDocInfo(diAuthor, value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(engine.GetDocInfo(diCompany, value), 1);
    EXPECT_EQ(QString::fromUtf16(value), QStringLiteral("Ä"));
    EXPECT_EQ(engine.GetDocInfo(diTitle, value), 1) << "the text ends at its first NUL";
    EXPECT_EQ(QString::fromUtf16(value), QStringLiteral("A"));
}
