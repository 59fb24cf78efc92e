// kestrum-bench-convert-quality CLIP [--invert] [--latin1] [--pictures DIR]
// [--peer TEXT]: converts every frame of CLIP with the converter's own
// reading, placing, levels and matching, once matching glyph shapes and once
// by the brightness ramp, renders the text in the player's font and compares
// it with the picture both were matched to (the clip placed in the 616 x 104
// box, its levels stretched):
//   structure: SSIM of the two pictures at full resolution;
//   blurred:   SSIM of the two after a Gaussian blur of sigma 2 pixels each,
//              as the eye sees text from a little way off;
//   tone:      SSIM of the two after averaging each 8 x 8 cell.
// --pictures writes those pictures to DIR as 00001.pgm, 00002.pgm, ..., for
// another converter to draw; with --peer, TEXT holds its text for the same
// frames, 13 rows each, scored the same way. Prints one line of JSON with the
// means over all frames.
#include <algorithm>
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

// Gaussian blur (taps out to 3.5 sigma), edges repeated. SSIM's window is
// sigma 1.5.
Picture blur(const Picture &picture, double sigma = 1.5)
{
    const int reach = static_cast<int>(std::ceil(3.5 * sigma));
    std::vector<double> taps(2 * reach + 1);
    double sum = 0;
    for (int i = -reach; i <= reach; i++)
        sum += taps[i + reach] = std::exp(-i * i / (2 * sigma * sigma));
    for (double &tap : taps)
        tap /= sum;
    const int w = picture.width, h = picture.height;
    Picture across = picture, result = picture;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double value = 0;
            for (int i = -reach; i <= reach; i++)
                value +=
                    taps[i + reach] * picture.pixels[y * w + std::min(std::max(x + i, 0), w - 1)];
            across.pixels[y * w + x] = value;
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double value = 0;
            for (int i = -reach; i <= reach; i++)
                value +=
                    taps[i + reach] * across.pixels[std::min(std::max(y + i, 0), h - 1) * w + x];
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

const double VIEWING_BLUR = 2.0; // pixels

bool write_pgm(const std::string &folder, int number, const std::vector<uint8_t> &picture)
{
    char name[32];
    std::snprintf(name, sizeof name, "/%05d.pgm", number);
    std::FILE *file = std::fopen((folder + name).c_str(), "wb");
    if (!file) {
        std::perror((folder + name).c_str());
        return false;
    }
    std::fprintf(file, "P5 %d %d 255\n", AREA_WIDTH, AREA_HEIGHT);
    std::fwrite(picture.data(), 1, picture.size(), file);
    return std::fclose(file) == 0;
}

struct Scores {
    double structure = 0, blurred = 0, tone = 0;
};

void add_scores(Scores *scores, const std::vector<uint8_t> &source,
                const std::vector<std::string> &rows)
{
    const std::vector<uint8_t> rendered = render_rows(rows);
    const Picture a = from_bytes(source, AREA_WIDTH, AREA_HEIGHT);
    const Picture b = from_bytes(rendered, AREA_WIDTH, AREA_HEIGHT);
    scores->structure += ssim(a, b);
    scores->blurred += ssim(blur(a, VIEWING_BLUR), blur(b, VIEWING_BLUR));
    scores->tone += ssim(cell_means(a), cell_means(b));
}

void print_scores(const char *name, const Scores &scores, int frames)
{
    std::printf(", \"%s_structure\": %.4f, \"%s_blurred\": %.4f, \"%s_tone\": %.4f", name,
                scores.structure / frames, name, scores.blurred / frames, name,
                scores.tone / frames);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrum-bench-convert-quality CLIP [--invert] [--latin1] "
                             "[--peer TEXT]\n");
        return 2;
    }
    bool latin1 = false;
    Rendering rendering;
    std::FILE *peer = nullptr;
    std::string pictures;
    for (int i = 2; i < argc; i++) {
        rendering.invert = rendering.invert || std::strcmp(argv[i], "--invert") == 0;
        if (std::strcmp(argv[i], "--pictures") == 0 && i + 1 < argc)
            pictures = argv[++i];
        latin1 = latin1 || std::strcmp(argv[i], "--latin1") == 0;
        if (std::strcmp(argv[i], "--peer") == 0 && i + 1 < argc &&
            !(peer = std::fopen(argv[++i], "r"))) {
            std::perror(argv[i]);
            return 1;
        }
    }
    VideoSource source;
    std::string problem;
    if (!source.open(argv[1], &problem)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], problem.c_str());
        return 1;
    }
    CellMatcher glyphs(MatchMode::glyphs, latin1), ramp(MatchMode::ramp, latin1);
    Scores glyph_scores, ramp_scores, peer_scores;
    std::vector<uint8_t> picture(AREA_WIDTH * AREA_HEIGHT);
    AVFrame *frame = av_frame_alloc();
    int frames = 0;
    while (source.next(frame, &problem) > 0) {
        if (!source.draw(frame, rendering, picture.data()))
            break;
        av_frame_unref(frame);
        add_scores(&glyph_scores, picture, glyphs.match(picture.data()));
        add_scores(&ramp_scores, picture, ramp.match(picture.data()));
        if (!pictures.empty() && !write_pgm(pictures, frames + 1, picture))
            return 1;
        if (peer) {
            std::vector<std::string> rows(AREA_ROWS);
            char line[1024];
            for (std::string &row : rows) {
                if (!std::fgets(line, sizeof line, peer)) {
                    std::fprintf(stderr, "the peer's text ends before frame %d\n", frames + 1);
                    return 1;
                }
                row = line;
                row.erase(row.find_last_not_of("\r\n") + 1);
            }
            add_scores(&peer_scores, picture, rows);
        }
        frames++;
    }
    av_frame_free(&frame);
    if (frames == 0) {
        std::fprintf(stderr, "%s: no frames\n", argv[1]);
        return 1;
    }
    std::printf("{\"frames\": %d", frames);
    print_scores("glyph", glyph_scores, frames);
    print_scores("ramp", ramp_scores, frames);
    if (peer)
        print_scores("peer", peer_scores, frames);
    std::printf("}\n");
    return 0;
}
