// Where a source picture goes in the frame box: which part of it is used and
// which cells it covers.
#pragma once

enum { AREA_COLUMNS = 77, AREA_ROWS = 13, CELL_PIXELS = 8 };
enum { AREA_WIDTH = AREA_COLUMNS * CELL_PIXELS, AREA_HEIGHT = AREA_ROWS * CELL_PIXELS };

enum class FitMode {
    fit,     // the whole picture, its shape kept, centred; spaces around it
    fill,    // the whole area, its shape kept; what sticks out is cropped
    stretch, // the whole picture over the whole area
};

struct Placement {
    // The part of the source that is used, in source pixels.
    int crop_x, crop_y, crop_width, crop_height;
    // The cells it is drawn over, counted from 0 at the box's top left.
    int column, row, columns, rows;
};

// How a source picture is drawn into the box.
struct Rendering {
    FitMode fit = FitMode::fit;
    int columns = AREA_COLUMNS; // the width of the area used, centred in the box
    bool invert = false;        // for dark drawings on a light background
    bool levels = true;         // stretch each picture's levels to black and white
};

// The placement of a width x height source whose pixels are pixel_aspect
// times as wide as high, in an area `area_columns` wide (at most 77) centred
// in the box.
Placement place_picture(int width, int height, double pixel_aspect, FitMode mode, int area_columns);
