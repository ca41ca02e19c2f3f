// Leptonica writes every 1-bit page through a temporary file while Tesseract's
// PDF renderer encodes it as G4, and it names that file "/tmp/lept.XXXXXX"
// whatever $TMPDIR says. Its own calls to l_makeTempFilename go through the
// dynamic linker, and this module comes before leptonica in the lookup of a
// module loaded with dlopen (the programs do not link leptonica themselves):
// this definition takes its place, so the file lies in the user's private
// temporary folder like everything else and carries the process id.

#include <cstring>
#include <string>

#include <leptonica/allheaders.h>

#include "common/PrivateFolder.h"

extern "C" __attribute__((visibility("default"))) char* l_makeTempFilename()
{
    const std::string path = papyra::common::makeOwnedFile(papyra::common::userPrivateFolder(), "lept");
    if (path.empty())
        return nullptr;
    // Leptonica frees the name with its own free, the C library's by default.
    return ::strdup(path.c_str());
}
