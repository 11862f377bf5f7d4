#pragma once

// What an archive's entry names may be, for every package format.

#include <string>
#include <string_view>

namespace vorlin {

// True for a name that an unpacking tool could take for a path outside its
// folder: absolute ("/…", which includes "//server/…"), with a backslash,
// with a drive ("C:…", a letter then a colon), or with a ".." segment. No
// part of a package (Word, book, OpenDocument) can have such a name.
bool escapes_folder(std::string_view name);

// The name as readers on a case-insensitive file system see it: NFC, then
// case folded. Two entries with the same folded name unpack to one file.
std::string folded_name(std::string_view name);

} // namespace vorlin
