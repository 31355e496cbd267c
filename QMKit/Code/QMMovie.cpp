extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "QMMovie.h"
#include "QMMediaTransformation.h"
#include "QMVipsSupport.h"
#include "Platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// The log level is process-wide, so one call covers each later open; call_once keeps simultaneous
// first opens on several threads from racing.
void quietLibraries()
{
    // The library's own chatter would reach the user's terminal for every file
    // that is not a movie; failures are reported by our answers instead.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// av_strerror writes into a caller-supplied buffer and fills in a generic text even for a code it
// does not know, so the result can go straight into a message.
QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Bytes in memory read through an AVIOContext.
struct MemoryReader {
    // Holding the QByteArray here keeps the bytes alive for as long as libavformat may call back
    // for them.
    QByteArray data;
    // Stays between 0 and data.size(): read stops at the end and seek refuses a target outside
    // that range.
    qint64 position = 0;

    // AVIOContext read callback. The end must be reported as AVERROR_EOF, not as a count of 0.
    // With 100000 bytes and a 65536-byte buffer, the calls give 65536, then 34464, then
    // AVERROR_EOF.
    static int read(void *opaque, uint8_t *buffer, int size)
    {
        auto *self = static_cast<MemoryReader *>(opaque);
        const qint64 left = self->data.size() - self->position;
        if (left <= 0)
            return AVERROR_EOF;
        const int count = int(std::min<qint64>(left, size));
        memcpy(buffer, self->data.constData() + self->position, size_t(count));
        self->position += count;
        return count;
    }

    // AVIOContext seek callback. Besides the usual three origins, libavformat asks for the total
    // size through AVSEEK_SIZE, which must be answered without moving the position.
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<MemoryReader *>(opaque);
        // AVSEEK_FORCE is a flag combined with the origin; left in, it would match none of the
        // cases below.
        whence &= ~AVSEEK_FORCE;
        qint64 target;
        switch (whence) {
        case AVSEEK_SIZE:
            return self->data.size();
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = self->position + offset;
            break;
        case SEEK_END:
            target = self->data.size() + offset;
            break;
        default:
            return -1;
        }
        // A target equal to the size is allowed, and the next read then reports the end. A refused
        // seek leaves the position as it was.
        if (target < 0 || target > self->data.size())
            return -1;
        self->position = target;
        return target;
    }
};

// An opened movie, closed when it goes.
class Input {
public:
    // The format goes first because it may still use the I/O context while closing. The buffer is
    // freed through m_io->buffer, not through the pointer allocated in openData, since libavformat
    // may have replaced it, as probing does. avio_context_free does not free that buffer itself.
    ~Input()
    {
        if (m_format)
            avformat_close_input(&m_format);
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
    }

    // Works in two passes: the file is opened once just to identify its format, and is opened for
    // use only if that format keeps to a single file. Returns a negative libav code on failure.
    int openFile(const QString &path)
    {
        quietLibraries();
        // Always the file itself: a name such as "concat:a|b" or "http:x" must not pick a protocol.
        const QByteArray url = "file:" + QFile::encodeName(path);
        AVIOContext *probe = nullptr;
        AVDictionary *probeOptions = fileOnlyOptions();
        int status = avio_open2(&probe, url.constData(), AVIO_FLAG_READ, nullptr, &probeOptions);
        av_dict_free(&probeOptions);
        if (status < 0)
            return status;
        const AVInputFormat *format = nullptr;
        // The zeros ask for probing from the start of the file with the library's default size
        // limit.
        status = av_probe_input_buffer2(probe, &format, url.constData(), nullptr, 0, 0);
        avio_closep(&probe);
        if (status < 0)
            return status;
        if (opensOtherResources(format))
            return AVERROR_INVALIDDATA;
        // The probed format is passed on, so the second open uses exactly the one that was checked
        // instead of detecting it again.
        return open(url.constData(), format);
    }

    // Same checks as openFile, but libavformat reads through m_reader. The I/O context keeps the
    // address of m_reader, so this object must not move after the call. An early return needs no
    // cleanup of its own, as the destructor frees whatever was already stored.
    int openData(const QByteArray &data)
    {
        quietLibraries();
        m_reader.data = data;
        const int bufferSize = 64 * 1024;
        auto *buffer = static_cast<uint8_t *>(av_malloc(bufferSize));
        if (!buffer)
            return AVERROR(ENOMEM);
        m_io = avio_alloc_context(buffer, bufferSize, 0, &m_reader, &MemoryReader::read, nullptr, &MemoryReader::seek);
        if (!m_io) {
            // Until avio_alloc_context succeeds nothing else owns the buffer, so it has to be
            // freed here.
            av_free(buffer);
            return AVERROR(ENOMEM);
        }
        m_format = avformat_alloc_context();
        if (!m_format)
            return AVERROR(ENOMEM);
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;  // ours to free, even when the format is refused
        // Probing rewinds m_io afterwards, so the real open below still reads from the first byte.
        const AVInputFormat *format = nullptr;
        const int status = av_probe_input_buffer2(m_io, &format, "", nullptr, 0, 0);
        if (status < 0)
            return status;
        if (opensOtherResources(format))
            return AVERROR_INVALIDDATA;
        return open(nullptr, format);
    }

    // Reads the stream parameters; cheap, as the size is in the stream header.
    int findStreamInfo()
    {
        // The limits are 1048576 bytes and half a second of media (AV_TIME_BASE units are
        // microseconds), whichever stops the analysis first. They must be set before the call that
        // uses them.
        m_format->probesize = 1 << 20;
        m_format->max_analyze_duration = AV_TIME_BASE / 2;
        return avformat_find_stream_info(m_format, nullptr);
    }

    // Negative when there is no video stream. Ask again after findStreamInfo, since reading
    // packets can add streams or change which one ranks best.
    int videoStream() const { return av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0); }
    // Still owned by this object; streams taken from it are valid only while the Input lives.
    AVFormatContext *format() const { return m_format; }

private:
    // A movie is one file. Playlist formats open further files or addresses named inside
    // the movie, so a movie from elsewhere could pull a private file into a poster frame.
    static bool opensOtherResources(const AVInputFormat *format)
    {
        if (!format)
            return false;
        // A demuxer's name can be a comma-separated list of aliases, which av_match_name searches
        // entry by entry, where a plain string comparison would miss one.
        for (const char *name : {"hls", "concat", "dash"}) {
            if (av_match_name(name, format->name))
                return true;
        }
        return false;
    }

    // The caller frees the result. Each open needs a fresh dictionary, because the open functions
    // take out the entries they use.
    static AVDictionary *fileOnlyOptions()
    {
        AVDictionary *options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        return options;
    }

    // From openFile m_format is null and libavformat allocates it; from openData it already
    // carries the custom I/O, and the address is null.
    int open(const char *url, const AVInputFormat *format)
    {
        AVDictionary *options = fileOnlyOptions();
        const int status = avformat_open_input(&m_format, url, format, &options);
        av_dict_free(&options);
        if (status < 0)
            m_format = nullptr;  // freed by a failed open
        return status;
    }

    AVFormatContext *m_format = nullptr;
    AVIOContext *m_io = nullptr;
    // m_io points to this member. It outlives m_io because the destructor's body runs before
    // members are destroyed.
    MemoryReader m_reader;
};

// Degrees to turn the picture clockwise to show it upright.
double uprightTurn(const AVStream *stream)
{
    // The display matrix gives a counterclockwise angle, hence the negation for a clockwise one. A
    // matrix that cannot be inverted gives NaN, which is treated as no turn.
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double rotation = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    return std::isnan(rotation) ? 0 : rotation;
}

// Tells whether the turn swaps width and height, within one degree. 270 leaves 90 after the
// remainder and counts, as does -90; 180 leaves 0 and does not.
bool isQuarterTurn(double degrees)
{
    const double turn = std::fmod(std::abs(degrees), 180.0);
    return std::abs(turn - 90.0) < 1.0;
}

// The size as shown: square pixels and upright, or 0 x 0 when there is no usable picture. Stream
// parameters are analysed only when the header did not give a width, which keeps the common case
// cheap.
QSizeF naturalSizeOf(Input &input)
{
    int index = input.videoStream();
    AVStream *stream = index >= 0 ? input.format()->streams[index] : nullptr;
    if (!stream || stream->codecpar->width <= 0) {
        if (input.findStreamInfo() < 0)
            return {0, 0};
        // The analysis may have added streams, so both the index and the pointer are looked up
        // again.
        index = input.videoStream();
        stream = index >= 0 ? input.format()->streams[index] : nullptr;
    }
    if (!stream || stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
        return {0, 0};
    double width = stream->codecpar->width;
    const double height = stream->codecpar->height;
    const AVRational aspect = av_guess_sample_aspect_ratio(input.format(), stream, nullptr);
    // Only the width is stretched by the pixel shape: 720 x 576 with 16:15 pixels becomes 768 x
    // 576. An unknown aspect has a zero numerator and leaves the width alone.
    if (aspect.num > 0 && aspect.den > 0)
        width = width * aspect.num / aspect.den;
    if (isQuarterTurn(uprightTurn(stream)))
        return {height, width};
    return {width, height};
}

void setError(platform::Error *error, const QString &text)
{
    platform::setError(error, platform::Error::make(QStringLiteral("QMMovie"), -1, text));
}

// The decoded frame scaled to the natural size (square pixels), then turned upright;
// null when it cannot be converted (`noMemory` tells why). The scaler is kept for
// the next frame of the same movie.
QImage uprightImage(const AVFrame *frame, AVStream *stream, const QSizeF &natural, SwsContext **scaler, bool *noMemory)
{
    // `natural` is already upright, so for a quarter turn its sides are swapped back before
    // scaling. A stored 1920 x 1080 picture turned by 90 has a natural size of 1080 x 1920: it is
    // scaled to 1920 x 1080 here, and the rotation below makes it 1080 x 1920.
    const double turn = uprightTurn(stream);
    const bool quarter = isQuarterTurn(turn);
    const int outWidth = int(std::lround(quarter ? natural.height() : natural.width()));
    const int outHeight = int(std::lround(quarter ? natural.width() : natural.height()));
    *scaler = sws_getCachedContext(*scaler, frame->width, frame->height, AVPixelFormat(frame->format), outWidth,
                                   outHeight, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // sws_getCachedContext reuses the scaler while sizes and formats match and otherwise frees it
    // and makes a new one. The caller's pointer is thus current even on failure, when it is null.
    if (!*scaler)
        return {};
    QImage image(outWidth, outHeight, QImage::Format_RGBA8888);
    if (image.isNull()) {
        *noMemory = true;
        return {};
    }
    // Packed RGBA uses only the first plane. The stride comes from the image, since QImage decides
    // how long a line is.
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(*scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    // QTransform turns clockwise for positive angles on a y-down image, matching uprightTurn.
    if (turn != 0)
        image = image.transformed(QTransform().rotate(turn));
    return image;
}

}  // namespace

namespace QMMovie {

// The cheap answer comes first. Some formats, such as MPEG transport streams, reveal their streams
// only through packets, so a header without video gets a second look after the analysis.
bool canOpen(const QString &path)
{
    Input input;
    if (input.openFile(path) < 0)
        return false;
    if (input.videoStream() >= 0)
        return true;
    return input.findStreamInfo() >= 0 && input.videoStream() >= 0;
}

QSizeF naturalSize(const QString &path)
{
    Input input;
    if (input.openFile(path) < 0)
        return {0, 0};
    return naturalSizeOf(input);
}

// Empty data is refused before anything is allocated.
QSizeF naturalSizeFromData(const QByteArray &data)
{
    Input input;
    if (data.isEmpty() || input.openData(data) < 0)
        return {0, 0};
    return naturalSizeOf(input);
}

// Seeks to a key frame at or before `seconds`, then decodes forwards to the first frame at or
// after it. If the movie ends earlier, the last decoded frame is the answer. On failure the image
// is null and `error` says why.
QImage posterFrame(const QString &path, double seconds, platform::Error *error)
{
    Input input;
    int status = input.openFile(path);
    if (status < 0) {
        setError(error, QStringLiteral("The movie file at '%1' cannot be read: %2").arg(path, averror(status)));
        return {};
    }
    const QSizeF natural = naturalSizeOf(input);
    const int index = input.videoStream();
    if (index < 0 || natural.isEmpty()) {
        setError(error, QStringLiteral("The movie file at '%1' has no picture").arg(path));
        return {};
    }
    // The size comes from the file (an odd aspect ratio can make it enormous).
    if (QMMediaTransformation::exceedsPixelLimit(std::round(natural.width()), std::round(natural.height()))) {
        setError(error, QStringLiteral("The movie file at '%1' has a picture too large to show (%2 by %3)")
                            .arg(path, QString::number(natural.width()), QString::number(natural.height())));
        return {};
    }
    // Decoding starts only after the size check above, so a refused picture costs no frame memory.
    AVStream *stream = input.format()->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    AVFrame *kept = av_frame_alloc();
    // The libav free functions accept pointers that are still null, so this guard can stand before
    // the allocation check and cover each return below.
    auto cleanup = qScopeGuard([&] {
        av_frame_free(&kept);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    });
    if (!decoder || !packet || !frame || !kept || avcodec_parameters_to_context(decoder, stream->codecpar) < 0
        || avcodec_open2(decoder, codec, nullptr) < 0) {
        setError(error, QStringLiteral("The movie file at '%1' cannot be decoded").arg(path));
        return {};
    }

    const double timeBase = av_q2d(stream->time_base);
    // A time of zero or less decodes from the start without a seek. The target is in stream units:
    // 0.5 s with a time base of 1/600 gives 300.
    if (seconds > 0 && timeBase > 0) {
        const int64_t target = int64_t(seconds / timeBase);
        // A failed seek is not an error, as reading on from the current position can still reach
        // the time. After a successful one the decoder must forget the data it buffered from the
        // old position.
        if (av_seek_frame(input.format(), index, target, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(decoder);
    }
    bool haveFrame = false;
    bool reached = false;
    // Takes out the frames the decoder has ready, moving each into `kept` so that the latest
    // survives when the end comes first. The 1e-9 absorbs rounding in the product, and a frame
    // without a timestamp is accepted at once because it cannot be compared.
    auto drain = [&] {
        while (!reached && avcodec_receive_frame(decoder, frame) >= 0) {
            av_frame_unref(kept);
            av_frame_move_ref(kept, frame);
            haveFrame = true;
            const int64_t pts = kept->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE || pts * timeBase + 1e-9 >= seconds)
                reached = true;
        }
    };
    while (!reached && (status = av_read_frame(input.format(), packet)) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
            drain();
        av_packet_unref(packet);
    }
    // Decoders hold frames back for reordering. The null packet marks the end of input and makes
    // them release those, without which the last frames of a movie would be lost.
    if (!reached) {
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    if (!haveFrame) {
        setError(error, QStringLiteral("The movie file at '%1' gave no frame").arg(path));
        return {};
    }

    // One picture is needed, so the scaler is freed straight after it; Reader keeps its own
    // between frames.
    SwsContext *scaler = nullptr;
    bool noMemory = false;
    QImage image = uprightImage(kept, stream, natural, &scaler, &noMemory);
    sws_freeContext(scaler);
    if (image.isNull()) {
        setError(error, noMemory ? QStringLiteral("No memory for the picture of the movie file at '%1'").arg(path)
                                 : QStringLiteral("The movie file at '%1' has a picture format that cannot be converted").arg(path));
    }
    return image;
}

// Prefers the container's duration, in microseconds, over the video stream's, in time base units.
// Gives 0 when neither is known or the file cannot be opened.
double duration(const QString &path)
{
    Input input;
    if (input.openFile(path) < 0)
        return 0;
    AVFormatContext *format = input.format();
    if (format->duration <= 0 && input.findStreamInfo() < 0)
        return 0;
    if (format->duration > 0)
        return double(format->duration) / AV_TIME_BASE;
    const int index = input.videoStream();
    if (index < 0)
        return 0;
    const AVStream *stream = format->streams[index];
    return stream->duration > 0 ? stream->duration * av_q2d(stream->time_base) : 0;
}

// Empty for a null image or when libvips fails, which its C++ interface reports by throwing.
QByteArray jpegData(const QImage &image, int quality)
{
    if (image.isNull())
        return {};
    try {
        QMVips::ensureStarted();
        vips::VImage picture = QMVips::toWorkingSpace(QMVips::fromQImage(image));
        // JPEG has no alpha: flatten onto white.
        if (QMVips::hasAlpha(picture))
            picture = picture.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}))
                          .cast(VIPS_FORMAT_UCHAR);
        // The quality is brought into 1 to 100, so 0 is saved as 1 and 250 as 100.
        VipsBlob *blob = picture.jpegsave_buffer(vips::VImage::option()->set("Q", std::clamp(quality, 1, 100)));
        size_t length = 0;
        const void *data = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
        // The bytes are copied out before the blob is released, since `data` points into it.
        QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
        vips_area_unref(VIPS_AREA(blob));
        return bytes;
    } catch (const std::exception &) {
        return {};
    }
}

// Copies the streams without re-encoding into a QuickTime file whose index stands at the front, so
// playback can begin before the whole file has arrived. Returns `target` or throws
// platform::Exception; a failure leaves no temporary file behind and does not touch an existing
// target.
QString copyForFastStart(const QString &moviePath, const QString &target)
{
    const QString invalid = QStringLiteral("Invalid Movie");
    const QString quickTime = QStringLiteral("QuickTime Error");
    const QFileInfo info(moviePath);
    if (!info.isFile() || !info.isReadable())
        throw platform::Exception(invalid, QStringLiteral("The movie file at '%1' cannot be read").arg(moviePath));

    Input input;
    int status = input.openFile(moviePath);
    if (status >= 0)
        status = input.findStreamInfo();
    if (status < 0)
        throw platform::Exception(invalid, QStringLiteral("The movie file at '%1' could not be read (%2)").arg(moviePath).arg(status));

    // Written beside the target under a private name and renamed when complete.
    const QString folder = QFileInfo(target).absolutePath();
    QByteArray temporary;
    int fd = -1;
    // O_EXCL makes creation fail if the name is taken, which is the one error worth another name,
    // up to 100 times. Others, such as a missing folder, would repeat, so they end the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(platform::fillPathTemplate(folder + QStringLiteral("/.flattened.XXXXXX.mov")));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw platform::Exception(invalid, QStringLiteral("The movie file reference to '%1' could not be created (%2)")
                                               .arg(target)
                                               .arg(errno));
    ::close(fd);

    AVFormatContext *output = nullptr;
    // Runs on each throw below as well as on return. An empty `temporary` means the file has been
    // renamed and must not be unlinked.
    auto cleanup = qScopeGuard([&] {
        if (output) {
            if (output->pb)
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
    });
    auto convertFailed = [&](int code) {
        return platform::Exception(
            quickTime, QStringLiteral("The movie file at '%1' could not be converted to fast start (%2)").arg(moviePath).arg(code));
    };

    status = avformat_alloc_output_context2(&output, nullptr, "mov", temporary.constData());
    if (status < 0 || !output)
        throw convertFailed(status);
    AVFormatContext *in = input.format();
    // Output index for each input stream, or -1 for one left out. Video, data and audio give {0,
    // -1, 1}: the output numbers its streams without gaps.
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream *source = in->streams[i];
        const AVMediaType type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        // Only a clear yes (1) keeps the stream; a codec the container cannot hold, or is unsure
        // about, is dropped rather than failing the whole copy.
        if (avformat_query_codec(output->oformat, source->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            continue;
        AVStream *copy = avformat_new_stream(output, nullptr);
        if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0)
            throw convertFailed(AVERROR(ENOMEM));
        // The tag belongs to the source container and may mean nothing in this one; zero lets the
        // muxer choose.
        copy->codecpar->codec_tag = 0;
        copy->time_base = source->time_base;
        // Side data carries the display matrix among other things, without which a turned movie
        // would lose its rotation.
        for (int s = 0; s < source->nb_side_data; ++s) {
            const AVPacketSideData &side = source->side_data[s];
            if (uint8_t *data = av_stream_new_side_data(copy, side.type, side.size))
                memcpy(data, side.data, side.size);
        }
        av_dict_copy(&copy->metadata, source->metadata, 0);
        map[i] = copy->index;
    }
    if (output->nb_streams == 0)
        throw platform::Exception(invalid, QStringLiteral("The movie file at '%1' could not be read (%2)").arg(moviePath).arg(AVERROR_STREAM_NOT_FOUND));

    status = avio_open(&output->pb, temporary.constData(), AVIO_FLAG_WRITE);
    if (status < 0)
        throw platform::Exception(invalid, QStringLiteral("The movie file reference to '%1' could not be created (%2)")
                                               .arg(target)
                                               .arg(status));
    AVDictionary *options = nullptr;
    // With this flag the muxer moves the index to the front while writing the trailer, so that
    // step does a second pass over the file.
    av_dict_set(&options, "movflags", "+faststart", 0);
    status = avformat_write_header(output, &options);
    av_dict_free(&options);
    if (status < 0)
        throw convertFailed(status);

    AVPacket *packet = av_packet_alloc();
    auto freePacket = qScopeGuard([&] { av_packet_free(&packet); });
    while ((status = av_read_frame(in, packet)) >= 0) {
        // Reading can uncover streams that did not exist when the map was made; their packets fall
        // outside it and are dropped too.
        const int to = packet->stream_index < int(map.size()) ? map[size_t(packet->stream_index)] : -1;
        if (to < 0) {
            av_packet_unref(packet);
            continue;
        }
        // Writing the header may have changed the output's time base, so it is read here rather
        // than assumed equal to the source's. A timestamp of 500 in 1/1000 becomes 8000 in
        // 1/16000.
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base, output->streams[to]->time_base);
        packet->stream_index = to;
        // The byte position refers to the source file; -1 marks it as unknown in the new one.
        packet->pos = -1;
        // Takes over the packet's reference and leaves the packet blank, so no unref is needed
        // here, unlike in the skipped case above.
        status = av_interleaved_write_frame(output, packet);
        if (status < 0)
            throw convertFailed(status);
    }
    // The loop also ends on a read error. Only a true end of file may go on, or a cut-off copy
    // would replace the target.
    if (status != AVERROR_EOF)
        throw convertFailed(status);
    status = av_write_trailer(output);
    // Closing flushes buffered bytes, so its result counts as a write result. It also clears
    // output->pb, which keeps the guard from closing it twice.
    if (status >= 0)
        status = avio_closep(&output->pb);
    if (status < 0)
        throw convertFailed(status);
    // The temporary file is in the target's folder, so the rename stays on one file system and
    // replaces an old target in a single step.
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) < 0)
        throw platform::Exception(invalid, QStringLiteral("The movie file reference to '%1' could not be created (%2)")
                                               .arg(target)
                                               .arg(errno));
    temporary.clear();
    return target;
}

}  // namespace QMMovie

namespace QMMovie {

// State of one open movie. A null `decoder` or `stream` means nothing is open, which the Reader
// methods test before anything else.
struct Reader::Private {
    Input input;
    int index = -1;
    // Points into `input`, which owns it.
    AVStream *stream = nullptr;
    QSizeF natural;
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *scaler = nullptr;
    double timeBase = 0;
    // Set once the decoder has been told that no more input comes; a seek clears it so that
    // reading can resume.
    bool ended = false;
    // A frame decoded past the one a seek answered, given out next.
    QImage heldImage;
    // Negative means no frame is held; timeOf never gives a negative time, so any held frame is
    // told apart from that.
    double heldTime = -1;

    // The body runs before the members are destroyed, so the decoder is gone before `input` closes
    // the movie.
    ~Private()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }

    // Seconds from the start of the stream, not below 0; a frame without a timestamp counts as 0.
    // With a start of 1000 and a time base of 1/600, a timestamp of 1600 gives 1.0.
    double timeOf(const AVFrame *decoded) const
    {
        const int64_t pts = decoded->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            return 0;
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        return std::max(0.0, double(pts - start) * timeBase);
    }

    // The next decoded frame into `frame`; false at the end.
    bool decodeNext()
    {
        // Asks the decoder first and feeds it only when it wants input (EAGAIN), because one
        // packet can yield no frame or several. When reading stops, the null packet releases the
        // delayed frames, and the loop then runs until the decoder has none left.
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received >= 0)
                return true;
            if (received != AVERROR(EAGAIN) || ended)
                return false;
            const int status = av_read_frame(input.format(), packet);
            if (status < 0) {
                ended = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == index)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
    }

    // Reads `frame`, so it must be called before that is unreferenced.
    QImage image()
    {
        bool noMemory = false;
        return uprightImage(frame, stream, natural, &scaler, &noMemory);
    }
};

Reader::Reader()
    : d(std::make_unique<Private>())
{
}

Reader::~Reader() = default;

bool Reader::open(const QString &path, platform::Error *error)
{
    // A fresh state closes any movie opened before, even if the new one then fails.
    d = std::make_unique<Private>();
    const int status = d->input.openFile(path);
    if (status < 0) {
        setError(error, QStringLiteral("The movie file at '%1' cannot be read: %2").arg(path, averror(status)));
        return false;
    }
    d->natural = naturalSizeOf(d->input);
    d->index = d->input.videoStream();
    if (d->index < 0 || d->natural.isEmpty()
        || QMMediaTransformation::exceedsPixelLimit(std::round(d->natural.width()), std::round(d->natural.height()))) {
        setError(error, QStringLiteral("The movie file at '%1' has no picture that can be shown").arg(path));
        return false;
    }
    d->stream = d->input.format()->streams[d->index];
    d->timeBase = av_q2d(d->stream->time_base);
    const AVCodec *codec = avcodec_find_decoder(d->stream->codecpar->codec_id);
    d->decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->decoder || !d->packet || !d->frame || avcodec_parameters_to_context(d->decoder, d->stream->codecpar) < 0
        || avcodec_open2(d->decoder, codec, nullptr) < 0) {
        setError(error, QStringLiteral("The movie file at '%1' cannot be decoded").arg(path));
        // By now `stream` and perhaps `decoder` are set; resetting makes the reader count as
        // closed again.
        d = std::make_unique<Private>();
        return false;
    }
    return true;
}

// The video stream's own duration comes first here, the container's only when the stream gives
// none; 0 when both are unknown.
double Reader::duration() const
{
    if (!d->stream)
        return 0;
    if (d->stream->duration > 0)
        return double(d->stream->duration) * d->timeBase;
    const int64_t whole = d->input.format()->duration;
    return whole > 0 ? double(whole) / AV_TIME_BASE : 0;
}

double Reader::frameRate() const
{
    if (!d->stream)
        return 0;
    // A guess from the stream's figures; an unknown rate has a zero numerator and is reported as
    // 0.
    const AVRational rate = av_guess_frame_rate(d->input.format(), d->stream, nullptr);
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
}

// Frames come in display order. After a seek that answered with the earlier of two frames, the
// later one, already decoded, is handed out first so that none is skipped. Returns false at the
// end.
bool Reader::nextFrame(QImage *image, double *seconds)
{
    if (!d->decoder)
        return false;
    if (d->heldTime >= 0) {
        *image = std::exchange(d->heldImage, QImage());
        *seconds = std::exchange(d->heldTime, -1);
        return true;
    }
    if (!d->decodeNext())
        return false;
    *seconds = d->timeOf(d->frame);
    *image = d->image();
    av_frame_unref(d->frame);
    return !image->isNull();
}

// Decodes forwards from a key frame, remembering the previous picture, until a frame reaches
// `seconds`, then answers with the closer of the two. Reading goes on from there with nextFrame.
bool Reader::seekNearest(double seconds, QImage *image, double *time)
{
    if (!d->decoder)
        return false;
    d->heldImage = QImage();
    d->heldTime = -1;
    d->ended = false;
    // Stream timestamps need not begin at 0, so the start is added, the reverse of timeOf.
    // Negative times are treated as 0.
    const int64_t start = d->stream->start_time == AV_NOPTS_VALUE ? 0 : d->stream->start_time;
    const int64_t target = d->timeBase > 0 ? start + int64_t(std::max(0.0, seconds) / d->timeBase) : 0;
    // If the seek to the target fails, the stream's start is tried, from where decoding forwards
    // can still reach the time.
    if (av_seek_frame(d->input.format(), d->index, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(d->input.format(), d->index, start, AVSEEK_FLAG_BACKWARD);
    // Drops frames from the old position and also lets a decoder that was drained to the end
    // accept packets again.
    avcodec_flush_buffers(d->decoder);
    QImage before;
    double beforeTime = -1;
    while (d->decodeNext()) {
        const double at = d->timeOf(d->frame);
        QImage current = d->image();
        av_frame_unref(d->frame);
        if (at + 1e-9 >= seconds) {
            // The nearer of this frame and the one before it.
            if (beforeTime >= 0 && seconds - beforeTime < at - seconds) {
                // With frames at 1.00 and 1.04, asking for 1.01 answers 1.00 and holds 1.04 for
                // nextFrame. A tie goes to the later frame, with nothing held.
                d->heldImage = current;
                d->heldTime = at;
                *image = before;
                *time = beforeTime;
            } else {
                *image = current;
                *time = at;
            }
            return !image->isNull();
        }
        before = current;
        beforeTime = at;
    }
    // Past the last frame: the last one.
    if (beforeTime < 0)
        return false;
    *image = before;
    *time = beforeTime;
    return !image->isNull();
}

}  // namespace QMMovie
