// The six file groups the result views offer, each a list of extension masks
// ("*.jpg|*.png|...") made of the extensions the file-type table
// (storage/file_type_table.h) gives the group; the others group holds every
// kind the table does not name.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_type_table.h"

namespace nuvarin {

// Files that preview writes to disk under their own name.
extern const char* const kPreviewDocumentList;
// The token that selects the others group in a search pattern.
extern const char* const kOtherToken;  // ".other"

// Folder name of a group: "photo", "audio", "video", "document", "archive", "others".
const char* GroupFolderName(FileGroup group);
// Group by name ("photo", ..., "others" or "other"); false for an unknown word.
bool ParseGroupName(std::string_view word, FileGroup& out);
// The extension list of a group: "*.bmp|*.gif|..." in table order, each
// extension once (empty for others).
const char* GroupList(FileGroup group);
// The group of a file name: the group of the table row that names its
// lower-cased extension; others for a kind the table does not name and for
// a name without an extension.
FileGroup GroupOfName(std::string_view name);
// True when the list holds the mask "*.<ext>" for exactly this extension
// (given lower-case, without the dot): whole masks, never a part of one
// ("avi" is not in "*.avif").
bool ListHasExtension(std::string_view list, std::string_view ext);
// True when a search pattern ("*.jpg|*.png|.other") holds the mask of this
// extension, compared without regard to case.
bool PatternHasExtension(std::string_view pattern, std::string_view ext);
// True when the table names the extension (lower case, without the dot):
// it is no kind of the others group.
bool NamedExtension(std::string_view ext);
// Where a preview of a file named `name` is written: `folder` + the name for
// the documents previews convert, `folder` + "tmp.jpg" for pictures,
// `folder` + "tmp.avi" for audio and video; empty (the memory buffer) for
// everything else and for a document path of 260 characters or more.
std::filesystem::path PreviewDestination(std::string_view name, const std::filesystem::path& folder);

// The five lists joined by "|" in the order photo, audio, video, document,
// archive: the pattern when the user picked no type.
std::string AllGroupsPattern();
// Pattern for chosen groups: their lists joined by "|", and ".other" when the
// others group is among them.
std::string PatternForGroups(const std::vector<FileGroup>& groups);

}  // namespace nuvarin
