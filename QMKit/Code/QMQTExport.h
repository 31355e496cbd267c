#pragma once
// The image exporter: reads an image from a file or from bytes, applies the
// picture's media attributes and writes JPEG, PNG, GIF, TIFF or BMP. Also the
// image description record, movie sizes, the movie-embedding markup and the
// fast-start copy of a movie. Everything runs on the calling thread; one
// exporter is used by one thread at a time, and any number of exporters may
// run at once.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A four-character code as the exporter's formats are named ("JPEG", "PNGf").
constexpr quint32 QMFourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
           | quint32(quint8(code[3]));
}

// What callers read of an image file's description record.
struct TESSARINE_EXPORT QMImageDescription {
    QByteArray codecType;  // four characters: "jpeg", "png ", "gif ", "tiff", "8BPS", "qdrw", ...
    qint16 width = 0;      // pixels, cut to 16 bits
    qint16 height = 0;
    qint32 dataSize = 0;   // the file's size in bytes
};

// What one header read tells of an image file (no pixel is decoded).
struct TESSARINE_EXPORT QMImageHeader {
    QByteArray codecType;  // as QMImageDescription's
    qint32 width = 0;      // pixels as stored, before the orientation turns them
    qint32 height = 0;
    int orientation = 1;   // EXIF orientation 1..8; 1 when the file names none
    // The size as the picture is seen: sides swapped for orientations 5 to 8.
    QSize orientedSize() const;
};

// One picture made from a source: the upright picture scaled by the smaller of
// width over its width and height over its height, keeping its proportions,
// cut to its centre square when `square`, written as JPEG without metadata.
struct TESSARINE_EXPORT QMImageRendition {
    float width = 0;   // rounded up to whole pixels, as the exporter's sizes
    float height = 0;
    bool square = false;
    QString destination;
};

class TESSARINE_EXPORT QMQTExport {
public:
    static constexpr quint32 kFormatJPEG = QMFourCharCode("JPEG");
    static constexpr quint32 kFormatPNG = QMFourCharCode("PNGf");
    static constexpr quint32 kFormatGIF = QMFourCharCode("GIFf");
    static constexpr quint32 kFormatTIFF = QMFourCharCode("TIFF");
    static constexpr quint32 kFormatBMP = QMFourCharCode("BMPf");
    static constexpr qint32 kParamErr = -50;

    // initWithPath: / initWithData:
    explicit QMQTExport(const QString &path);
    explicit QMQTExport(const QByteArray &data);
    ~QMQTExport();
    QMQTExport(const QMQTExport &) = delete;
    QMQTExport &operator=(const QMQTExport &) = delete;

    static std::unique_ptr<QMQTExport> exporterWithFile(const QString &path);
    static std::unique_ptr<QMQTExport> exporterWithData(const QByteArray &data);

    void setDestination(const QString &path) { m_path = path; }
    QString destination() const { return m_path; }
    void setFormat(quint32 format) { m_format = format; }
    quint32 format() const { return m_format; }
    void setQuality(quint32 quality) { m_quality = quality; }
    quint32 quality() const { return m_quality; }
    // Rounded up to whole pixels; 0 or less becomes 0.
    void setWidth(float width);
    void setHeight(float height);
    float width() const { return m_width; }
    float height() const { return m_height; }

    // The exporter works on its own copy: "orientation" read from the source goes
    // into that copy only (see attributes()).
    void setAttributes(const QVariantMap &attributes) { m_attributes = attributes; }
    void clearAttributes() { m_attributes.reset(); }
    const std::optional<QVariantMap> &attributes() const { return m_attributes; }

    // Kept for callers that set them; the export takes its drawing from the attributes.
    void setHighQualityScaling(bool on) { m_hqScaling = on; }
    bool highQualityScaling() const { return m_hqScaling; }
    void setFlipHorizontally(bool on) { m_flipHorizontally = on; }
    bool flipHorizontally() const { return m_flipHorizontally; }
    void setFlipVertically(bool on) { m_flipVertically = on; }
    bool flipVertically() const { return m_flipVertically; }
    void setClip(bool on) { m_clip = on; }
    bool clip() const { return m_clip; }
    void setSquareImage(bool on) { m_squareImage = on; }
    bool squareImage() const { return m_squareImage; }
    void setRotation(float degrees) { m_rotation = degrees; }
    float rotation() const { return m_rotation; }
    void setShadowOffset(float value) { m_shadowOffset = value; }
    float shadowOffset() const { return m_shadowOffset; }
    void setShadowBlur(float value) { m_shadowBlur = value; }
    float shadowBlur() const { return m_shadowBlur; }
    void setFillColour(const QColor &colour) { m_fillColour = colour; }
    QColor fillColour() const { return m_fillColour; }
    void setShadowColour(const QColor &colour) { m_shadowColour = colour; }
    QColor shadowColour() const { return m_shadowColour; }

    // `export`. Writes the destination atomically: on any failure the
    // destination is as it was and no temporary is left. Answers 0, kParamErr
    // when there is no readable source, no destination or nothing to draw, or
    // the errno of the failed write.
    qint32 exportImage();
    qint32 status() const { return m_status; }
    // What the last failure was, naming the file; none after success.
    const platform::MaybeError &error() const { return m_error; }
    // The bytes the last successful export wrote.
    const QByteArray &writtenBytes() const { return m_written; }

    // The JPEG quality (1..100) a codec quality gives.
    static int jpegQualityForQuality(quint32 quality);
    // The file extension a format code is written with ("jpg" for unknown codes).
    static QString extensionForFormat(quint32 format);

    static std::optional<QMImageDescription> getImageDescription(const QString &path);
    // Codec, 32-bit pixel size and orientation from one read of the header; none
    // when the file is no image the program reads.
    static std::optional<QMImageHeader> readImageHeader(const QString &path);
    // Writes every rendition from one decode of the source (`path`, else `data`),
    // shrunk on load to the largest of them; each destination is replaced
    // atomically. Answers as exportImage() (0, kParamErr when the source cannot be
    // read or a rendition leaves nothing to draw, else the errno of the failed
    // write), and `error` then names what failed; renditions written before a
    // failure stay.
    static qint32 exportRenditions(const QString &path, const QByteArray &data,
                                   const std::vector<QMImageRendition> &renditions, quint32 quality,
                                   platform::MaybeError *error = nullptr);
    // Natural size (sample aspect and display rotation applied); (0, 0) when it
    // cannot be told. Never logs.
    static QSizeF getMovieDimensions(const QString &path);
    static QSizeF getMovieDimensionsFromData(const QByteArray &data);
    static bool getPotentialQuickTimeMovie(const QString &path);
    static QString quicktimeEmbedHTMLForSrc(const QString &src, long width, long height, bool autoplay);
    // A stream copy of the movie with its index first, as "flattened.mov" in
    // `directory`; a null string after a failure (logged).
    static QString flattenQuickTimeMovieForFastStart(const QString &moviePath, const QString &directory);

private:
    void load(const QString &path, const QByteArray &data);
    qint32 fail(qint32 status, const platform::Error &error);

    QString m_path;
    QString m_source;
    QByteArray m_data;
    bool m_loaded = false;
    QSizeF m_fullSize;
    int m_sourceOrientation = 0;
    quint32 m_format = kFormatJPEG;
    quint32 m_quality = 512;
    qint32 m_status = 0;
    platform::MaybeError m_error;
    QByteArray m_written;
    float m_width = 0;
    float m_height = 0;
    bool m_hqScaling = false;
    bool m_flipHorizontally = false;
    bool m_flipVertically = false;
    bool m_clip = false;
    bool m_squareImage = false;
    float m_shadowOffset = 0;
    float m_shadowBlur = 0;
    QColor m_fillColour;
    QColor m_shadowColour;
    float m_rotation = 0;
    std::optional<QVariantMap> m_attributes;
};
