#include "PopplerSetup.h"

#include <memory>
#include <mutex>

#include <Error.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>

namespace dynapdf {

namespace {

// poppler reports syntax warnings and repaired cross-reference tables here;
// whether a document is usable is decided from return values instead.
void ignorePopplerMessage(ErrorCategory, Goffset, const char*) {}

void initialise()
{
    setErrorCallback(ignorePopplerMessage);
    if (!globalParams)
        globalParams = std::make_unique<GlobalParams>();
    const PDFRectangle box(0, 0, 612, 792);
    GfxState warmUp(72.0, 72.0, &box, 0, true);
}

} // namespace

void ensurePopplerReady()
{
    static std::once_flag once;
    std::call_once(once, initialise);
}

} // namespace dynapdf
