#pragma once

/*
 * dynapdf.so: the PDF engine module. A plain C interface, one exported
 * function per engine operation, each called by its name through dlsym.
 *
 * Texts cross the interface as NUL-terminated UTF-16 (char16_t). An instance
 * belongs to the thread that created it; instances on different threads do
 * not disturb each other.
 *
 * Errors: an operation that makes the document or the call unusable reports
 * through the error callback set with SetOnErrorProc (once per call) and
 * returns a failure value. The callback's result asks the engine to abort the
 * current call; the engine aborts in any case. No C++ exception leaves the
 * module.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DYNAPDF_API __attribute__((visibility("default")))
#else
#define DYNAPDF_API
#endif

typedef struct PdfInstance PdfInstance;

/* The message is 8-bit text in the process's locale character set. A
 * nonzero result asks the engine to abort the call that made the report. */
typedef int (*TErrorProc)(const void* Data, int ErrCode, const char* ErrMessage, int ErrType);

/* One image drawn on the page that ParseContent scans. */
typedef struct TPDFImage {
    uint32_t Width;
    uint32_t Height;
    uint32_t BitsPerComponent;
    uint32_t NumComponents;
    /* Depth of the decoded image: bits per component x components; 1 for an
     * image mask and for a black-and-white palette; 8 for a grey palette and
     * 24 for a colour palette. */
    uint32_t BitsPerPixel;
    int32_t ImageMask;
    int32_t Inline;
} TPDFImage;

typedef int (*TInsertImage)(const void* Data, const TPDFImage* Image);

/* Asked between content operators while a page is read or rendered, on the
 * thread inside the engine call; a nonzero result stops the page, which the
 * call then reports as cancelled. It may read state that other threads set. */
typedef int (*TAbortProc)(const void* Data);

/* Content-parser callbacks; a null member is not called. */
typedef struct TPDFParseInterface {
    TInsertImage InsertImage;
} TPDFParseInterface;

/* Document information items. */
enum TDocumentInfo {
    diAuthor = 0,
    diCreator = 1,
    diKeywords = 2,
    diProducer = 3,
    diSubject = 4,
    diTitle = 5,
    diCompany = 6,
    diCreationDate = 10
};

/* Pixel formats and image formats of RenderPageToImage. */
enum TPixFormat { pxf1Bit = 0, pxfGray = 1, pxfRGB = 2 };
enum TImageFormat { ifmTIFF = 0 };

/* Error codes of OpenImportFile. The password codes are the ones IsWrongPwd
 * accepts: 0xBFFFFF4B to 0xBFFFFF4E as 32-bit values. */
#define PDF_ERR_OPEN_FILE (-1)
#define PDF_ERR_NOT_A_FILE (-2)
#define PDF_ERR_DAMAGED (-3)
#define PDF_ERR_NO_PAGES (-4)
#define PDF_ERR_ENCRYPTED ((int32_t)0xBFFFFF4C)
#define PDF_ERR_WRONG_PWD_FIRST ((int32_t)0xBFFFFF4B)
#define PDF_ERR_WRONG_PWD_LAST ((int32_t)0xBFFFFF4E)

/* Instances. */
DYNAPDF_API PdfInstance* NewPDFInstance(void);
DYNAPDF_API void DeletePDFInstance(PdfInstance* pdf);

DYNAPDF_API int SetOnErrorProc(PdfInstance* pdf, const void* Data, TErrorProc ErrProc);
DYNAPDF_API int SetAbortProc(PdfInstance* pdf, const void* Data, TAbortProc AbortProc);
/* Bounds every pass over one page's content (ExtractText, ParseContent,
 * RenderPageToImage) to Milliseconds, 0 for no bound. A page that runs
 * longer is abandoned and reported through the error callback with a text
 * that names the page. */
DYNAPDF_API int SetPageTimeLimit(PdfInstance* pdf, uint32_t Milliseconds);
/* Starts a new, empty document in memory; OutPDF is unused. 1 on success. */
DYNAPDF_API int CreateNewPDF(PdfInstance* pdf, const char16_t* OutPDF);
DYNAPDF_API int SetImportFlags(PdfInstance* pdf, uint32_t Flags);
DYNAPDF_API int SetImportFlags2(PdfInstance* pdf, uint32_t Flags);
/* 0 or more on success; a negative PDF_ERR_ code otherwise. */
DYNAPDF_API int OpenImportFile(PdfInstance* pdf, const char16_t* FileName, int PwdType, const char16_t* Password);
DYNAPDF_API int IsWrongPwd(int ErrCode);
/* Imports every page of the open file from DestPage on; the number of
 * pages imported, negative on failure. */
DYNAPDF_API int ImportPDFFile(PdfInstance* pdf, uint32_t DestPage, double ScaleFactX, double ScaleFactY);
DYNAPDF_API int CloseImportFile(PdfInstance* pdf);
/* Form fields are drawn as printed from now on. */
DYNAPDF_API int FlattenForm(PdfInstance* pdf);
DYNAPDF_API int GetPageCount(PdfInstance* pdf);
/* 1 and the page's text in *Text (owned by the instance, valid until the
 * next call), 0 when the page's text cannot be extracted. Area is unused. */
DYNAPDF_API int ExtractText(PdfInstance* pdf, uint32_t PageNum, uint32_t Flags, const void* Area, const char16_t** Text, uint32_t* Length);
/* The item's length in UTF-16 code units and its text in *Value (owned by
 * the instance, valid until the next call); 0 and a null *Value when the
 * document lacks it. */
DYNAPDF_API int GetDocInfo(PdfInstance* pdf, int DInfo, const char16_t** Value);
DYNAPDF_API int EditPage(PdfInstance* pdf, int PageNum);
/* Size of the open page in points, after its rotation and crop box. A
 * rotation that is not a multiple of 90 degrees counts as none, as in the
 * render. */
DYNAPDF_API double GetPageWidth(PdfInstance* pdf);
DYNAPDF_API double GetPageHeight(PdfInstance* pdf);
DYNAPDF_API int GetResolution(PdfInstance* pdf);
/* Calls Stack->InsertImage for every image drawn on the open page before it
 * returns. 1 on success. */
DYNAPDF_API int ParseContent(PdfInstance* pdf, const void* UserData, const TPDFParseInterface* Stack, uint32_t Flags);
DYNAPDF_API int EndPage(PdfInstance* pdf);
/* Renders page PageNum at Resolution dpi into the instance's image buffer as
 * an uncompressed TIFF. Width and Height are the page size in points. 1 on
 * success. */
DYNAPDF_API int RenderPageToImage(PdfInstance* pdf, uint32_t PageNum, const char16_t* OutFile, uint32_t Resolution, int Width, int Height,
                                  uint32_t Flags, int PixFmt, int Filter, int Format);
DYNAPDF_API const uint8_t* GetImageBuffer(PdfInstance* pdf, uint32_t* BufSize);
DYNAPDF_API int FreeImageBuffer(PdfInstance* pdf);
DYNAPDF_API int FreePDF(PdfInstance* pdf);

#ifdef __cplusplus
}
#endif
