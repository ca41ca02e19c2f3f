/*
 * Wraps one engine instance loaded from a module at run time: the constructor loads the module,
 * fills Api with every entry point, creates the instance and registers onEngineError as its
 * callback. Each wrapper forwards to the bound entry with m_pdf and passes the result through
 * checked(), which raises any report recorded during that call through the procedure set by
 * SetOnErrorProc. A report therefore reaches that procedure only after the engine call has
 * returned, so a procedure that throws unwinds through this class and never through the engine's
 * own frames.
 */
#include "renderer/TPDF.h"

#include <QFileInfo>

#include "platform/Exception.h"

namespace papyra::renderer {

using papyra::platform::Exception;
using papyra::platform::utf16;

// One function pointer per entry point, typed from the engine header's declarations so each call
// is checked against them; every field stays null until bindAll() fills it.
struct TPDF::Api {
    decltype(&::NewPDFInstance) NewPDFInstance = nullptr;
    decltype(&::DeletePDFInstance) DeletePDFInstance = nullptr;
    decltype(&::SetOnErrorProc) SetOnErrorProc = nullptr;
    decltype(&::SetAbortProc) SetAbortProc = nullptr;
    decltype(&::SetPageTimeLimit) SetPageTimeLimit = nullptr;
    decltype(&::CreateNewPDF) CreateNewPDF = nullptr;
    decltype(&::SetImportFlags) SetImportFlags = nullptr;
    decltype(&::SetImportFlags2) SetImportFlags2 = nullptr;
    decltype(&::OpenImportFile) OpenImportFile = nullptr;
    decltype(&::IsWrongPwd) IsWrongPwd = nullptr;
    decltype(&::ImportPDFFile) ImportPDFFile = nullptr;
    decltype(&::CloseImportFile) CloseImportFile = nullptr;
    decltype(&::FlattenForm) FlattenForm = nullptr;
    decltype(&::GetPageCount) GetPageCount = nullptr;
    decltype(&::ExtractText) ExtractText = nullptr;
    decltype(&::GetDocInfo) GetDocInfo = nullptr;
    decltype(&::EditPage) EditPage = nullptr;
    decltype(&::GetPageWidth) GetPageWidth = nullptr;
    decltype(&::GetPageHeight) GetPageHeight = nullptr;
    decltype(&::GetResolution) GetResolution = nullptr;
    decltype(&::ParseContent) ParseContent = nullptr;
    decltype(&::EndPage) EndPage = nullptr;
    decltype(&::RenderPageToImage) RenderPageToImage = nullptr;
    decltype(&::GetImageBuffer) GetImageBuffer = nullptr;
    decltype(&::FreeImageBuffer) FreeImageBuffer = nullptr;
    decltype(&::FreePDF) FreePDF = nullptr;
};

namespace {

template <typename Fn>
void bindEntry(const papyra::platform::ModuleLibrary& library, Fn*& target, const char* name)
{
    // A missing entry throws at once, so the instance is never created with a null pointer in Api.
    if (!library.bind(target, name))
        throw Exception(QStringLiteral("Error loading function: \"%1\"").arg(QString::fromLatin1(name)));
}

} // namespace

TPDF::TPDF(const QString& LibName)
    : m_library(LibName)
{
    if (!m_library.isLoaded())
        throw Exception(QStringLiteral("Error: Cannot find ") + QFileInfo(LibName).fileName());
    bindAll();
    // Created only after bindAll() has succeeded; a throw here or earlier skips the destructor, so
    // DeletePDFInstance is never called on a null instance.
    m_pdf = m_api->NewPDFInstance();
    if (!m_pdf)
        throw Exception(QStringLiteral("Error: Cannot create an instance of ") + QFileInfo(LibName).fileName());
    // This object is passed as the callback data and cast back in onEngineError; copying is
    // deleted, so that address stays valid for as long as the instance exists.
    m_api->SetOnErrorProc(m_pdf, this, &TPDF::onEngineError);
}

TPDF::~TPDF()
{
    m_api->DeletePDFInstance(m_pdf);
}

// Stringizing the name makes the looked-up symbol, the Api field and the error message all use one
// spelling.
#define PAPYRA_BIND(name) bindEntry(m_library, m_api->name, #name)

void TPDF::bindAll()
{
    m_api = std::make_unique<Api>();
    PAPYRA_BIND(NewPDFInstance);
    PAPYRA_BIND(DeletePDFInstance);
    PAPYRA_BIND(SetOnErrorProc);
    PAPYRA_BIND(CreateNewPDF);
    PAPYRA_BIND(SetImportFlags);
    PAPYRA_BIND(SetImportFlags2);
    PAPYRA_BIND(OpenImportFile);
    PAPYRA_BIND(IsWrongPwd);
    PAPYRA_BIND(ImportPDFFile);
    PAPYRA_BIND(CloseImportFile);
    PAPYRA_BIND(FlattenForm);
    PAPYRA_BIND(GetPageCount);
    PAPYRA_BIND(ExtractText);
    PAPYRA_BIND(GetDocInfo);
    PAPYRA_BIND(EditPage);
    PAPYRA_BIND(GetPageWidth);
    PAPYRA_BIND(GetPageHeight);
    PAPYRA_BIND(GetResolution);
    PAPYRA_BIND(ParseContent);
    PAPYRA_BIND(EndPage);
    PAPYRA_BIND(RenderPageToImage);
    PAPYRA_BIND(GetImageBuffer);
    PAPYRA_BIND(FreeImageBuffer);
    PAPYRA_BIND(FreePDF);
    PAPYRA_BIND(SetAbortProc);
    PAPYRA_BIND(SetPageTimeLimit);
}

#undef PAPYRA_BIND

// Called inside the engine: only records the report and asks it to abort.
int TPDF::onEngineError(const void* data, int code, const char* message, int type)
{
    auto* self = static_cast<TPDF*>(const_cast<void*>(data));
    // Only the first report of a call is kept; later reports before raisePending() runs are
    // dropped, so the message seen is the earliest cause.
    if (!self->m_pending.set)
        self->m_pending = PendingError{true, code, message ? message : "", type};
    return 1;
}

void TPDF::raisePending()
{
    if (!m_pending.set)
        return;
    // The pending report is cleared before the procedure runs: if the procedure throws, the next
    // wrapped call does not raise the same report again.
    const PendingError pending = std::move(m_pending);
    m_pending = PendingError{};
    // Without a procedure the report is dropped silently.
    if (m_errorProc)
        m_errorProc(m_errorData, pending.code, pending.message.c_str(), pending.type);
}

void TPDF::SetOnErrorProc(const void* Data, TErrorProc ErrProc)
{
    // Only stored here; the engine's own hook stays on onEngineError, which was set in the
    // constructor.
    m_errorData = Data;
    m_errorProc = ErrProc;
}

int TPDF::SetAbortProc(const void* Data, TAbortProc AbortProc)
{
    return checked(m_api->SetAbortProc(m_pdf, Data, AbortProc));
}

int TPDF::SetPageTimeLimit(quint32 Milliseconds)
{
    return checked(m_api->SetPageTimeLimit(m_pdf, Milliseconds));
}

int TPDF::CreateNewPDF(const QString& OutPDF)
{
    return checked(m_api->CreateNewPDF(m_pdf, utf16(OutPDF)));
}

int TPDF::SetImportFlags(quint32 Flags)
{
    return checked(m_api->SetImportFlags(m_pdf, Flags));
}

int TPDF::SetImportFlags2(quint32 Flags)
{
    return checked(m_api->SetImportFlags2(m_pdf, Flags));
}

int TPDF::OpenImportFile(const QString& FileName, int PwdType, const QString& Password)
{
    return checked(m_api->OpenImportFile(m_pdf, utf16(FileName), PwdType, utf16(Password)));
}

// Not passed through checked(), so a report pending from an earlier call stays pending until the
// next wrapped call.
bool TPDF::IsWrongPwd(int ErrCode)
{
    return m_api->IsWrongPwd(ErrCode) != 0;
}

int TPDF::ImportPDFFile(quint32 DestPage, double ScaleFactX, double ScaleFactY)
{
    return checked(m_api->ImportPDFFile(m_pdf, DestPage, ScaleFactX, ScaleFactY));
}

int TPDF::CloseImportFile()
{
    return checked(m_api->CloseImportFile(m_pdf));
}

int TPDF::FlattenForm()
{
    return checked(m_api->FlattenForm(m_pdf));
}

int TPDF::GetPageCount()
{
    return checked(m_api->GetPageCount(m_pdf));
}

bool TPDF::ExtractText(int PageNum, quint32 Flags, const void* Area, QString& Text)
{
    const char16_t* text = nullptr;
    quint32 length = 0;
    const bool ok = m_api->ExtractText(m_pdf, static_cast<quint32>(PageNum), Flags, Area, &text, &length) != 0;
    // Raised before Text is assigned, so a throwing procedure leaves the caller's Text untouched.
    // The length is in UTF-16 code units.
    raisePending();
    if (ok)
        Text = QString::fromUtf16(text, static_cast<qsizetype>(length));
    return ok;
}

int TPDF::GetDocInfo(TDocumentInfo DInfo, const char16_t*& Value)
{
    return checked(m_api->GetDocInfo(m_pdf, DInfo, &Value));
}

int TPDF::EditPage(int PageNum)
{
    return checked(m_api->EditPage(m_pdf, PageNum));
}

// checked() is a template, so the double result passes through unchanged once any pending report
// has been raised.
double TPDF::GetPageWidth()
{
    return checked(m_api->GetPageWidth(m_pdf));
}

double TPDF::GetPageHeight()
{
    return checked(m_api->GetPageHeight(m_pdf));
}

int TPDF::GetResolution()
{
    return checked(m_api->GetResolution(m_pdf));
}

int TPDF::ParseContent(const void* UserData, const TPDFParseInterface& Stack, quint32 Flags)
{
    return checked(m_api->ParseContent(m_pdf, UserData, &Stack, Flags));
}

int TPDF::EndPage()
{
    return checked(m_api->EndPage(m_pdf));
}

int TPDF::RenderPageToImage(quint32 PageNum, const QString& OutFile, quint32 Resolution, int Width, int Height, quint32 Flags,
                            TPixFormat PixFmt, int Filter, TImageFormat Format)
{
    return checked(m_api->RenderPageToImage(m_pdf, PageNum, utf16(OutFile), Resolution, Width, Height, Flags, PixFmt, Filter, Format));
}

const quint8* TPDF::GetImageBuffer(quint32& BufSize)
{
    // The buffer belongs to the engine instance and stays readable only until FreeImageBuffer() is
    // called.
    return checked(m_api->GetImageBuffer(m_pdf, &BufSize));
}

int TPDF::FreeImageBuffer()
{
    return checked(m_api->FreeImageBuffer(m_pdf));
}

int TPDF::FreePDF()
{
    return checked(m_api->FreePDF(m_pdf));
}

} // namespace papyra::renderer
