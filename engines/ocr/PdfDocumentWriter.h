#pragma once

#include <array>
#include <string>
#include <vector>

namespace papyra::ocr {

// Document information by the engine's ids 1..6 (index 0 unused), UTF-8.
using DocumentInfo = std::array<std::string, 7>;

// Joins one-page PDFs into one document in the given order, gives it the
// document information and writes it atomically to its destination.
class PdfDocumentWriter
{
public:
    PdfDocumentWriter(std::vector<std::string> pageFiles, DocumentInfo info);

    // replaceExisting false: fails, with destinationExisted(), rather than
    // replace a file of that name, however late it appeared.
    bool write(const std::string& destination, bool replaceExisting = true);
    const std::string& error() const { return m_error; }
    bool destinationExisted() const { return m_destinationExisted; }

private:
    std::vector<std::string> m_pageFiles;
    DocumentInfo m_info;
    std::string m_error;
    bool m_destinationExisted = false;
};

} // namespace papyra::ocr
