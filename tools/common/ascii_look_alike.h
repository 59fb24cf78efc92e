// The ASCII character that looks most like a character Latin-1 lacks, for
// text art written in UTF-8 (frames drawn with box-drawing and block
// characters, typographic dashes and quotes): one character for one, so that
// every column stays where it was.
#pragma once

// The look-alike of the Unicode character `code`, or 0 when nothing in ASCII
// fits.
char ascii_look_alike(long code);
