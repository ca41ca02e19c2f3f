/*
 * Tests openTrustedFolder, which walks a path for a user and answers either the real folder
 * reached, with an open descriptor, or a problem naming where the walk stopped. The table shows
 * that folders the group or others may write without the sticky bit are refused, while sticky ones
 * are accepted. The user's relative and absolute links lead to the real folder, and a self-link or
 * a file on the way is refused. Missing folders are made with mode 0700, but only below an
 * accepted folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/TrustedFolder.h"

namespace fs = std::filesystem;
using namespace papyra::common;

namespace {

class TrustedFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/trusted-folder-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_base = pattern;
    }
    void TearDown() override { fs::remove_all(m_base); }

    std::string folder(const std::string& name, mode_t mode) const
    {
        const std::string path = m_base + "/" + name;
        fs::create_directory(path);
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::string m_base;
};

// The walk as the user it runs for sees it; the folders of other users are
// in PrivateFolderTest, where a second user is at hand.
TEST_F(TrustedFolderTest, FoldersOthersMayChangeAreRefusedLinksOfTheUserLeadToTheRealFolder)
{
    const std::string own = folder("own", 0700);
    const std::string open = folder("open", 0777);
    const std::string group = folder("group", 0770);
    const std::string sticky = folder("sticky", 01777);
    std::ofstream(m_base + "/file") << "x";
    // "../own/." is resolved from inside sticky, so it reaches own with a trailing "." that the
    // answer must not show.
    fs::create_directory_symlink("../own/.", sticky + "/relative");
    fs::create_directory_symlink(own, m_base + "/absolute");
    // A link to itself never ends; the walk must stop with a problem naming it.
    fs::create_directory_symlink("loop", m_base + "/loop");

    struct Case {
        const char* what;
        std::string path;
        std::string real;    // the folder reached; empty when refused
        std::string culprit; // what the refusal names
    };
    const Case cases[] = {
        {"a folder anyone may write, without the sticky bit", open, "", open + " may be written by others"},
        {"a folder the group may write, without the sticky bit", group + "/", "", group + " may be written by others"},
        {"a folder anyone may write, with the sticky bit", sticky, sticky, ""},
        {"a relative link with \"..\"", sticky + "/relative/", own, ""},
        {"an absolute link", m_base + "/absolute", own, ""},
        {"a link to itself", m_base + "/loop", "", m_base + "/loop"},
        {"a file on the way", m_base + "/file/below", "", m_base + "/file is not a folder"},
        {"missing folders below a trusted one", own + "/new/er", own + "/new/er", ""},
        {"missing folders below a refused one", open + "/new", "", open + " may be written by others"},
    };
    for (const Case& c : cases) {
        const TrustedFolder found = openTrustedFolder(c.path, ::getuid());
        EXPECT_EQ(found.path, c.real) << c.what;
        EXPECT_EQ(found.fd.isOpen(), !c.real.empty()) << c.what;
        // For accepted cases the culprit is empty and find of an empty string is 0, so this check
        // always holds there; the next one covers that side.
        EXPECT_NE(found.problem.find(c.culprit), std::string::npos) << c.what << ": " << found.problem;
        EXPECT_EQ(found.problem.empty(), !c.real.empty()) << c.what;
    }
    struct stat made {};
    // The walk made own/new on its way to own/new/er.
    ASSERT_EQ(::lstat((own + "/new").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u) << "missing folders are the user's alone";
    EXPECT_FALSE(fs::exists(open + "/new")) << "nothing is made where others could change it";
}

} // namespace
