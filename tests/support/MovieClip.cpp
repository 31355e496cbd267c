/*
 * Makes small media files for tests at run time. Flat grey frames pass through an FFmpeg encoder
 * and a muxer into one movie file, and a failed step ends the run with a text naming it, an empty
 * text meaning success. A cache keyed by frame size shares finished clips within the process and
 * turns such a text into a test failure. The silent WAV is assembled byte by byte, without FFmpeg.
 */
#include "MovieClip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <QScopeGuard>
#include <QtEndian>
#include <cstring>

namespace movieclip {

QString encode(const QString &path, int width, int height, int frames, int fps)
{
    const QByteArray file = QFile::encodeName(path);
    AVFormatContext *output = nullptr;
    AVCodecContext *encoder = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    // Runs on each return below. The FFmpeg free functions accept pointers that are still null,
    // and the file has to be closed first because avformat_free_context() does not close pb.
    auto cleanup = qScopeGuard([&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (output) {
            if (output->pb)
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
    });
    // A web view plays WebM; everything else is a QuickTime file.
    const bool webm = path.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive);
    if (avformat_alloc_output_context2(&output, nullptr, webm ? "webm" : "mov", file.constData()) < 0 || !output)
        return QStringLiteral("no muxer");
    const AVCodec *codec = avcodec_find_encoder(webm ? AV_CODEC_ID_VP8 : AV_CODEC_ID_MPEG4);
    AVStream *stream = avformat_new_stream(output, nullptr);
    encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!stream || !encoder)
        return QStringLiteral("no encoder");
    encoder->width = width;
    encoder->height = height;
    encoder->time_base = AVRational{1, fps};
    encoder->framerate = AVRational{fps, 1};
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->gop_size = fps;
    encoder->bit_rate = 400000;
    // Has to be set before the encoder opens, as it decides whether the codec headers go into
    // extradata for the container.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
        return QStringLiteral("the encoder does not open");
    // Only a wish: writing the header may replace it, which is why drain() rescales.
    stream->time_base = encoder->time_base;
    if (avio_open(&output->pb, file.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output, nullptr) < 0)
        return QStringLiteral("cannot write %1").arg(path);

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0)
        return QStringLiteral("no frame buffer");
    // Writes out the packets that are ready. EAGAIN (more input needed) and EOF (flushed) are the
    // normal ends of the loop; other codes are failures.
    auto drain = [&]() -> bool {
        int status;
        while ((status = avcodec_receive_packet(encoder, packet)) >= 0) {
            // Every frame lasts 1/fps, the last one included, so the movie is frames/fps long.
            packet->duration = 1;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(output, packet) < 0)
                return false;
        }
        return status == AVERROR(EAGAIN) || status == AVERROR_EOF;
    };
    for (int n = 0; n < frames; ++n) {
        // The encoder may still hold the previous frame's buffer; the frame then gets a copy, so
        // pixels in use are not overwritten.
        if (av_frame_make_writable(frame) < 0)
            return QStringLiteral("frame not writable");
        // Rows are linesize apart, which can exceed the width. The luma fits a byte up to frame 11
        // (240).
        for (int y = 0; y < height; ++y)
            memset(frame->data[0] + y * frame->linesize[0], lumaOfFrame(n), size_t(width));
        // 4:2:0 chroma planes have half the width and height; 128 is neutral, hence grey.
        for (int y = 0; y < height / 2; ++y) {
            memset(frame->data[1] + y * frame->linesize[1], 128, size_t(width / 2));
            memset(frame->data[2] + y * frame->linesize[2], 128, size_t(width / 2));
        }
        frame->pts = n;
        if (avcodec_send_frame(encoder, frame) < 0 || !drain())
            return QStringLiteral("encoding frame %1 failed").arg(n);
    }
    // A null frame makes the encoder give up the packets it held back.
    if (avcodec_send_frame(encoder, nullptr) < 0 || !drain())
        return QStringLiteral("flushing the encoder failed");
    if (av_write_trailer(output) < 0)
        return QStringLiteral("cannot finish %1").arg(path);
    return QString();
}

QString sharedClip(int width, int height)
{
    static QTemporaryDir dir;
    static QHash<QPair<int, int>, QString> made;
    const QPair<int, int> key(width, height);
    // Only successes are remembered, so a failed size is encoded again on the next call.
    if (!made.contains(key)) {
        const QString path = dir.filePath(QStringLiteral("clip-%1x%2.mov").arg(width).arg(height));
        const QString failure = encode(path, width, height);
        if (!failure.isEmpty()) {
            ADD_FAILURE() << "the clip could not be made: " << failure.toStdString();
            return path;
        }
        made.insert(key, path);
    }
    return made.value(key);
}

void writeSilence(const QString &path)
{
    const quint32 samples = 8000;
    QByteArray wav;
    auto put32 = [&wav](quint32 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto put16 = [&wav](quint16 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 2); };
    wav += "RIFF";
    // Bytes after this field: 4 for WAVE, 24 for the format chunk, 8 for the data header and 16000
    // of samples, 16036 in all.
    put32(36 + samples * 2);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);         // PCM
    put16(1);         // mono
    put32(8000);      // samples a second
    put32(16000);     // bytes a second
    put16(2);
    put16(16);
    wav += "data";
    put32(samples * 2);
    wav.append(QByteArray(int(samples * 2), '\0'));
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(wav);
}

}  // namespace movieclip
