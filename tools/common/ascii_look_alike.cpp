// The look-alike table: see ascii_look_alike.h.
#include "ascii_look_alike.h"

namespace
{

// U+2500 to U+257F, by their strokes: a horizontal stroke only is '-', a
// vertical one only '|', strokes that meet '+' (corners, tees, crosses,
// arcs); the diagonals are '/', '\' and 'X'.
const char box_drawing[] = "--||--||--||++++"   // 2500: lines, dashed lines, corners
                           "++++++++++++++++"   // 2510: corners, tees
                           "++++++++++++++++"   // 2520: tees
                           "++++++++++++++++"   // 2530: tees, crosses
                           "++++++++++++--||"   // 2540: crosses, dashed lines
                           "-|++++++++++++++"   // 2550: double lines, corners, tees
                           "++++++++++++++++"   // 2560: tees, crosses, arcs
                           "+/\\X-|-|-|-|-|-|"; // 2570: arc, diagonals, half lines
static_assert(sizeof box_drawing == 0x80 + 1, "one character for each of U+2500 to U+257F");

// U+2580 to U+259F, by how much of the cell they cover: '#' for three
// quarters or more, ':' for three eighths to five eighths, '.' for less.
const char blocks[] = ":..:::#####:::.."  // 2580: upper half, lower eighths, left eighths
                      ":.:#.....#:##.:#"; // 2590: right half, shades, eighths, quadrants
static_assert(sizeof blocks == 0x20 + 1, "one character for each of U+2580 to U+259F");

} // namespace

char ascii_look_alike(long code)
{
    if (code >= 0x2500 && code <= 0x257F)
        return box_drawing[code - 0x2500];
    if (code >= 0x2580 && code <= 0x259F)
        return blocks[code - 0x2580];
    switch (code) {
    case 0x2010: // hyphens, dashes and the minus sign
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
        return '-';
    case 0x2018: // single quotes and the prime
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
        return '\'';
    case 0x201C: // double quotes and the double prime
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
        return '"';
    case 0x2039:
        return '<';
    case 0x203A:
        return '>';
    case 0x2022: // bullet
        return 'o';
    case 0x2026: // ellipsis, in one column
        return '.';
    default:
        break;
    }
    // Spaces of other widths.
    if (code >= 0x2000 && code <= 0x200A)
        return ' ';
    return 0;
}
