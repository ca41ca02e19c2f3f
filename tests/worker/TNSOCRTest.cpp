/*
 * Tests the TNSOCR wrapper on its own against the stub modules. With no library, every call
 * reports the module missing. With only the init entry point absent, just that call fails and
 * leaves its outputs untouched. With the full stub, handles come back and texts reach the module
 * as UTF-16.
 */
#include <functional>

#include <gtest/gtest.h>

#include "StubEngine.h"
#include "worker/TNSOCR.h"

using papyra::worker::TNSOCR;

namespace {

// Every operation once, with harmless values.
std::vector<std::function<int32_t(TNSOCR&)>> everyOperation()
{
    // The arguments only need to compile and be harmless; with no library, none of them reaches a
    // module.
    return {
        [](TNSOCR& o) { NSOCR_HANDLE a = 0, b = 0, c = 0; return o.Engine_InitializeAdvanced(a, b, c); },
        [](TNSOCR& o) { return o.Engine_Uninitialize(); },
        [](TNSOCR& o) { NSOCR_HANDLE s = 0; return o.Svr_Create(1, 6, s); },
        [](TNSOCR& o) { return o.Svr_NewDocument(1); },
        [](TNSOCR& o) { return o.Cfg_SetOption(1, 0, "Saver/PDF/ImageLayer", "1"); },
        [](TNSOCR& o) { return o.Svr_SetDocumentInfo(1, 3, "x"); },
        [](TNSOCR& o) { return o.Img_LoadFile(1, "/nonexistent.tif"); },
        [](TNSOCR& o) { return o.Ocr_ProcessPages(1, 0, 0, 0, 0, 2); },
        [](TNSOCR& o) { return o.Svr_SaveToFile(1, "/nonexistent/x.pdf"); },
        [](TNSOCR& o) { return o.Img_Destroy(1); },
        [](TNSOCR& o) { return o.Svr_Destroy(1); },
    };
}

TEST(TNSOCR, WithoutALibraryEveryOperationReportsItMissing)
{
    TNSOCR ocr("/nonexistent/bin/NSOCR.so");
    EXPECT_FALSE(ocr.IsDllLoaded());
    for (const auto& operation : everyOperation())
        EXPECT_EQ(operation(ocr), static_cast<int32_t>(NSOCR_ERROR_DLLNOTLOADED));
}

TEST(TNSOCR, MissingEntryPointIsReportedWithoutCallingWhileTheOthersWork)
{
    StubEngine stub(STUB_NSOCR_NOINIT_PATH);
    TNSOCR ocr(stub.path());
    ASSERT_TRUE(ocr.IsDllLoaded());

    // The -1 values mark outputs that a failed lookup must leave as they are.
    NSOCR_HANDLE cfg = -1, ocrObj = -1, img = -1;
    EXPECT_EQ(ocr.Engine_InitializeAdvanced(cfg, ocrObj, img), static_cast<int32_t>(NSOCR_ERROR_DLLNOTLOADED));
    EXPECT_EQ(cfg, -1);
    EXPECT_EQ(ocr.Svr_NewDocument(14), 0);
    // The log shows that the init call never reached the module while the next operation went
    // through.
    EXPECT_EQ(stub.log(), QStringList{"Svr_NewDocument 14"});
}

TEST(TNSOCR, PassesHandlesBackAndTextsAsUtf16)
{
    StubEngine stub(STUB_NSOCR_PATH);
    TNSOCR ocr(stub.path());
    NSOCR_HANDLE cfg = 0, ocrObj = 0, img = 0, svr = 0;
    ASSERT_EQ(ocr.Engine_InitializeAdvanced(cfg, ocrObj, img), 0);
    ASSERT_EQ(ocr.Svr_Create(cfg, 6, svr), 0);
    // Mixed non-ASCII text must reach the stub unchanged, and the stub converts it back to UTF-8
    // for its log.
    EXPECT_EQ(ocr.Svr_SetDocumentInfo(svr, 4, QString::fromUtf8("Grüße \xF0\x9F\x93\x84 日本")), 0);

    // The handles are the stub's fixed values, 11 to 14.
    EXPECT_EQ((std::vector<int>{cfg, ocrObj, img, svr}), (std::vector<int>{11, 12, 13, 14}));
    EXPECT_EQ(stub.log().last(), QString::fromUtf8("Svr_SetDocumentInfo 14 4 Grüße \xF0\x9F\x93\x84 日本"));
}

} // namespace
