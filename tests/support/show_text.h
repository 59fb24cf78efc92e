// Test helpers: frame text as the player reads it.
#pragma once

#include <string>
#include <vector>

namespace kt
{

// One frame: its hold count line, then 13 rows (the given ones, the rest
// empty).
std::string frame_text(int hold, std::vector<std::string> rows = {});

// The same with the count line as written, for counts that are not numbers.
std::string frame_text(const std::string &count_line, std::vector<std::string> rows = {});

// `count` such frames, one after the other.
std::string frames_text(int count, int hold, const std::vector<std::string> &rows = {});

} // namespace kt
