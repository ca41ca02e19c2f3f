/*
 * Builds one PDF by copying the pages of each one-page PDF, in list order, into an empty qpdf
 * document, then attaches a new document information dictionary and writes the result through an
 * AtomicFile. The output is opened only after every page has been copied and the dictionary set.
 * The file is committed only after qpdf has written everything. Any qpdf exception, or a failure
 * to open or commit, leaves its message in m_error and makes write return false.
 */
#include "PdfDocumentWriter.h"

#include <exception>
#include <memory>

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "common/AtomicFile.h"
#include "ocr/NSOCRApi.h"

namespace papyra::ocr {

namespace {

// Pairs an engine information id with the PDF Info key it is written under.
struct InfoKey
{
    int id;
    const char* key;
};

constexpr InfoKey kInfoKeys[] = {
    {NSOCR_INFO_TITLE, "/Title"},       {NSOCR_INFO_AUTHOR, "/Author"},
    {NSOCR_INFO_SUBJECT, "/Subject"},   {NSOCR_INFO_KEYWORDS, "/Keywords"},
    {NSOCR_INFO_CREATOR, "/Creator"},   {NSOCR_INFO_PRODUCER, "/Producer"},
};

void setDocumentInfo(QPDF& pdf, const DocumentInfo& info)
{
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    for (const InfoKey& entry : kInfoKeys) {
        // DocumentInfo is indexed by the engine id, so index 0 is never read. An empty value
        // leaves its key out of the dictionary.
        const std::string& value = info[static_cast<size_t>(entry.id)];
        if (!value.empty())
            dict.replaceKey(entry.key, QPDFObjectHandle::newUnicodeString(value));
    }
    // Both dates take the same moment, so a new document has equal creation and modification
    // dates.
    const std::string now = QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time());
    dict.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
    dict.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
    // The trailer refers to the dictionary as an indirect object, the form a PDF Info entry takes.
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(dict));
}

} // namespace

PdfDocumentWriter::PdfDocumentWriter(std::vector<std::string> pageFiles, DocumentInfo info)
    : m_pageFiles(std::move(pageFiles))
    , m_info(std::move(info))
{
}

bool PdfDocumentWriter::write(const std::string& destination, bool replaceExisting)
{
    common::AtomicFile file(destination, replaceExisting);
    try {
        QPDF result;
        result.setSuppressWarnings(true);
        result.emptyPDF();
        QPDFPageDocumentHelper pages(result);
        // The page sources must outlive the write: their objects are copied then.
        // A source holds its file open only while it is read, so a document of
        // thousands of pages does not run out of file descriptors.
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const std::string& pageFile : m_pageFiles) {
            auto input = std::make_shared<ClosedFileInputSource>(pageFile.c_str());
            auto source = std::make_unique<QPDF>();
            source->setSuppressWarnings(true);
            input->stayOpen(true);
            source->processInputSource(input);
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages())
                pages.addPage(page, false);
            input->stayOpen(false);
            sources.push_back(std::move(source));
        }
        setDocumentInfo(result, m_info);

        // A missing or damaged page file has already thrown by now, so it fails before the output
        // is opened.
        if (!file.open()) {
            m_error = file.error();
            return false;
        }
        QPDFWriter writer(result);
        // The name only labels the output in qpdf's messages; false leaves closing the stream to
        // the AtomicFile.
        writer.setOutputFile(destination.c_str(), file.stream(), false);
        // qpdf_o_generate packs objects into object streams, which usually makes the file smaller.
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.write();
    } catch (const std::exception& e) {
        m_error = e.what();
        return false;
    }
    // The commit sits after the try, so it runs only once the whole document is written.
    // destinationExisted is recorded only here, where a refused replacement shows up.
    if (!file.commit()) {
        m_error = file.error();
        m_destinationExisted = file.destinationExisted();
        return false;
    }
    return true;
}

} // namespace papyra::ocr
