// Started by the process tests: records what it received in the file named by
// PAPYRA_ARGV_DUMP, then ends. Lines: pid, session id, current folder, the
// open descriptors above the standard streams, then every argument (argv[0]
// included), each ended by a NUL.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    // Looked at first, before this program opens anything of its own.
    std::string descriptors;
    for (int fd = 3; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            descriptors += std::to_string(fd) + ' ';
    }
    const char* out = std::getenv("PAPYRA_ARGV_DUMP");
    if (!out)
        return 2;
    char cwd[PATH_MAX] = {};
    if (!getcwd(cwd, sizeof cwd))
        return 3;
    std::string text = std::to_string(getpid()) + '\n' + std::to_string(getsid(0)) + '\n' + cwd + '\n'
        + descriptors + '\n';
    for (int i = 0; i < argc; ++i) {
        text += argv[i];
        text += '\0';
    }
    // Written beside and renamed, so the test never sees half a file.
    const std::string partial = std::string(out) + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 4;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written)
        return 5;
    return std::rename(partial.c_str(), out) == 0 ? 0 : 6;
}
