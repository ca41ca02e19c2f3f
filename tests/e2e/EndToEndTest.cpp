// The real converter window with the real renderer, PDF engine, worker and
// OCR engine: this program's folder links to Glimra64, dynapdf.so and bin of
// the build, so the converter finds them exactly as papyra64 does.

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ConverterDriver.h"
#include "PdfFixtures.h"
#include "converter/TMainFm.h"
#include "shared/ClientRoutines.h"

using papyra::converter::TMainFm;
using papyra::testing::ConverterDriver;
using papyra::testing::PdfDocInfo;
using papyra::testing::PdfPage;
using papyra::testing::ScanKind;

namespace {

// Three minutes per wait, for rendering, the worker and OCR of up to ten documents.
constexpr int kOcrTimeoutMs = 180000;

// Every field carries non-ASCII text so that pdfinfo's UTF-8 output shows whether the metadata
// survived.
const PdfDocInfo kInfo{QStringLiteral("Jahresbericht Prüfung"), QStringLiteral("Jörg Müller"),
                       QStringLiteral("Scanner Größe 5"), QStringLiteral("Übersicht der Qualität"),
                       QStringLiteral("OCR, Straße, Test")};

// Words of the sample lines that OCR must read back, umlauts and ß included.
const QStringList kWords = {"Prüfbericht", "Müller", "Größe", "Qualität", "Straße", "Köln", "quick", "brown", "lazy"};

// Returns standard output on success; on a 30 s timeout or non-zero exit it returns a "<program
// failed: ...>" text with standard error, so later comparisons fail and show why.
QString run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString pdfText(const QString& pdf)
{
    // "-" sends the text to standard output.
    return run("pdftotext", {"-enc", "UTF-8", pdf, "-"});
}

// pdfinfo's "Key: value" lines as a map.
QMap<QString, QString> pdfInfo(const QString& pdf)
{
    QMap<QString, QString> info;
    for (const QString& line : run("pdfinfo", {"-enc", "UTF-8", pdf}).split('\n')) {
        // Splits at the first colon, so "Title: a: b" gives key "Title" and value "a: b"; lines
        // without a colon, or starting with one, are skipped.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            info.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return info;
}

// pdfimages -list rows: page, colour space and bits per component of each image.
QStringList pdfImages(const QString& pdf)
{
    QStringList rows;
    // mid(2) skips pdfimages' header and dash lines.
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n');
    for (const QString& line : lines.mid(2)) {
        // simplified collapses the column padding; columns 0, 5 and 7 are page, colour and bpc, so
        // "1 0 image 827 1169 gray 1 1 ..." becomes "1 gray 1". The trailing empty line has too
        // few columns and is dropped.
        const QStringList cols = line.simplified().split(' ');
        if (cols.size() > 7)
            rows << QStringLiteral("%1 %2 %3").arg(cols[0], cols[5], cols[7]);
    }
    return rows;
}

QStringList missingWords(const QString& text, const QStringList& words)
{
    QStringList missing;
    for (const QString& word : words) {
        // Case-sensitive substring search.
        if (!text.contains(word))
            missing << word;
    }
    return missing;
}

QStringList cacheFiles()
{
    // Hidden files count too, so a dot file left in the cache also fails the checks.
    return QDir(papyra::shared::GetCacheDir()).entryList(QDir::Files | QDir::Hidden);
}

// True only when every output exists and the cache is empty, since an output can appear before the
// worker has removed its inputs.
bool waitForOutputs(const QStringList& files)
{
    return QTest::qWaitFor(
        [&] {
            for (const QString& file : files) {
                if (!QFileInfo::exists(file))
                    return false;
            }
            // The worker removes the TIFF and the metadata file after saving.
            return cacheFiles().isEmpty();
        },
        kOcrTimeoutMs);
}

PdfPage scanPage(const QStringList& lines, ScanKind kind)
{
    PdfPage page;
    page.image = papyra::testing::renderScan(lines, kind);
    return page;
}

// Born-digital text of more than 500 characters, so the converter notes it.
PdfPage bornDigitalPage()
{
    // Sample lines plus 18 filler lines at size 9 give the born-digital text.
    PdfPage page;
    page.fontSize = 9;
    page.textLines = papyra::testing::sampleLines();
    for (int i = 0; i < 18; ++i)
        page.textLines << QStringLiteral("Zeile %1 mit etwas Text zum Füllen der Seite").arg(i + 1);
    return page;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    // Each test function gets a fresh folder, window and driver, so logs and options never carry
    // over.
    void init();
    void cleanup();

    void droppedScansBecomeSearchablePdfs();
    void blankPagesGoWithTheOptionAndTheOriginalName();
    void tenDroppedPdfsConvertInOrder();
    void badInputIsReportedAndLeavesNothingBehind_data();
    void badInputIsReportedAndLeavesNothingBehind();
    void unwritableFolderIsReportedBeforeRendering();

private:
    QString write(const QString& name, const QByteArray& pdf);

    std::unique_ptr<QTemporaryDir> m_docs;
    std::unique_ptr<TMainFm> m_form;
    std::unique_ptr<ConverterDriver> m_driver;
};

void EndToEndTest::init()
{
    m_docs = std::make_unique<QTemporaryDir>();
    m_form = std::make_unique<TMainFm>();
    m_form->Timer1->stop(); // no update check over the network
    // Unchecked, outputs take the "_OCR" suffix; the blank-page test switches it on and expects
    // "_ORG".
    m_form->FileNameCheckBox->setChecked(false);
    m_driver = std::make_unique<ConverterDriver>(*m_form);
    m_form->show();
}

// Reverse order of creation: the driver holds a reference to the form, so it goes first; the
// folder goes last, after anything that could still use it.
void EndToEndTest::cleanup()
{
    m_driver.reset();
    m_form.reset();
    m_docs.reset();
}

QString EndToEndTest::write(const QString& name, const QByteArray& pdf)
{
    const QString path = m_docs->filePath(name);
    // An empty path on failure, which makes the later drop or checks fail.
    return papyra::testing::writeFile(path, pdf) ? path : QString();
}

void EndToEndTest::droppedScansBecomeSearchablePdfs()
{
    struct Case {
        QString name;
        PdfPage page;
        QString image; // pdfimages: page, colour space, bits per component
    };
    const QStringList lines = papyra::testing::sampleLines();
    // The born-digital page is expected as one 8-bit RGB image, while each scan keeps its own
    // colour depth.
    const QList<Case> cases = {
        {"born digital.pdf", bornDigitalPage(), "1 rgb 8"},
        {"bilevel.pdf", scanPage(lines, ScanKind::Bilevel), "1 gray 1"},
        {"grey.pdf", scanPage(lines, ScanKind::Grey), "1 gray 8"},
        {"colour.pdf", scanPage(lines, ScanKind::Colour), "1 rgb 8"},
    };
    QStringList sources;
    QStringList outputs;
    for (const Case& c : cases) {
        sources << write(c.name, papyra::testing::makePdf({c.page}, kInfo));
        outputs << papyra::shared::InsertFileNameSuffix(sources.last(), "_OCR");
    }

    // CopyAction means the window accepted all four files.
    QCOMPARE(m_driver->drop(sources), Qt::CopyAction);
    QVERIFY(m_driver->waitUntilIdleAfter(int(cases.size()), kOcrTimeoutMs));
    QVERIFY(m_driver->tasksRanOneAfterAnother());
    QVERIFY2(waitForOutputs(outputs), qPrintable(cacheFiles().join(", ")));

    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QString& out = outputs[i];
        const QStringList missing = missingWords(pdfText(out), kWords);
        QVERIFY2(missing.isEmpty(), qPrintable(cases[i].name + ": not read back: " + missing.join(", ")));
        const QMap<QString, QString> info = pdfInfo(out);
        QCOMPARE(info.value("Pages"), QStringLiteral("1"));
        QCOMPARE(info.value("Title"), kInfo.title);
        QCOMPARE(info.value("Author"), kInfo.author);
        QCOMPARE(info.value("Creator"), kInfo.creator);
        QCOMPARE(info.value("Subject"), kInfo.subject);
        QCOMPARE(info.value("Keywords"), kInfo.keywords);
        QCOMPARE(pdfImages(out), QStringList{cases[i].image});
    }

    // Each document's own lines and nothing else: no failure was logged.
    const QString notice = QStringLiteral("Das PDF enthält bereits Text!");
    // Expected log: each source as it starts, the notice once, and a queue line for every later
    // document; with four sources the last reads "(3 wartend)".
    QStringList expected = sources;
    expected << notice;
    for (int i = 1; i < sources.size(); ++i)
        expected << QStringLiteral("In Warteschlange: %1 (%2 wartend)").arg(sources[i]).arg(i);
    const QStringList log = m_driver->logTexts();
    // The set compare ignores order and the size compare catches duplicates, so together they
    // allow no extra or repeated line.
    QCOMPARE(QSet<QString>(log.begin(), log.end()), QSet<QString>(expected.begin(), expected.end()));
    QCOMPARE(log.size(), expected.size());
    // The notice belongs to the born-digital page, the first document.
    QVERIFY(log.indexOf(sources[0]) < log.indexOf(notice) && log.indexOf(notice) < log.indexOf(sources[1]));
}

void EndToEndTest::blankPagesGoWithTheOptionAndTheOriginalName()
{
    PdfPage blank;
    // No lines gives an empty grey scan; PdfPage{} at the end is a page with neither image nor
    // text.
    blank.image = papyra::testing::renderScan({}, ScanKind::Grey);
    const QString source = write("mit Leerseiten.pdf",
                                 papyra::testing::makePdf({scanPage({"Erste Seite", "Prüfbericht"}, ScanKind::Grey),
                                                           blank,
                                                           scanPage({"Zweite Seite", "Qualität"}, ScanKind::Grey),
                                                           PdfPage{}},
                                                          kInfo));
    // Both options on: blank pages are removed and the output takes the "_ORG" name instead of
    // "_OCR".
    m_form->BlankPageCheckBox->setChecked(true);
    m_form->FileNameCheckBox->setChecked(true);
    QCOMPARE(m_driver->drop({source}), Qt::CopyAction);
    const QString out = m_docs->filePath("mit Leerseiten_ORG.pdf");
    QVERIFY(m_driver->waitUntilIdleAfter(1, kOcrTimeoutMs));
    QVERIFY(waitForOutputs({out}));

    // Four pages in, two out: only the two pages with text remain.
    QCOMPARE(pdfInfo(out).value("Pages"), QStringLiteral("2"));
    const QString text = pdfText(out);
    QVERIFY2(missingWords(text, {"Erste", "Prüfbericht", "Zweite", "Qualität"}).isEmpty(), qPrintable(text));
    QVERIFY(text.indexOf("Erste") < text.indexOf("Zweite"));
    // Both kept pages are still 8-bit grey images, numbered 1 and 2 after the removal.
    QCOMPARE(pdfImages(out), QStringList({"1 gray 8", "2 gray 8"}));
    // With the option on, no "_OCR" file may be written besides the "_ORG" one.
    QVERIFY(!QFileInfo::exists(m_docs->filePath("mit Leerseiten_OCR.pdf")));
}

void EndToEndTest::tenDroppedPdfsConvertInOrder()
{
    // One word of its own on each page, to tell the ten results apart.
    const QStringList words = {"Apfel", "Birne", "Kirsche", "Pflaume", "Traube",
                               "Zitrone", "Melone", "Banane", "Holunder", "Orange"};
    QStringList sources;
    QStringList outputs;
    for (int i = 1; i <= 10; ++i) {
        PdfPage page = scanPage({QStringLiteral("Dokument %1").arg(words[i - 1]), QStringLiteral("Größe")},
                                ScanKind::Bilevel);
        // Zero-padded, doc01 to doc10, so the names sort in the same order as the numbers.
        sources << write(QStringLiteral("doc%1.pdf").arg(i, 2, 10, QLatin1Char('0')), papyra::testing::makePdf({page}));
        outputs << papyra::shared::InsertFileNameSuffix(sources.last(), "_OCR");
    }
    QCOMPARE(m_driver->drop(sources), Qt::CopyAction);
    QVERIFY(m_driver->waitUntilIdleAfter(10, kOcrTimeoutMs));
    QVERIFY(m_driver->tasksRanOneAfterAnother());
    QVERIFY(waitForOutputs(outputs));

    // The documents started in the order they were dropped.
    QStringList started;
    // Only lines equal to a source path are start lines; queue lines carry extra text and are left
    // out.
    for (const QString& line : m_driver->logTexts()) {
        if (sources.contains(line))
            started << line;
    }
    QCOMPARE(started, sources);
    for (int i = 0; i < 10; ++i) {
        const QString text = pdfText(outputs[i]);
        QVERIFY2(missingWords(text, {"Dokument", words[i], "Größe"}).isEmpty(),
                 qPrintable(outputs[i] + ": " + text));
    }
}

void EndToEndTest::badInputIsReportedAndLeavesNothingBehind_data()
{
    // One valid PDF, from which the encrypted and damaged variants are derived.
    const QByteArray pdf = papyra::testing::makePdf({scanPage({"Geheim"}, ScanKind::Bilevel)}, kInfo);
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("destinationExists");
    // %1 the source, %2 the destination; "*" any text of the PDF engine's own.
    QTest::addColumn<QStringList>("log");
    QTest::newRow("encrypted") << papyra::testing::encryptPdf(pdf, "geheim") << false
                               << QStringList{"%1", "File is encrypted!"};
    QTest::newRow("damaged") << papyra::testing::damagePdf(pdf) << false << QStringList{"%1", "*"};
    QTest::newRow("no PDF") << QByteArray("Dies ist eine Textdatei.\n") << false << QStringList{"%1", "*"};
    QTest::newRow("empty file") << QByteArray() << false << QStringList{"%1", "*"};
    // The source is valid here; only the existing destination makes it fail, with a single log
    // line.
    QTest::newRow("destination exists") << pdf << true << QStringList{"%2 existiert bereits.."};
}

void EndToEndTest::badInputIsReportedAndLeavesNothingBehind()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, destinationExists);
    QFETCH(QStringList, log);
    const QString source = write("Eingabe.pdf", content);
    const QString out = m_docs->filePath("Eingabe_OCR.pdf");
    // A destination that is not a PDF, which must still be there unchanged afterwards.
    if (destinationExists)
        QVERIFY(papyra::testing::writeFile(out, "schon da"));

    m_driver->drop({source});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 60000));
    const QStringList logged = m_driver->logTexts();
    // Exact count: a failure must not add further lines.
    QCOMPARE(logged.size(), log.size());
    for (qsizetype i = 0; i < log.size(); ++i) {
        // The PDF engine's wording is not fixed, so only a non-empty text is required.
        if (log[i] == "*")
            QVERIFY2(!logged[i].trimmed().isEmpty(), "the failure has a text");
        else
            QCOMPARE(logged[i], QString(log[i]).replace("%1", source).replace("%2", out));
    }
    // Nothing was written, nothing was started, and the source is untouched.
    QVERIFY(cacheFiles().isEmpty());
    // Gives any late write half a second to show up before the destination is checked.
    QTest::qWait(500);
    QCOMPARE(QFileInfo::exists(out), destinationExists);
    // Only the source, plus the destination when it was there beforehand.
    QCOMPARE(QDir(m_docs->path()).entryList(QDir::Files).size(), destinationExists ? 2 : 1);
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The source must be byte for byte what was written.
    QCOMPARE(file.readAll(), content);
}

void EndToEndTest::unwritableFolderIsReportedBeforeRendering()
{
    // Root ignores permission bits, so the write check could not fail.
    if (geteuid() == 0)
        QSKIP("root may write into any folder");
    const QString folder = m_docs->filePath("nur lesen");
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + "/Scan.pdf";
    QVERIFY(papyra::testing::writeFile(source, papyra::testing::makePdf({scanPage({"Text"}, ScanKind::Bilevel)})));
    // Write permission is taken away only after the source is in place.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    m_driver->drop({source});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 60000));
    // Restored before the first check that can return early, so QTemporaryDir can still delete the
    // folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList log = m_driver->logTexts();
    QCOMPARE(log.size(), 1);
    // A single line naming the folder and the missing write permission, and nothing was rendered.
    QVERIFY2(log[0].contains(folder) && log[0].contains(QStringLiteral("Schreibrechte")), qPrintable(log[0]));
    QVERIFY(cacheFiles().isEmpty());
    // Only the source is in the folder: no output and no partial file.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"Scan.pdf"}));
}

int main(int argc, char** argv)
{
    // A private temporary folder (so a private cache folder) and settings
    // store for this run, set before anything reads them.
    QTemporaryDir home;
    // Owner-only, like a normal temporary folder, so the converter's cache under it is usable.
    QDir().mkpath(home.filePath("tmp"));
    QFile::setPermissions(home.filePath("tmp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    QApplication app(argc, argv);
    // A single test object; init and cleanup give each test function its own window.
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "EndToEndTest.moc"
