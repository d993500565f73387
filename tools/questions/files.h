#pragma once
// Reading whole files and writing them so that nothing half-written is left.

#include <string>
#include <string_view>

namespace questions {

// The whole file into content; false with error set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// Writes through a temporary file of its own beside path (a new name,
// never one that exists) and renames it into place, so path holds either
// its old contents or all of the new ones, even after a power cut: the
// data reach the disk before the rename, the directory's new entry after
// it. An old file's permission bits stay with the name; a link standing
// at path is replaced, never followed.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error);

// True when both name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Names ending in ".dat" (any case) are question files, the rest sources.
bool IsQuestionFileName(const std::string& path);

}  // namespace questions
