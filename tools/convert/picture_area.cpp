/*
 * Works out where a source picture lands in the box. Fit shrinks the cell count to keep the
 * picture's shape, fill keeps every cell and crops the source around its centre, and stretch keeps
 * both the whole source and all the cells; the result is then centred in the full 77-column box.
 */
#include "picture_area.h"

#include <algorithm>
#include <cmath>

namespace
{

int rounded_within(double value, int low, int high)
{
    return std::clamp(static_cast<int>(std::lround(value)), low, high);
}

} // namespace

Placement place_picture(int width, int height, double pixel_aspect, FitMode mode, int area_columns)
{
    // These defaults are the stretch placement: the whole source over the whole area.
    Placement place = {0, 0, width, height, 0, 0, area_columns, AREA_ROWS};
    const double shown_width = width * pixel_aspect; // in square pixels
    const double area_width = area_columns * CELL_PIXELS;
    if (mode == FitMode::fit) {
        // Whole cells, so that the picture's edges fall on cell edges; its
        // shape is kept to within half a cell.
        const double scale = std::min(area_width / shown_width, AREA_HEIGHT / double(height));
        place.columns = rounded_within(shown_width * scale / CELL_PIXELS, 1, area_columns);
        place.rows = rounded_within(height * scale / CELL_PIXELS, 1, AREA_ROWS);
    } else if (mode == FitMode::fill) {
        const double scale = std::max(area_width / shown_width, AREA_HEIGHT / double(height));
        // For a 640 x 480 source with square pixels over 77 columns, scale is 0.9625, so the crop
        // is 640 x 108 with crop_y 186.
        place.crop_width = rounded_within(area_width / scale / pixel_aspect, 1, width);
        place.crop_height = rounded_within(AREA_HEIGHT / scale, 1, height);
        place.crop_x = (width - place.crop_width) / 2;
        place.crop_y = (height - place.crop_height) / 2;
    }
    place.column = (AREA_COLUMNS - place.columns) / 2;
    place.row = (AREA_ROWS - place.rows) / 2;
    return place;
}
