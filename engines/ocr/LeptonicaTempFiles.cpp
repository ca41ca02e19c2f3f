// Leptonica writes every 1-bit page through a temporary file while Tesseract's
// PDF renderer encodes it as G4, and it names that file "/tmp/lept.XXXXXX"
// whatever $TMPDIR says. Its own calls to l_makeTempFilename go through the
// dynamic linker, and this module comes before leptonica in the lookup of a
// module loaded with dlopen (the programs do not link leptonica themselves):
// this definition takes its place, so the file lies in the user's private
// temporary folder like everything else and carries the process id.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include "common/PrivateFolder.h"

extern "C" __attribute__((visibility("default"))) char* l_makeTempFilename()
{
    const papyra::common::PrivateFolder folder = papyra::common::userPrivateFolder();
    if (folder.path.empty())
        return nullptr;
    const std::string pattern = papyra::common::ownedPattern(folder.path, "lept");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    // Leptonica frees the name with its own free, the C library's by default.
    return ::strdup(buffer.data());
}
