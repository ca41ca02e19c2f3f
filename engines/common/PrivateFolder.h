#pragma once

#include <sys/types.h>

#include <string>

// The one temporary-folder policy of both programs and the engine modules.
// Whatever $TMPDIR says, the work happens in a folder of the user's own inside
// it (or inside /tmp): "papyra-<uid>", mode 0700, owned by the user and no
// symbolic link. Anything else found under that name is refused, never
// repaired or replaced, so no other user can read page images there or plant
// files or links in their place.
namespace papyra::common {

struct PrivateFolder
{
    std::string path;    // without a trailing "/"; empty when refused
    std::string problem; // why it was refused
};

// tmpDir stands for $TMPDIR; null, relative or the root count as unset.
PrivateFolder resolvePrivateFolder(const char* tmpDir, uid_t uid);
// The calling user's folder, from the environment.
PrivateFolder userPrivateFolder();

// A real folder (no link) owned by uid that no one else may read, write or enter.
bool isPrivateFolder(const std::string& path, uid_t uid);
// Creates path with mode 0700 when missing, then checks it as above.
bool ensurePrivateFolder(const std::string& path, uid_t uid, std::string* problem = nullptr);

// What a process leaves in a private folder carries its process id, so that a
// later start can tell the leftovers of a crashed run from the files of a
// running one: in the name (a mkstemp/mkdtemp pattern "<stem>.p<pid>.XXXXXX")
// or, for files whose names are fixed, in an extended attribute.
std::string ownedPattern(const std::string& folder, const std::string& stem);
bool markOwner(const std::string& path, pid_t pid);
// The process id an entry of folder is marked with; 0 when unmarked.
pid_t ownerOf(const std::string& folder, const std::string& name);
bool processExists(pid_t pid);

// Removes the entries of folder that belong to this user and are marked with
// the id of a process that no longer exists. Unmarked entries, those of
// running processes and those of other users stay. Returns how many went.
int removeLeftovers(const std::string& folder);

} // namespace papyra::common
