// PNG pictures with libpng: see png_writer.h.
#include "png_writer.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace
{

// libpng's write callback: the io pointer is the std::string handed to png_set_write_fn, and each
// block of encoded bytes is appended to it.
void append_bytes(png_structp png, png_bytep bytes, png_size_t size)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(bytes), size);
}

// Output goes into memory, so there is nothing to flush.
void flush_nothing(png_structp)
{
}

// Every libpng call, since libpng reports its failures by a jump back to the
// setjmp here: nothing that needs destroying lives in this function.
bool write_picture(png_structp png, png_infop info, const std::vector<unsigned char> &picture,
                   int width, int height, png_byte *row, std::string *out)
{
    // libpng longjmps back here on any failure, making setjmp return non-zero, so the function
    // reports false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One bit a pixel, rounded up: a width of 10 needs (10+7)/8 = 2 bytes a row.
    const size_t row_bytes = (width + 7) / 8;
    for (int y = 0; y < height; y++) {
        std::fill(row, row + row_bytes, 0);
        for (int x = 0; x < width; x++)
            if (picture[static_cast<size_t>(y) * width + x])
                row[x / 8] |= 0x80 >> (x % 8);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool encode_png(const std::vector<unsigned char> &picture, int width, int height, std::string *out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The row buffer lives here, outside the setjmp function, so it is freed normally even after a
    // jump.
    std::vector<png_byte> row((width + 7) / 8);
    const bool written = info && write_picture(png, info, picture, width, height, row.data(), out);
    // The info struct is passed only when it was created; this runs on success and failure alike.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return written;
}
