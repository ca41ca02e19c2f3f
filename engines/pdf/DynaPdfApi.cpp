// The exported entry points: each guards the instance and keeps every C++
// exception inside the module.

#include <exception>
#include <new>

#include "DynaPdfApi.h"
#include "PdfInstance.h"

namespace {

// GetResolution reports this dpi for every instance, whatever was rendered.
constexpr int kResolution = 150;

// Runs body and turns each exception into the failure value. A null instance returns failure
// without running body. bad_alloc is reported through fail with code -3, and any other exception
// with -1 and its text or a fixed message.
template <typename Result, typename Body>
Result guarded(PdfInstance* pdf, Result failure, Body body)
{
    if (!pdf)
        return failure;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        pdf->fail(-3, "Out of memory");
    } catch (const std::exception& e) {
        pdf->fail(-1, e.what());
    } catch (...) {
        pdf->fail(-1, "Internal error of the PDF engine");
    }
    return failure;
}

// An operation without a result of its own: 1 once it ran, 0 when it failed.
template <typename Body>
int guardedCall(PdfInstance* pdf, Body body)
{
    // For example, SetImportFlags returns 1 once setImportFlags has returned, and 0 if it threw or
    // pdf is null.
    return guarded(pdf, 0, [&] {
        body();
        return 1;
    });
}

} // namespace

extern "C" {

PdfInstance* NewPDFInstance(void)
{
    // No instance exists yet to report through, so a failure here shows only as a null result.
    try {
        return new PdfInstance();
    } catch (...) {
        return nullptr;
    }
}

void DeletePDFInstance(PdfInstance* pdf)
{
    // Deleting a null pdf does nothing.
    try {
        delete pdf;
    } catch (...) {
    }
}

int SetOnErrorProc(PdfInstance* pdf, const void* Data, TErrorProc ErrProc)
{
    return guardedCall(pdf, [&] { pdf->setErrorProc(Data, ErrProc); });
}

int SetAbortProc(PdfInstance* pdf, const void* Data, TAbortProc AbortProc)
{
    return guardedCall(pdf, [&] { pdf->setAbortProc(Data, AbortProc); });
}

int SetPageTimeLimit(PdfInstance* pdf, uint32_t Milliseconds)
{
    return guardedCall(pdf, [&] { pdf->setPageTimeLimit(Milliseconds); });
}

// The output path is ignored because the document is built in memory.
int CreateNewPDF(PdfInstance* pdf, const char16_t*)
{
    return guardedCall(pdf, [&] { pdf->createNewPdf(); });
}

int SetImportFlags(PdfInstance* pdf, uint32_t Flags)
{
    return guardedCall(pdf, [&] { pdf->setImportFlags(Flags); });
}

int SetImportFlags2(PdfInstance* pdf, uint32_t Flags)
{
    return guardedCall(pdf, [&] { pdf->setImportFlags2(Flags); });
}

int OpenImportFile(PdfInstance* pdf, const char16_t* FileName, int, const char16_t* Password)
{
    // A thrown exception becomes PDF_ERR_OPEN_FILE (-1), so the caller sees an ordinary open
    // failure.
    return guarded(pdf, PDF_ERR_OPEN_FILE, [&] { return pdf->openImportFile(FileName, Password); });
}

int IsWrongPwd(int ErrCode)
{
    // Accepts the four codes from PDF_ERR_WRONG_PWD_FIRST to PDF_ERR_WRONG_PWD_LAST;
    // PDF_ERR_ENCRYPTED lies inside that range.
    return ErrCode >= PDF_ERR_WRONG_PWD_FIRST && ErrCode <= PDF_ERR_WRONG_PWD_LAST ? 1 : 0;
}

// DestPage and both scale factors are ignored.
int ImportPDFFile(PdfInstance* pdf, uint32_t, double, double)
{
    return guarded(pdf, -1, [&] { return pdf->importPdfFile(); });
}

int CloseImportFile(PdfInstance* pdf)
{
    return guardedCall(pdf, [&] { pdf->closeImportFile(); });
}

int FlattenForm(PdfInstance* pdf)
{
    return guardedCall(pdf, [&] { pdf->flattenForm(); });
}

int GetPageCount(PdfInstance* pdf)
{
    return guarded(pdf, 0, [&] { return pdf->pageCount(); });
}

int ExtractText(PdfInstance* pdf, uint32_t PageNum, uint32_t, const void*, const char16_t** Text, uint32_t* Length)
{
    // Both outputs are set to an empty text of length 0 before anything can fail, so even a caller
    // that ignores the result reads a valid string.
    static const char16_t empty[] = {0};
    if (Text)
        *Text = empty;
    if (Length)
        *Length = 0;
    if (!Text || !Length)
        return 0;
    return guarded(pdf, 0, [&] { return pdf->extractText(PageNum, Text, Length) ? 1 : 0; });
}

int GetDocInfo(PdfInstance* pdf, int DInfo, const char16_t** Value)
{
    // With nowhere to put the text there is nothing to return. *Value starts null so that a null
    // instance leaves it null.
    if (!Value)
        return 0;
    *Value = nullptr;
    return guarded(pdf, 0, [&] { return pdf->docInfo(DInfo, Value); });
}


int EditPage(PdfInstance* pdf, int PageNum)
{
    return guarded(pdf, 0, [&] { return pdf->editPage(PageNum) ? 1 : 0; });
}

double GetPageWidth(PdfInstance* pdf)
{
    return guarded(pdf, 0.0, [&] { return pdf->pageWidth(); });
}

double GetPageHeight(PdfInstance* pdf)
{
    return guarded(pdf, 0.0, [&] { return pdf->pageHeight(); });
}

int GetResolution(PdfInstance*)
{
    // Ignores the instance, so it answers even for null.
    return kResolution;
}

int ParseContent(PdfInstance* pdf, const void* UserData, const TPDFParseInterface* Stack, uint32_t)
{
    return guarded(pdf, 0, [&] { return pdf->parseContent(UserData, Stack) ? 1 : 0; });
}

int EndPage(PdfInstance* pdf)
{
    return guardedCall(pdf, [&] { pdf->endPage(); });
}

int RenderPageToImage(PdfInstance* pdf, uint32_t PageNum, const char16_t*, uint32_t Resolution, int, int, uint32_t, int PixFmt, int,
                      int Format)
{
    // OutFile, Width, Height, Flags and Filter are not passed on; only the page, resolution, pixel
    // format and image format reach renderPage.
    return guarded(pdf, 0, [&] { return pdf->renderPage(PageNum, Resolution, PixFmt, Format) ? 1 : 0; });
}

const uint8_t* GetImageBuffer(PdfInstance* pdf, uint32_t* BufSize)
{
    // Zeroed first, so a null instance leaves a size of 0 beside the null pointer.
    if (BufSize)
        *BufSize = 0;
    return guarded(pdf, static_cast<const uint8_t*>(nullptr), [&] { return pdf->imageBuffer(BufSize); });
}

int FreeImageBuffer(PdfInstance* pdf)
{
    return guardedCall(pdf, [&] { pdf->freeImageBuffer(); });
}

int FreePDF(PdfInstance* pdf)
{
    return guardedCall(pdf, [&] { pdf->freePdf(); });
}

} // extern "C"
