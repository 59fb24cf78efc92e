// A picture, a video or an animation read with FFmpeg's libraries, frame by
// frame in showing order, each drawn grey into the frame box's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "levels.h"
#include "picture_area.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class VideoSource
{
  public:
    VideoSource();
    ~VideoSource();
    VideoSource(const VideoSource &) = delete;
    VideoSource &operator=(const VideoSource &) = delete;

    // Opens a file ("-" is standard input) and its best video stream. On
    // failure says why in `problem` (without the file's name). Only formats
    // that read the one file given are opened, and FFmpeg opens no other file
    // (but the pictures of an image sequence, in the input's own folder).
    bool open(const std::string &path, std::string *problem);

    // How many more times an animation asks to be played after the first:
    // a GIF's own loop count when it is finite, or else 0.
    int replays() const
    {
        return replays_;
    }

    // Times are counted in time_base() units from the stream's start.
    AVRational time_base() const;
    // The stream's length, or -1 when the file does not say.
    int64_t length() const;
    // Goes to just before `time` if the file allows it; reading on from
    // there gives the frame that shows at `time` first.
    void seek(int64_t time);

    // The next frame: 1, or 0 at the end of the stream, or -1 with `problem`
    // set when the file cannot be read on. Damaged frames are skipped and
    // counted. The frame's start is start(), its length length_of().
    int next(AVFrame *frame, std::string *problem);
    int64_t start(const AVFrame *frame);
    int64_t length_of(const AVFrame *frame) const;
    int damaged() const
    {
        return damaged_;
    }

    // Draws the frame over the box's picture (AREA_WIDTH x AREA_HEIGHT
    // bytes, black around the placed picture) as `rendering` says. False
    // when FFmpeg cannot convert the frame's pixels. The cells it covered are
    // placement()'s.
    bool draw(const AVFrame *frame, const Rendering &rendering, uint8_t *picture);
    const Placement &placement() const
    {
        return placement_;
    }

  private:
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    int stream_ = -1;
    bool draining_ = false;
    int damaged_ = 0;
    int replays_ = 0;
    Placement placement_ = {};
    struct OpeningGuard *guard_ = nullptr;
    int64_t origin_ = 0;     // the stream's first time
    int64_t last_start_ = 0; // the last frame's start, to keep them in order
    int64_t last_length_ = 0;
    bool started_ = false;
    SwsContext *to_grey_ = nullptr;
    SwsContext *to_cells_ = nullptr;
    std::vector<uint8_t> grey_; // the whole frame, grey
    LevelStretch levels_;
};
