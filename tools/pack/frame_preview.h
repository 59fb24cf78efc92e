// One frame as the player lays it out, drawn in a terminal.
#pragma once

#include <cstdio>
#include <string>

// Prints frame `number` (counted from 1, as the player shows them) of the
// frame text: the box in a frame of its own, each row with the source line it
// came from, what falls outside the box after the box's right edge and marked,
// characters without a glyph as the player's carets. Returns false, with
// problem set, when the show has no such frame.
bool print_preview(std::FILE *out, const std::string &bytes, long number, std::string *problem);
