#include "video_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Every file FFmpeg opens for the input passes here. The input itself is
// opened once; an image sequence's reader opens its pictures, which lie in
// the input's own folder. Whatever else a format asks for (a playlist's
// segments, a list's files, the playlist again to reload it) is refused
// before it is opened, and remembered.
struct OpeningGuard {
    std::string url;    // the input as FFmpeg was given it
    std::string folder; // its folder, up to and with the last slash
    bool input_opened = false;
    bool refused = false;
    int (*open_file)(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **);
};

namespace
{

// The largest picture decoded, in pixels: 8192 x 8192 (256 MB as RGBA). A
// header that claims more is refused before anything is allocated for it.
const int MAX_PICTURE_SIDE = 8192;
const int64_t MAX_PICTURE_PIXELS = int64_t(MAX_PICTURE_SIDE) * MAX_PICTURE_SIDE;

// The formats that read a picture, an animation or a video from the one file
// they are given (sound files too, so that they are told they hold no
// picture). Besides these, the readers of single pictures, whose names end in
// "_pipe". Playlists and lists of files, which open further files by name,
// are left out.
const char *const ONE_FILE_FORMATS[] = {
    "gif",           "apng", "image2", "image2pipe", "yuv4mpegpipe", "mov,mp4,m4a,3gp,3g2,mj2",
    "matroska,webm", "avi",  "flv",    "mpeg",       "mpegts",       "mpegvideo",
    "m4v",           "h264", "hevc",   "mjpeg",      "asf",          "ogg",
    "nut",           "ivf",  "wav",    "mp3",        "flac",         "aac",
    "w64",           "aiff",
};

bool reads_one_file(const AVInputFormat *format)
{
    const size_t length = std::strlen(format->name);
    if (length > 5 && std::strcmp(format->name + length - 5, "_pipe") == 0)
        return true;
    for (const char *name : ONE_FILE_FORMATS)
        if (std::strcmp(format->name, name) == 0)
            return true;
    return false;
}

bool too_large(const AVCodecParameters *picture, std::string *problem)
{
    if (picture->codec_type != AVMEDIA_TYPE_VIDEO ||
        int64_t(picture->width) * picture->height <= MAX_PICTURE_PIXELS)
        return false;
    char text[160];
    std::snprintf(text, sizeof text,
                  "its pictures are %d x %d pixels: more than the %d x %d that are converted",
                  picture->width, picture->height, MAX_PICTURE_SIDE, MAX_PICTURE_SIDE);
    *problem = text;
    return true;
}

// The names of the formats that read one file, as FFmpeg's list of formats
// allowed.
std::string one_file_format_list()
{
    std::string list;
    void *iterator = nullptr;
    while (const AVInputFormat *format = av_demuxer_iterate(&iterator))
        if (reads_one_file(format))
            list += (list.empty() ? "" : ",") + std::string(format->name);
    return list;
}

int open_guarded(AVFormatContext *format, AVIOContext **pb, const char *url, int flags,
                 AVDictionary **options)
{
    OpeningGuard *guard = static_cast<OpeningGuard *>(format->opaque);
    const bool sequence = format->iformat && std::strcmp(format->iformat->name, "image2") == 0;
    const bool in_folder = std::strncmp(url, guard->folder.c_str(), guard->folder.size()) == 0 &&
                           !std::strchr(url + guard->folder.size(), '/');
    const bool allowed = (sequence && in_folder) || (url == guard->url && !guard->input_opened);
    if (!allowed || (flags & AVIO_FLAG_WRITE)) {
        guard->refused = true;
        return AVERROR(EPERM);
    }
    guard->input_opened = true;
    return guard->open_file(format, pb, url, flags, options);
}

// A GIF's loop count, from its NETSCAPE2.0 block among the extensions
// before the first picture: how many more times it plays after the first,
// or 0 when it loops forever or does not say.
int gif_replays(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    int replays = 0;
    unsigned char header[13];
    if (std::fread(header, 1, sizeof header, file) == sizeof header) {
        if (header[10] & 0x80) // the global colour table
            std::fseek(file, 3L << ((header[10] & 7) + 1), SEEK_CUR);
        while (std::fgetc(file) == 0x21) { // an extension, in blocks
            const int label = std::fgetc(file);
            bool netscape = false;
            unsigned char block[256];
            int size;
            for (int number = 0; (size = std::fgetc(file)) > 0 &&
                                 std::fread(block, 1, size, file) == static_cast<size_t>(size);
                 number++) {
                if (label == 0xff && number == 0) // an application's: its name first
                    netscape = size == 11 && std::memcmp(block, "NETSCAPE2.0", 11) == 0;
                else if (netscape && size == 3 && block[0] == 1)
                    replays = block[1] | block[2] << 8;
            }
            if (size != 0)
                break;
        }
    }
    std::fclose(file);
    return replays;
}

std::string error_text(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

bool has_alpha(AVPixelFormat format)
{
    const AVPixFmtDescriptor *description = av_pix_fmt_desc_get(format);
    return description && (description->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL)) != 0;
}

} // namespace

VideoSource::VideoSource()
{
    packet_ = av_packet_alloc();
}

VideoSource::~VideoSource()
{
    sws_freeContext(to_grey_);
    sws_freeContext(to_cells_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    delete guard_;
}

bool VideoSource::open(const std::string &path, std::string *problem)
{
    // The name is a file's, never a URL or a protocol: "file:" keeps FFmpeg
    // from reading anything into it, and the protocol list keeps a format from
    // reaching out to the network.
    const std::string url = path == "-" ? "pipe:0" : "file:" + path;
    guard_ = new OpeningGuard;
    guard_->url = url;
    guard_->folder = url.substr(0, url.rfind('/') + 1);
    if (guard_->folder.empty())
        guard_->folder = "file:";
    format_ = avformat_alloc_context();
    if (!format_ || !packet_) {
        *problem = "out of memory";
        return false;
    }
    guard_->open_file = format_->io_open;
    format_->io_open = open_guarded;
    format_->opaque = guard_;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
    av_dict_set(&options, "format_whitelist", one_file_format_list().c_str(), 0);
    av_dict_set(&options, "pattern_type", "sequence", 0); // no globs across folders
    const int opened = avformat_open_input(&format_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    // A format left off the list is refused as soon as it is known, before
    // it reads anything: the input was opened then, and that is all.
    const bool unlisted = opened == AVERROR(EINVAL) && guard_->input_opened;
    const bool sequence_elsewhere = opened >= 0 &&
                                    std::strcmp(format_->iformat->name, "image2") == 0 &&
                                    guard_->folder.find('%') != std::string::npos;
    if (guard_->refused || unlisted || sequence_elsewhere) {
        *problem = "it names further files to read (a playlist or a list of files): "
                   "only a picture, an animation or a video read alone is converted";
        return false;
    }
    if (opened < 0) {
        *problem = opened == AVERROR_INVALIDDATA ? "not a picture or video that FFmpeg can read"
                                                 : "cannot read it: " + error_text(opened);
        return false;
    }
    // A picture too large is refused by the size its header claims, before
    // it is decoded; the decoders that look for the streams' details refuse
    // it as well.
    for (unsigned i = 0; i < format_->nb_streams; i++)
        if (too_large(format_->streams[i]->codecpar, problem))
            return false;
    std::vector<AVDictionary *> stream_options(format_->nb_streams, nullptr);
    for (AVDictionary *&each : stream_options)
        av_dict_set_int(&each, "max_pixels", MAX_PICTURE_PIXELS, 0);
    const bool found = avformat_find_stream_info(format_, stream_options.data()) >= 0;
    for (AVDictionary *&each : stream_options)
        av_dict_free(&each);
    if (!found) {
        *problem = "not a picture or video that FFmpeg can read";
        return false;
    }
    const AVCodec *decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ == AVERROR_DECODER_NOT_FOUND) {
        *problem = "FFmpeg has no decoder for its video";
        return false;
    }
    if (stream_ < 0) {
        *problem = "no video stream in it (is it sound only?)";
        return false;
    }
    AVStream *stream = format_->streams[stream_];
    if (too_large(stream->codecpar, problem))
        return false;
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0) {
        *problem = "out of memory";
        return false;
    }
    codec_->thread_count = 0;                // as many as the machine has
    codec_->max_pixels = MAX_PICTURE_PIXELS; // a larger frame later on is damaged
    const int started = avcodec_open2(codec_, decoder, nullptr);
    if (started < 0) {
        *problem = "cannot decode its video: " + error_text(started);
        return false;
    }
    origin_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    struct stat file;
    if (std::strcmp(format_->iformat->name, "gif") == 0 && path != "-" &&
        stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode))
        replays_ = gif_replays(path);
    return true;
}

AVRational VideoSource::time_base() const
{
    return format_->streams[stream_]->time_base;
}

int64_t VideoSource::length() const
{
    const AVStream *stream = format_->streams[stream_];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return stream->duration;
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        return av_rescale_q(format_->duration, AV_TIME_BASE_Q, stream->time_base);
    return -1;
}

void VideoSource::seek(int64_t time)
{
    if (av_seek_frame(format_, stream_, origin_ + time, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(codec_);
}

int VideoSource::next(AVFrame *frame, std::string *problem)
{
    for (;;) {
        const int received = avcodec_receive_frame(codec_, frame);
        if (received == 0)
            return 1;
        if (received == AVERROR_EOF)
            return 0;
        if (received != AVERROR(EAGAIN)) {
            damaged_++;
            continue;
        }
        const int read = av_read_frame(format_, packet_);
        if (read == AVERROR_EOF || (read < 0 && avio_feof(format_->pb))) {
            avcodec_send_packet(codec_, nullptr); // drain what the decoder holds
            continue;
        }
        if (read < 0) {
            *problem = "cannot read on: " + error_text(read);
            return -1;
        }
        if (packet_->stream_index == stream_ && avcodec_send_packet(codec_, packet_) < 0)
            damaged_++;
        av_packet_unref(packet_);
    }
}

int64_t VideoSource::start(const AVFrame *frame)
{
    int64_t time = frame->best_effort_timestamp;
    if (time == AV_NOPTS_VALUE)
        time = started_ ? last_start_ + last_length_ : origin_;
    // Frames out of order show for no time at all.
    if (started_)
        time = std::max(time, last_start_);
    last_start_ = time;
    last_length_ = length_of(frame);
    started_ = true;
    return time - origin_;
}

int64_t VideoSource::length_of(const AVFrame *frame) const
{
    if (frame->pkt_duration > 0)
        return frame->pkt_duration;
    const AVStream *stream = format_->streams[stream_];
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{15, 1};
    return av_rescale_q(1, av_inv_q(rate), stream->time_base);
}

bool VideoSource::draw(const AVFrame *frame, const Rendering &rendering, uint8_t *picture)
{
    std::fill(picture, picture + AREA_WIDTH * AREA_HEIGHT, 0);
    const int width = frame->width, height = frame->height;
    const AVRational aspect = frame->sample_aspect_ratio;
    const double pixel_aspect = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
    const Placement place =
        place_picture(width, height, pixel_aspect, rendering.fit, rendering.columns);
    placement_ = place;
    const bool invert = rendering.invert;

    // First the whole frame in grey: a transparent pixel is the background,
    // which is black once the picture is inverted too.
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
    const bool alpha = has_alpha(format);
    const AVPixelFormat grey_format = alpha ? AV_PIX_FMT_YA8 : AV_PIX_FMT_GRAY8;
    const int channels = alpha ? 2 : 1;
    to_grey_ = sws_getCachedContext(to_grey_, width, height, format, width, height, grey_format,
                                    SWS_POINT, nullptr, nullptr, nullptr);
    if (!to_grey_)
        return false;
    int *inverse_table, *table, source_full, full, brightness, contrast, saturation;
    sws_getColorspaceDetails(to_grey_, &inverse_table, &source_full, &table, &full, &brightness,
                             &contrast, &saturation);
    if (frame->color_range == AVCOL_RANGE_JPEG)
        source_full = 1;
    sws_setColorspaceDetails(to_grey_, inverse_table, source_full, table, 1, brightness, contrast,
                             saturation);
    grey_.resize(static_cast<size_t>(width) * height * channels);
    uint8_t *grey_planes[4] = {grey_.data()};
    int grey_strides[4] = {width * channels};
    sws_scale(to_grey_, frame->data, frame->linesize, 0, height, grey_planes, grey_strides);
    if (alpha) {
        const int background = invert ? 255 : 0;
        for (size_t i = 0; i < grey_.size() / 2; i++) {
            const int value = grey_[2 * i], opacity = grey_[2 * i + 1];
            grey_[i] =
                static_cast<uint8_t>((value * opacity + background * (255 - opacity) + 127) / 255);
        }
    }

    // Then the used part, scaled onto its cells.
    const int cells_width = place.columns * CELL_PIXELS, cells_height = place.rows * CELL_PIXELS;
    to_cells_ = sws_getCachedContext(to_cells_, place.crop_width, place.crop_height,
                                     AV_PIX_FMT_GRAY8, cells_width, cells_height, AV_PIX_FMT_GRAY8,
                                     SWS_AREA, nullptr, nullptr, nullptr);
    if (!to_cells_)
        return false;
    const uint8_t *crop_planes[4] = {grey_.data() + place.crop_y * width + place.crop_x};
    const int crop_strides[4] = {width};
    uint8_t *cell_planes[4] = {picture + place.row * CELL_PIXELS * AREA_WIDTH +
                               place.column * CELL_PIXELS};
    const int cell_strides[4] = {AREA_WIDTH};
    sws_scale(to_cells_, crop_planes, crop_strides, 0, place.crop_height, cell_planes,
              cell_strides);
    if (rendering.levels)
        levels_.apply(cell_planes[0], cells_width, cells_height, AREA_WIDTH);
    if (invert)
        for (int y = 0; y < cells_height; y++)
            for (int x = 0; x < cells_width; x++) {
                uint8_t &value = cell_planes[0][y * AREA_WIDTH + x];
                value = static_cast<uint8_t>(255 - value);
            }
    return true;
}
