// Reading one entry of a PDF file's document information dictionary, without reading its pages:
// how a tool tells a document it wrote (marked with Writer::set_info) from any other file.
#pragma once

#include <optional>
#include <string>

namespace vaskit::pdf {

// The text of the entry `key` (a name without its slash) of the document information
// dictionary of the PDF file at `path`; nullopt when the file has no such entry, when the entry
// is not text, and when the dictionary sits in a compressed object stream (these files never
// keep it there, and unpacking a stranger's stream only to look is not worth its memory).
// Throws std::runtime_error naming `path` for anything that is not a regular file (a folder, a
// pipe, a device: never opened for reading), std::system_error naming it when the file cannot be
// opened, and Error (nup.hpp) when it is not a PDF the library can read.
std::optional<std::string> read_info_entry(const std::string &path, const std::string &key);

} // namespace vaskit::pdf
