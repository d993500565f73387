#pragma once
// Reading whole files and writing them so that nothing half-written is left.

#include <string>
#include <string_view>

namespace questions {

// The whole file into content; false with error set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// Writes through a temporary file beside path and renames it into place,
// so path holds either its old contents or all of the new ones.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error);

// True when both name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Names ending in ".dat" (any case) are question files, the rest sources.
bool IsQuestionFileName(const std::string& path);

}  // namespace questions
