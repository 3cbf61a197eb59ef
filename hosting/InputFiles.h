// Files the command is told to read (presets, track files, lists of parts):
// only regular files, never more than a valid one can hold, and JSON never
// nested deeper than a valid one is, checked before anything is built from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvory::hosting {

// The whole of `path`, a regular file of at most `maxBytes`; `what` names it
// in the one error line ("the track file"). A folder, device, pipe or socket,
// or a file larger than that, is refused before more than the limit is read.
std::string ReadBoundedFile(const std::string& path, const std::string& what, uint64_t maxBytes);

// The JSON document in `text`, or a discarded value when it is not whole
// JSON. A document nested deeper than `maxDepth` throws a usage error naming
// `what` as soon as the parser gets there, so hostile depth is never built,
// copied or printed.
nlohmann::json ParseBoundedJson(std::string_view text, int maxDepth, const std::string& what);

}  // namespace halvory::hosting
