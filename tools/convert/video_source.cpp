#include "video_source.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace
{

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
}

bool VideoSource::open(const std::string &path, std::string *problem)
{
    // The name is a file's, never a URL or a protocol: "file:" keeps FFmpeg
    // from reading anything into it, and the protocol list keeps a playlist
    // inside the file from reaching out to the network.
    const std::string url = path == "-" ? "pipe:0" : "file:" + path;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
    const int opened = avformat_open_input(&format_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        *problem = opened == AVERROR_INVALIDDATA ? "not a picture or video that FFmpeg can read"
                                                 : "cannot read it: " + error_text(opened);
        return false;
    }
    if (avformat_find_stream_info(format_, nullptr) < 0) {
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
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || !packet_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0) {
        *problem = "out of memory";
        return false;
    }
    codec_->thread_count = 0; // as many as the machine has
    const int started = avcodec_open2(codec_, decoder, nullptr);
    if (started < 0) {
        *problem = "cannot decode its video: " + error_text(started);
        return false;
    }
    origin_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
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

bool VideoSource::draw(const AVFrame *frame, FitMode mode, int area_columns, bool invert,
                       uint8_t *picture)
{
    std::fill(picture, picture + AREA_WIDTH * AREA_HEIGHT, 0);
    const int width = frame->width, height = frame->height;
    const AVRational aspect = frame->sample_aspect_ratio;
    const double pixel_aspect = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
    const Placement place = place_picture(width, height, pixel_aspect, mode, area_columns);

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
    if (invert)
        for (int y = 0; y < cells_height; y++)
            for (int x = 0; x < cells_width; x++) {
                uint8_t &value = cell_planes[0][y * AREA_WIDTH + x];
                value = static_cast<uint8_t>(255 - value);
            }
    return true;
}
