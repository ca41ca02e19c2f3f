#pragma once

// Plain C interface of the OCR engine module bin/NSOCR.so. Every entry point
// is exported under the name of the engine operation it stands for; handles
// are 32-bit integers the engine hands out; texts are NUL-terminated UTF-16.
// Results above 0x70000000 are errors.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NSOCR_ERROR_FIRST 0x70000000
// State query (flags 2) while pages are still being recognised.
#define NSOCR_ERROR_OPERATIONNOTFINISHED 0x7000001B
// What the interface class returns, without calling anything, for an
// operation whose entry point is missing or while no library is loaded.
#define NSOCR_ERROR_DLLNOTLOADED 0x70010002
// Further codes the module reports.
#define NSOCR_ERROR_INVALIDPARAMETER 0x70000002
#define NSOCR_ERROR_INVALIDOBJECT 0x70000003
#define NSOCR_ERROR_NOTINITIALIZED 0x70000005
#define NSOCR_ERROR_CANNOTLOADIMAGE 0x70000010
#define NSOCR_ERROR_NOIMAGE 0x70000011
#define NSOCR_ERROR_OCRFAILED 0x70000020
// Recognition ended by the cancel call; nothing to save.
#define NSOCR_ERROR_CANCELLED 0x70000021
#define NSOCR_ERROR_CANNOTSAVE 0x70000030
// Svr_SaveToFile with "Saver/ReplaceExisting" set to "0" and a file at the destination.
#define NSOCR_ERROR_FILEEXISTS 0x70000031
#define NSOCR_ERROR_INITFAILED 0x70000040

// Ocr_ProcessPages flags.
#define NSOCR_PROCESS_ASYNC 0x001        // with 0x100: start and return at once
#define NSOCR_PROCESS_FLAGS 0x100
#define NSOCR_PROCESS_GETSTATE 2
#define NSOCR_PROCESS_GETPROGRESS 3
#define NSOCR_PROCESS_CANCEL 4

// Svr_Create format for a searchable PDF.
#define NSOCR_SVR_FORMAT_PDF 6

// Svr_SetDocumentInfo ids.
#define NSOCR_INFO_AUTHOR 1
#define NSOCR_INFO_CREATOR 2
#define NSOCR_INFO_PRODUCER 3
#define NSOCR_INFO_TITLE 4
#define NSOCR_INFO_SUBJECT 5
#define NSOCR_INFO_KEYWORDS 6

typedef int32_t NSOCR_HANDLE;

int32_t Engine_InitializeAdvanced(NSOCR_HANDLE* CfgObj, NSOCR_HANDLE* OcrObj, NSOCR_HANDLE* ImgObj);
int32_t Engine_Uninitialize(void);
int32_t Svr_Create(NSOCR_HANDLE CfgObj, int32_t Format, NSOCR_HANDLE* SvrObj);
int32_t Svr_NewDocument(NSOCR_HANDLE SvrObj);
int32_t Cfg_SetOption(NSOCR_HANDLE CfgObj, int32_t BlockType, const char16_t* OptionPath, const char16_t* OptionValue);
int32_t Svr_SetDocumentInfo(NSOCR_HANDLE SvrObj, int32_t InfoID, const char16_t* InfoStr);
int32_t Img_LoadFile(NSOCR_HANDLE ImgObj, const char16_t* FileName);
int32_t Ocr_ProcessPages(NSOCR_HANDLE ImgObj, NSOCR_HANDLE SvrObj, int32_t PageIndexStart, int32_t PageIndexEnd,
                         int32_t OcrObjCnt, int32_t Flags);
int32_t Svr_SaveToFile(NSOCR_HANDLE SvrObj, const char16_t* FileName);
int32_t Img_Destroy(NSOCR_HANDLE ImgObj);
int32_t Svr_Destroy(NSOCR_HANDLE SvrObj);

#ifdef __cplusplus
}
#endif
