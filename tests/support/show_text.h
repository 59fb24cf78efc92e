// Test helpers: frame text as the player reads it.
#pragma once

#include <string>
#include <vector>

namespace kt
{

// A frame's 13 rows (the given ones, the rest empty), each ended by line_end.
std::string rows_text(std::vector<std::string> rows, const std::string &line_end = "\n");

// One frame: its hold count line, then 13 rows (the given ones, the rest
// empty).
std::string frame_text(int hold, std::vector<std::string> rows = {});

// The same with the count line as written, for counts that are not numbers.
std::string frame_text(const std::string &count_line, std::vector<std::string> rows = {});

// `count` such frames, one after the other.
std::string frames_text(int count, int hold, const std::vector<std::string> &rows = {});

// The text with every LF replaced by line_end.
std::string with_line_ends(const std::string &text, const std::string &line_end);

// The bytes from..to, each once, in order.
std::string all_bytes(int from, int to);

// A row that fills the frame box and runs past the screen's edge, cutting a
// cell in half.
std::string edge_row();

} // namespace kt
