// kestrum-bench-convert-quality CLIP [--invert]: converts every frame of CLIP
// with the converter's own reading, placing and matching, once matching glyph
// shapes and once by the brightness ramp, renders the text in the player's
// font and compares it with the source picture the converter saw (the clip
// placed in the 616 x 104 box):
//   structure: SSIM of the two pictures at full resolution;
//   tone:      SSIM of the two after averaging each 8 x 8 cell.
// Prints one line of JSON with the means over all frames.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "cell_matcher.h"
#include "video_source.h"

namespace
{

// A grey picture as floats.
struct Picture {
    int width, height;
    std::vector<double> pixels;
};

Picture from_bytes(const std::vector<uint8_t> &bytes, int width, int height)
{
    return {width, height, std::vector<double>(bytes.begin(), bytes.end())};
}

Picture cell_means(const Picture &picture)
{
    Picture cells = {picture.width / 8, picture.height / 8, {}};
    cells.pixels.assign(static_cast<size_t>(cells.width) * cells.height, 0);
    for (int y = 0; y < picture.height; y++)
        for (int x = 0; x < picture.width; x++)
            cells.pixels[(y / 8) * cells.width + x / 8] +=
                picture.pixels[y * picture.width + x] / 64;
    return cells;
}

// Gaussian blur (sigma 1.5, 11 taps), edges repeated.
Picture blur(const Picture &picture)
{
    double taps[11], sum = 0;
    for (int i = 0; i < 11; i++)
        sum += taps[i] = std::exp(-(i - 5) * (i - 5) / (2 * 1.5 * 1.5));
    for (double &tap : taps)
        tap /= sum;
    const int w = picture.width, h = picture.height;
    Picture across = picture, result = picture;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double value = 0;
            for (int i = 0; i < 11; i++)
                value += taps[i] * picture.pixels[y * w + std::min(std::max(x + i - 5, 0), w - 1)];
            across.pixels[y * w + x] = value;
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double value = 0;
            for (int i = 0; i < 11; i++)
                value += taps[i] * across.pixels[std::min(std::max(y + i - 5, 0), h - 1) * w + x];
            result.pixels[y * w + x] = value;
        }
    return result;
}

Picture product(const Picture &a, const Picture &b)
{
    Picture result = a;
    for (size_t i = 0; i < a.pixels.size(); i++)
        result.pixels[i] = a.pixels[i] * b.pixels[i];
    return result;
}

double ssim(const Picture &a, const Picture &b)
{
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const Picture mean_a = blur(a), mean_b = blur(b);
    const Picture aa = blur(product(a, a)), bb = blur(product(b, b)), ab = blur(product(a, b));
    double total = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        const double ma = mean_a.pixels[i], mb = mean_b.pixels[i];
        const double va = aa.pixels[i] - ma * ma, vb = bb.pixels[i] - mb * mb;
        const double cov = ab.pixels[i] - ma * mb;
        total += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
    }
    return total / a.pixels.size();
}

struct Scores {
    double structure = 0, tone = 0;
};

void add_scores(Scores *scores, const std::vector<uint8_t> &source, CellMatcher *matcher)
{
    const std::vector<uint8_t> rendered = render_rows(matcher->match(source.data()));
    const Picture a = from_bytes(source, AREA_WIDTH, AREA_HEIGHT);
    const Picture b = from_bytes(rendered, AREA_WIDTH, AREA_HEIGHT);
    scores->structure += ssim(a, b);
    scores->tone += ssim(cell_means(a), cell_means(b));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrum-bench-convert-quality CLIP [--invert] [--latin1]\n");
        return 2;
    }
    bool invert = false, latin1 = false;
    for (int i = 2; i < argc; i++) {
        invert = invert || std::strcmp(argv[i], "--invert") == 0;
        latin1 = latin1 || std::strcmp(argv[i], "--latin1") == 0;
    }
    VideoSource source;
    std::string problem;
    if (!source.open(argv[1], &problem)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], problem.c_str());
        return 1;
    }
    CellMatcher glyphs(MatchMode::glyphs, latin1), ramp(MatchMode::ramp, latin1);
    Scores glyph_scores, ramp_scores;
    std::vector<uint8_t> picture(AREA_WIDTH * AREA_HEIGHT);
    AVFrame *frame = av_frame_alloc();
    int frames = 0;
    while (source.next(frame, &problem) > 0) {
        Rendering rendering;
        rendering.invert = invert;
        if (!source.draw(frame, rendering, picture.data()))
            break;
        av_frame_unref(frame);
        add_scores(&glyph_scores, picture, &glyphs);
        add_scores(&ramp_scores, picture, &ramp);
        frames++;
    }
    av_frame_free(&frame);
    if (frames == 0) {
        std::fprintf(stderr, "%s: no frames\n", argv[1]);
        return 1;
    }
    std::printf("{\"frames\": %d, \"glyph_structure\": %.4f, \"glyph_tone\": %.4f, "
                "\"ramp_structure\": %.4f, \"ramp_tone\": %.4f}\n",
                frames, glyph_scores.structure / frames, glyph_scores.tone / frames,
                ramp_scores.structure / frames, ramp_scores.tone / frames);
    return 0;
}
