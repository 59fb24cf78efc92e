// Blocks of cells: see blocks.h.
#include "blocks.h"

#include <algorithm>
#include <utility>

#include "frame_cells.h"

namespace
{

unsigned char mirrored(unsigned char byte, bool horizontal)
{
    // Looks the byte up in a string of mirror-image pairs laid side by side, so index i ^ 1 is its
    // partner: '<' at index 4 becomes index 5's '>', and ')' at 5 becomes index 4's '('. A
    // top-to-bottom flip swaps only the two slashes.
    static const char horizontal_pairs[] = "/\\()<>[]{}";
    static const char vertical_pairs[] = "/\\";
    const char *pairs = horizontal ? horizontal_pairs : vertical_pairs;
    // The loop stops at the string's terminating zero, so a zero byte is never matched and comes
    // back unchanged.
    for (int i = 0; pairs[i]; i++)
        if (static_cast<unsigned char>(pairs[i]) == byte)
            return static_cast<unsigned char>(pairs[i ^ 1]);
    return byte;
}

// The frame with its rows replaced where they differ, each through the one
// line it is, so that the other lines keep their bytes.
Frame with_rows(const Frame &frame, const std::vector<std::string> &lines, LineEnd style)
{
    Frame changed = frame;
    const std::vector<std::string> old = frame_lines(frame);
    for (int row = 1; row <= CANVAS_ROWS; row++)
        if (lines[row] != old[row])
            set_frame_line(&changed, row, lines[row], style);
    return changed;
}

int width_of(const Area &area)
{
    // Both ends are included, so a left of 2 and a right of 5 gives a width of 4.
    return area.right - area.left + 1;
}

int height_of(const Area &area)
{
    return area.bottom - area.top + 1;
}

Area row_area(int row)
{
    // A whole canvas row, used by copy and cut when nothing is selected.
    return Area{row, 0, row, CANVAS_COLUMNS - 1};
}

std::string size_text(const Block &block)
{
    return std::to_string(block.width) + "x" + std::to_string(block.height);
}

} // namespace

Area selected_area(const Editor &editor)
{
    const Place &cursor = editor.cursor;
    if (!editor.marking)
        return Area{cursor.row, cursor.column, cursor.row, cursor.column};
    // Taking min and max of the two corners lets the mark lie on any side of the cursor: a mark at
    // (5, 10) with the cursor at (2, 3) gives rows 2 to 5 and columns 3 to 10.
    return Area{std::min(cursor.row, editor.mark_row), std::min(cursor.column, editor.mark_column),
                std::max(cursor.row, editor.mark_row), std::max(cursor.column, editor.mark_column)};
}

Area whole_canvas()
{
    return Area{0, 0, CANVAS_ROWS - 1, CANVAS_COLUMNS - 1};
}

Block block_of(const Frame &frame, const Area &area)
{
    const std::vector<std::string> lines = frame_lines(frame);
    Block block;
    block.width = width_of(area);
    block.height = height_of(area);
    for (int row = area.top; row <= area.bottom; row++) {
        std::string cells;
        for (int column = area.left; column <= area.right; column++)
            cells += static_cast<char>(row_cell(lines[row + 1], column));
        block.rows.push_back(cells);
    }
    return block;
}

Frame pasted(const Frame &frame, const Block &block, int row, int column, bool transparent,
             LineEnd style)
{
    std::vector<std::string> lines = frame_lines(frame);
    // Writing stops at the canvas's bottom and right edges, and rows and columns below 0 are
    // skipped, so a block hanging off any side is clipped. For example, row -2 with height 4
    // writes only block rows 2 and 3, onto canvas rows 0 and 1.
    for (int r = 0; r < block.height && row + r < CANVAS_ROWS; r++) {
        if (row + r < 0)
            continue;
        for (int c = 0; c < block.width && column + c < CANVAS_COLUMNS; c++) {
            // This reads `width` bytes from each block row, so every row must be at least that
            // long.
            const unsigned char byte = static_cast<unsigned char>(block.rows[r][c]);
            if (column + c < 0 || (transparent && byte == ' '))
                continue;
            set_row_cell(&lines[row + r + 1], column + c, byte);
        }
    }
    return with_rows(frame, lines, style);
}

Frame filled(const Frame &frame, const Area &area, unsigned char byte, LineEnd style)
{
    Block block;
    block.width = width_of(area);
    block.height = height_of(area);
    // The area is written as an opaque block of height rows of width bytes, each one `byte`,
    // pasted at the area's top-left corner.
    block.rows.assign(block.height, std::string(block.width, static_cast<char>(byte)));
    return pasted(frame, block, area.top, area.left, false, style);
}

Block flipped(const Block &block, bool horizontal)
{
    Block result = block;
    // A left-to-right flip reverses the bytes of each row, and a top-to-bottom flip reverses the
    // order of the rows. In both cases each cell is then swapped for its mirror image.
    if (horizontal)
        for (std::string &row : result.rows)
            std::reverse(row.begin(), row.end());
    else
        std::reverse(result.rows.begin(), result.rows.end());
    for (std::string &row : result.rows)
        for (char &cell : row)
            cell = static_cast<char>(mirrored(static_cast<unsigned char>(cell), horizontal));
    return result;
}

void copy_selection(Editor *editor)
{
    const Area area = editor->marking ? selected_area(*editor) : row_area(editor->cursor.row);
    // The clipboard is replaced, and clearing `marking` ends the selection.
    editor->clipboard = block_of(current_frame(*editor), area);
    editor->marking = false;
    editor->message = "Copied a block of " + size_text(editor->clipboard);
}

void cut_selection(Editor *editor)
{
    const Area area = editor->marking ? selected_area(*editor) : row_area(editor->cursor.row);
    // The block is read before the area is blanked, because both read the current frame. The
    // cursor then goes to the area's top-left corner.
    editor->clipboard = block_of(current_frame(*editor), area);
    editor->marking = false;
    Place after = editor->cursor;
    after.row = area.top;
    after.column = area.left;
    edit_current_frame(editor, filled(current_frame(*editor), area, ' ', editor->show.style), after,
                       "cut");
    editor->message = "Cut a block of " + size_text(editor->clipboard);
}

void paste_clipboard(Editor *editor, bool transparent)
{
    // A Block's height is 0 until something has been copied into it.
    if (editor->clipboard.height == 0) {
        editor->message = "Nothing copied yet: select a block and copy it first";
        return;
    }
    editor->marking = false;
    edit_current_frame(editor,
                       pasted(current_frame(*editor), editor->clipboard, editor->cursor.row,
                              editor->cursor.column, transparent, editor->show.style),
                       editor->cursor, transparent ? "transparent paste" : "paste");
    editor->message = std::string(transparent ? "Laid over" : "Pasted") + " a block of " +
                      size_text(editor->clipboard);
}

void fill_selection(Editor *editor, unsigned char byte)
{
    // Without a selection the whole canvas is filled, not just the cursor's cell.
    const Area area = editor->marking ? selected_area(*editor) : whole_canvas();
    editor->marking = false;
    edit_current_frame(editor, filled(current_frame(*editor), area, byte, editor->show.style),
                       editor->cursor, "fill");
    editor->message = "Filled";
}

void flip_selection(Editor *editor, bool horizontal)
{
    const Area area = editor->marking ? selected_area(*editor) : whole_canvas();
    const Frame &frame = current_frame(*editor);
    // The flipped block goes back onto the same corner, so the area is mirrored in place as one
    // change.
    const Block block = flipped(block_of(frame, area), horizontal);
    edit_current_frame(editor, pasted(frame, block, area.top, area.left, false, editor->show.style),
                       editor->cursor, horizontal ? "flip left to right" : "flip top to bottom");
    editor->message = horizontal ? "Flipped left to right" : "Flipped top to bottom";
}

void start_moving(Editor *editor)
{
    // The frame is not changed here. The block is only recorded with its source area, and the show
    // changes once, in put_down_moving.
    const Area area = editor->marking ? selected_area(*editor) : whole_canvas();
    editor->moving = true;
    editor->moving_area = area;
    editor->moving_block = block_of(current_frame(*editor), area);
    editor->moving_row = area.top;
    editor->moving_column = area.left;
    editor->marking = false;
    editor->message = "Moving the block: arrows move it, Enter puts it down, Esc gives up";
}

void shift_moving(Editor *editor, int rows, int columns)
{
    const Block &block = editor->moving_block;
    // The clamp keeps at least one cell of the block on the canvas. A block 10 wide can go from
    // column -9, where its last column is at 0, up to CANVAS_COLUMNS - 1.
    editor->moving_row =
        std::max(-block.height + 1, std::min(CANVAS_ROWS - 1, editor->moving_row + rows));
    editor->moving_column =
        std::max(-block.width + 1, std::min(CANVAS_COLUMNS - 1, editor->moving_column + columns));
}

Frame frame_while_moving(const Editor &editor)
{
    // This is rebuilt from the unchanged current frame on every call. The source area is blanked
    // first, then the block is pasted opaque at its new corner, so an overlap with the old place
    // shows the block.
    const Frame lifted = filled(current_frame(editor), editor.moving_area, ' ', editor.show.style);
    return pasted(lifted, editor.moving_block, editor.moving_row, editor.moving_column, false,
                  editor.show.style);
}

void put_down_moving(Editor *editor)
{
    editor->moving = false;
    Place after = editor->cursor;
    // The block may hang off the top or left edge, so the cursor is kept at 0 or more.
    after.row = std::max(0, editor->moving_row);
    after.column = std::max(0, editor->moving_column);
    // When the block is back on its own corner, no change is made, so the history gains nothing.
    if (editor->moving_row == editor->moving_area.top &&
        editor->moving_column == editor->moving_area.left) {
        editor->message = "The block stays where it was";
        return;
    }
    edit_current_frame(editor, frame_while_moving(*editor), after, "moved block");
    editor->message = "Block moved";
}

void cancel_moving(Editor *editor)
{
    // The frame was never changed while moving, so clearing the flag is all that giving up needs.
    editor->moving = false;
    editor->message = "The block stays where it was";
}
