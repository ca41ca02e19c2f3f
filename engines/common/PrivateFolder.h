#pragma once

#include <sys/types.h>

#include <string>

#include "common/FileDescriptor.h"

// The one temporary-folder policy of both programs and the engine modules.
// Whatever $TMPDIR says, the work happens in a folder of the user's own inside
// it (or inside /tmp): "papyra-<uid>", mode 0700, owned by the user and no
// symbolic link. Anything else found under that name is refused, never
// repaired or replaced, so no other user can read page images there or plant
// files or links in their place. The base itself must be trusted ground (see
// TrustedFolder): in a folder another user owns, that user could rename the
// private folder away and put one of their own in its place.
namespace papyra::common {

struct PrivateFolder
{
    std::string path;    // without a trailing "/", at the base's real location; empty when refused
    std::string problem; // why it was refused
    FileDescriptor fd;   // an O_PATH descriptor of the checked folder; closed when refused
};

// tmpDir stands for $TMPDIR; null, relative or the root count as unset.
PrivateFolder resolvePrivateFolder(const char* tmpDir, uid_t uid);
// The calling user's folder, from the environment.
PrivateFolder userPrivateFolder();

// A real folder (no link) owned by uid that no one else may read, write or enter.
bool isPrivateFolder(const std::string& path, uid_t uid);

// The folder name inside folder, made (mode 0700) through its descriptor when
// missing; its path, or empty when there is none.
std::string subfolder(const PrivateFolder& folder, const std::string& name);

// What a process leaves in a private folder carries its process id, so that a
// later start can tell the leftovers of a crashed run from the files of a
// running one: in the name (a mkstemp/mkdtemp pattern "<stem>.p<pid>.XXXXXX")
// or, for files whose names are fixed, in an extended attribute.
std::string ownedPattern(const std::string& folder, const std::string& stem);
// A new folder (mode 0700) or empty file (mode 0600) in folder, named
// "<stem>.p<pid>.XXXXXX" and made through its descriptor; its path, or empty.
std::string makeOwnedFolder(const PrivateFolder& folder, const std::string& stem);
std::string makeOwnedFile(const PrivateFolder& folder, const std::string& stem);
bool markOwner(const std::string& path, pid_t pid);
// The process id an entry of folder is marked with; 0 when unmarked.
pid_t ownerOf(const std::string& folder, const std::string& name);
bool processExists(pid_t pid);

// Removes the entries of folder that belong to this user and are marked with
// the id of a process that no longer exists. Unmarked entries, those of
// running processes and those of other users stay. Returns how many went.
int removeLeftovers(const std::string& folder);

} // namespace papyra::common
