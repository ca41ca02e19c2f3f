// A stand-in for the PDF engine module, scripted through the environment, so
// tests can drive TPDFToTiff through exact page sizes, image depths, text
// lengths and engine errors, and see what it passes to the engine.
//
//   FAKE_PDF_PAGES   page count (default: the number of FAKE_PDF_TEXT entries, else 1)
//   FAKE_PDF_TEXT    characters per page, comma-separated; -1: extraction fails
//   FAKE_PDF_IMAGES  per page, ';'-separated: comma-separated BitsPerPixel values
//   FAKE_PDF_SIZE    page width x height in points, e.g. "500.5x841.5"
//   FAKE_PDF_FAIL    "Operation" or "Operation:page": report an error there
//   FAKE_PDF_DELAY   "page:milliseconds", comma-separated: pages that render slowly
//   FAKE_PDF_LOG     file to which every call is appended, one line each
//   FAKE_PDF_BLOCK   file: RenderPageToImage, or the operation FAKE_PDF_BLOCK_AT
//                    names, does not return while it exists, whatever the
//                    abort procedure says
//   FAKE_PDF_OPENED  file to which OpenImportFile appends the first line of
//                    the file it is given

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DynaPdfApi.h"
#include "TiffEncoder.h"

struct PdfInstance {
    const void* errorData = nullptr;
    TErrorProc errorProc = nullptr;
    const void* abortData = nullptr;
    TAbortProc abortProc = nullptr;
    int openPage = 0;
    std::u16string text;
    tiffmemory::ByteBuffer image;
};

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

void log(const std::string& line)
{
    const std::string path = env("FAKE_PDF_LOG");
    if (path.empty())
        return;
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// True when the script asks this operation (on this page) to fail; reports it.
bool failing(PdfInstance* pdf, const std::string& operation, int page = 0)
{
    const std::string wanted = env("FAKE_PDF_FAIL");
    if (wanted != operation && wanted != operation + ":" + std::to_string(page))
        return false;
    const std::string message = "Fake failure in " + operation;
    if (pdf->errorProc)
        pdf->errorProc(pdf->errorData, -7, message.c_str(), 1);
    return true;
}

int pageCount()
{
    if (!env("FAKE_PDF_PAGES").empty())
        return std::atoi(env("FAKE_PDF_PAGES").c_str());
    const auto texts = split(env("FAKE_PDF_TEXT"), ',');
    return texts.empty() ? 1 : static_cast<int>(texts.size());
}

// A library call that never asks the abort procedure, until the test lets it go.
void blockIfAsked(const std::string& operation)
{
    const std::string at = env("FAKE_PDF_BLOCK_AT");
    if ((at.empty() ? "RenderPageToImage" : at) != operation)
        return;
    const std::string block = env("FAKE_PDF_BLOCK");
    while (!block.empty() && access(block.c_str(), F_OK) == 0)
        usleep(10000);
}

// What the instance would read: the first line of the file it was given.
void noteOpened(const char16_t* fileName)
{
    const std::string path = env("FAKE_PDF_OPENED");
    if (path.empty() || !fileName)
        return;
    std::string name;
    for (const char16_t* c = fileName; *c; ++c)
        name.push_back(static_cast<char>(*c));
    char line[256] = "(unreadable)";
    if (FILE* file = std::fopen(name.c_str(), "r")) {
        if (!std::fgets(line, sizeof line, file))
            line[0] = 0;
        std::fclose(file);
    }
    line[std::strcspn(line, "\n")] = 0;
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

void delayIfSlow(uint32_t page)
{
    for (const std::string& entry : split(env("FAKE_PDF_DELAY"), ',')) {
        const size_t colon = entry.find(':');
        if (colon != std::string::npos && std::strtoul(entry.c_str(), nullptr, 10) == page)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(entry.c_str() + colon + 1)));
    }
}

double pageSize(bool width)
{
    const std::string size = env("FAKE_PDF_SIZE");
    const size_t x = size.find('x');
    if (x == std::string::npos)
        return width ? 595 : 842;
    return std::atof((width ? size.substr(0, x) : size.substr(x + 1)).c_str());
}

// The BitsPerPixel values of the images on a page.
std::vector<std::string> pageImages(int page)
{
    const auto pages = split(env("FAKE_PDF_IMAGES"), ';');
    if (page < 1 || static_cast<size_t>(page) > pages.size())
        return {};
    return split(pages[page - 1], ',');
}

} // namespace

extern "C" {

DYNAPDF_API PdfInstance* NewPDFInstance(void) { return new PdfInstance; }
DYNAPDF_API void DeletePDFInstance(PdfInstance* pdf) { delete pdf; }

DYNAPDF_API int SetOnErrorProc(PdfInstance* pdf, const void* Data, TErrorProc ErrProc)
{
    pdf->errorData = Data;
    pdf->errorProc = ErrProc;
    return 1;
}

DYNAPDF_API int SetAbortProc(PdfInstance* pdf, const void* Data, TAbortProc AbortProc)
{
    pdf->abortData = Data;
    pdf->abortProc = AbortProc;
    return 1;
}

DYNAPDF_API int SetPageTimeLimit(PdfInstance*, uint32_t Milliseconds)
{
    log("SetPageTimeLimit " + std::to_string(Milliseconds));
    return 1;
}

DYNAPDF_API int CreateNewPDF(PdfInstance* pdf, const char16_t*) { return failing(pdf, "CreateNewPDF") ? 0 : 1; }

DYNAPDF_API int SetImportFlags(PdfInstance*, uint32_t Flags)
{
    log("SetImportFlags " + std::to_string(Flags));
    return 1;
}

DYNAPDF_API int SetImportFlags2(PdfInstance*, uint32_t Flags)
{
    log("SetImportFlags2 " + std::to_string(Flags));
    return 1;
}

DYNAPDF_API int OpenImportFile(PdfInstance* pdf, const char16_t* FileName, int PwdType, const char16_t* Password)
{
    noteOpened(FileName);
    log("OpenImportFile " + std::to_string(PwdType) + " " + std::to_string(Password ? std::char_traits<char16_t>::length(Password) : 0));
    return failing(pdf, "OpenImportFile") ? -1 : 0;
}

DYNAPDF_API int IsWrongPwd(int ErrCode) { return ErrCode >= PDF_ERR_WRONG_PWD_FIRST && ErrCode <= PDF_ERR_WRONG_PWD_LAST; }

DYNAPDF_API int ImportPDFFile(PdfInstance* pdf, uint32_t DestPage, double ScaleFactX, double ScaleFactY)
{
    log("ImportPDFFile " + std::to_string(DestPage) + " " + std::to_string(ScaleFactX) + " " + std::to_string(ScaleFactY));
    if (env("FAKE_PDF_FAIL") == "ImportPDFFile=-1")
        return -1;
    return failing(pdf, "ImportPDFFile") ? -1 : pageCount();
}

DYNAPDF_API int CloseImportFile(PdfInstance*) { return 1; }
DYNAPDF_API int FlattenForm(PdfInstance*) { return 1; }
DYNAPDF_API int GetPageCount(PdfInstance*) { return pageCount(); }

DYNAPDF_API int ExtractText(PdfInstance* pdf, uint32_t PageNum, uint32_t Flags, const void* Area, const char16_t** Text, uint32_t* Length)
{
    log("ExtractText " + std::to_string(PageNum) + " " + std::to_string(Flags) + (Area ? " area" : " all"));
    blockIfAsked("ExtractText");
    const auto texts = split(env("FAKE_PDF_TEXT"), ',');
    const int length = PageNum >= 1 && PageNum <= texts.size() ? std::atoi(texts[PageNum - 1].c_str()) : 0;
    if (length < 0)
        return 0;
    pdf->text.assign(static_cast<size_t>(length), u'x');
    *Text = pdf->text.c_str();
    *Length = static_cast<uint32_t>(length);
    return 1;
}

DYNAPDF_API int GetDocInfo(PdfInstance* pdf, int DInfo, const char16_t** Value)
{
    *Value = nullptr;
    if (DInfo == diTitle) {
        pdf->text = u"Fake title";
        *Value = pdf->text.c_str();
        return static_cast<int>(pdf->text.size());
    }
    return 0;
}

DYNAPDF_API int EditPage(PdfInstance* pdf, int PageNum)
{
    log("EditPage " + std::to_string(PageNum));
    pdf->openPage = PageNum;
    return failing(pdf, "EditPage", PageNum) ? 0 : 1;
}

DYNAPDF_API double GetPageWidth(PdfInstance*) { return pageSize(true); }
DYNAPDF_API double GetPageHeight(PdfInstance*) { return pageSize(false); }
DYNAPDF_API int GetResolution(PdfInstance*) { return 150; }

DYNAPDF_API int ParseContent(PdfInstance* pdf, const void* UserData, const TPDFParseInterface* Stack, uint32_t Flags)
{
    log("ParseContent " + std::to_string(pdf->openPage) + " " + std::to_string(Flags) + (UserData ? " data" : " nodata"));
    for (const std::string& depth : pageImages(pdf->openPage)) {
            TPDFImage image{};
            image.Width = image.Height = 1;
            image.BitsPerPixel = static_cast<uint32_t>(std::strtoul(depth.c_str(), nullptr, 10));
            Stack->InsertImage(UserData, &image);
        }
    return 1;
}

DYNAPDF_API int EndPage(PdfInstance* pdf)
{
    pdf->openPage = 0;
    return 1;
}

DYNAPDF_API int RenderPageToImage(PdfInstance* pdf, uint32_t PageNum, const char16_t*, uint32_t Resolution, int Width, int Height,
                                  uint32_t Flags, int PixFmt, int Filter, int Format)
{
    log("RenderPageToImage " + std::to_string(PageNum) + " " + std::to_string(Resolution) + " " + std::to_string(Width) + " "
        + std::to_string(Height) + " " + std::to_string(Flags) + " " + std::to_string(PixFmt) + " " + std::to_string(Filter) + " "
        + std::to_string(Format));
    pdf->image.release();
    blockIfAsked("RenderPageToImage");
    delayIfSlow(PageNum);
    if (failing(pdf, "RenderPageToImage", static_cast<int>(PageNum)))
        return 0;
    // A small image of the requested format whose width is the page number.
    dynapdf::Raster raster;
    raster.width = static_cast<int>(PageNum);
    raster.height = 2;
    raster.bitsPerSample = PixFmt == pxf1Bit ? 1 : 8;
    raster.samplesPerPixel = PixFmt == pxfRGB ? 3 : 1;
    raster.stride = (raster.width * raster.bitsPerSample * raster.samplesPerPixel + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(raster.stride) * raster.height, 0xFF);
    raster.rows = rows.data();
    std::string error;
    dynapdf::encodeTiff(raster, Resolution, pdf->image, error);
    return 1;
}

DYNAPDF_API const uint8_t* GetImageBuffer(PdfInstance* pdf, uint32_t* BufSize)
{
    *BufSize = static_cast<uint32_t>(pdf->image.size());
    return pdf->image.data();
}

DYNAPDF_API int FreeImageBuffer(PdfInstance* pdf)
{
    log("FreeImageBuffer");
    pdf->image.release();
    return 1;
}

#ifndef FAKE_WITHOUT_FREEPDF
DYNAPDF_API int FreePDF(PdfInstance*)
{
    log("FreePDF");
    return 1;
}
#endif

} // extern "C"
