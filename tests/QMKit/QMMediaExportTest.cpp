/*
 * Runs media exports on files made in temporary folders and reads the results back from disk.
 * Helpers save generated pictures, call ffmpeg for movies and build a PDF and a PNG by hand. The
 * tests work on three levels: the exporter for one image, which gets its attributes, format and
 * destination before `exportImage` is called; the attachment export, which chooses a file name and
 * hands back bytes to cache; and styled text, whose media attachments are exported in text order
 * with a running number. Movie sizes, poster frames, fast start and embed markup are covered as
 * well.
 */
#include "QMImageIO.h"
#include "QMMediaAttributes.h"
#include "QMMediaExport.h"
#include "QMMovie.h"
#include "QMQTExport.h"
#include "QMTextAttachment.h"
#include "QMVipsSupport.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtConcurrent>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <limits>

namespace {

namespace MA = QMMediaAttributes;
using QMMediaExport::AttachmentFile;
using QMMediaExport::AttachmentResult;

using mediafixtures::gradient;

// libvips picks the file format from the extension in `path`. The path is returned so that a call
// can stand where a path is wanted.
QString save(const vips::VImage &image, const QString &path)
{
    image.write_to_file(QFile::encodeName(path).constData());
    return path;
}

QSize sizeOf(const QString &path)
{
    return QMImage::fullResolutionSize(path);
}

// Hidden files are listed too, so a temporary with a leading dot would show up when a test
// compares the folder's contents.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// True when ffmpeg ends within 60 seconds, without a crash and with exit code 0; if it cannot be
// started the answer is false. "-y" overwrites existing output, where ffmpeg would otherwise ask.
bool runFFmpeg(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A one-page PDF, small enough to write by hand.
QByteArray minimalPDF()
{
    const QByteArray body = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n";
    return body + "trailer<</Root 1 0 R>>\n%%EOF\n";
}

// The CRC-32 that PNG chunks carry, computed bit by bit: the register starts with all bits set and
// is inverted at the end.
quint32 pngCRC(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // Without the cast, a negative char would be sign-extended and change the upper 24 bits as
        // well.
        crc ^= quint8(c);
        // `0u - (crc & 1u)` has all bits set when the lowest bit is 1 and is 0 otherwise, so the
        // polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims `width` x `height` pixels of grey, with almost no data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // The length field counts the data alone, while the CRC covers type and data. For "IHDR" with
    // its 13 bytes of data, the length says 13 and the CRC runs over 17 bytes. Numbers are written
    // with the highest byte first.
    auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray out;
        auto put32 = [&out](quint32 v) {
            out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
        };
        put32(quint32(data.size()));
        const QByteArray body = type + data;
        out.append(body);
        put32(pngCRC(body));
        return out;
    };
    QByteArray header;
    for (quint32 v : {width, height})
        header.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));  // 8-bit grey
    // qCompress puts a four-byte length before the zlib stream. PNG wants the bare stream, so
    // `mid(4)` drops it.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(QByteArray(64, 0)).mid(4))
           + chunk("IEND", {});
}

// An attachment is handed over as a name and bytes, without the path it came from. `std::nullopt`
// is for media without attributes, here the movie and the PDF.
AttachmentFile regularFile(const QString &path, std::optional<QVariantMap> attributes)
{
    AttachmentFile file;
    file.preferredFileName = QFileInfo(path).fileName();
    file.contents = qmtest::readFile(path);
    file.mediaAttributes = std::move(attributes);
    return file;
}

// Defaults whose original size is that of the file, so they ask for no change until a test alters
// a key.
QVariantMap defaultsFor(const QString &path)
{
    return MA::defaultAttributes(sizeOf(path));
}

TEST(MediaExport, AttachmentsAreWrittenUnderTheirNames)
{
    qmtest::TempDir sources;
    qmtest::TempDir out;
    const QString tiff = save(gradient(64, 48), sources.file("scan.tiff"));
    const QString png = save(gradient(30, 20), sources.file("Logo.PNG"));
    const QString gif = save(gradient(64, 48), sources.file("anim.gif"));
    const QString movie = sources.file("clip.mov");
    ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=10", "-pix_fmt", "yuv420p", movie}));
    const QString pdf = sources.file("Manual.pdf");
    ASSERT_TRUE(qmtest::writeFile(pdf, minimalPDF()));

    const quint32 high = QMMediaExport::imageQualityAsQTQuality("High");
    auto run = [&](const AttachmentFile &file, long number) {
        // The number becomes part of the generated name: "PAGE" and 1 give "PAGE_1". With
        // kFormatNone the source decides the format, so the TIFF ends up as JPEG and the PNG stays
        // PNG.
        return QMMediaExport::exportAttachment(file, "PAGE", number, out.path(), QMMediaExport::kFormatNone, high, 0);
    };

    // A TIFF becomes a JPEG, with the extension that says so.
    AttachmentResult r = run(regularFile(tiff, defaultsFor(tiff)), 1);
    EXPECT_EQ(r.outcome, AttachmentResult::Outcome::Written);
    EXPECT_EQ(r.kind, AttachmentResult::Kind::Image);
    EXPECT_EQ(r.fileName, "PAGE_1.jpg");
    EXPECT_TRUE(QMImage::isJPEGImage(out.file("PAGE_1.jpg")));
    EXPECT_EQ(sizeOf(out.file("PAGE_1.jpg")), QSize(64, 48));
    // The written bytes are handed back for the cache; the plain copy below hands back none.
    EXPECT_EQ(r.newCachedImage, qmtest::readFile(out.file("PAGE_1.jpg")));

    // An untouched PNG is copied byte for byte; the extension is lower-cased.
    r = run(regularFile(png, defaultsFor(png)), 2);
    EXPECT_EQ(r.fileName, "PAGE_2.png");
    EXPECT_EQ(qmtest::readFile(out.file("PAGE_2.png")), qmtest::readFile(png));
    EXPECT_FALSE(r.newCachedImage.has_value());

    // A turned GIF goes by way of PNG; both files stay.
    QVariantMap turned = defaultsFor(gif);
    turned.insert("rotation", 90.0);
    // Without clipping the result takes the size of the turned picture, so 64 by 48 becomes 48 by
    // 64.
    turned.insert("clip", false);
    r = run(regularFile(gif, turned), 3);
    EXPECT_EQ(r.fileName, "PAGE_3.gif");
    EXPECT_EQ(r.pngPath, out.file("PAGE_3.png"));
    EXPECT_EQ(sizeOf(out.file("PAGE_3.gif")), QSize(48, 64));
    // Codec types have four characters, hence the space after "gif".
    EXPECT_EQ(QMQTExport::getImageDescription(out.file("PAGE_3.gif"))->codecType, QByteArray("gif "));
    EXPECT_EQ(sizeOf(out.file("PAGE_3.png")), QSize(48, 64));

    // A movie is copied as it is.
    r = run(regularFile(movie, std::nullopt), 4);
    EXPECT_EQ(r.kind, AttachmentResult::Kind::Movie);
    EXPECT_EQ(r.fileName, "PAGE_4.mov");
    EXPECT_EQ(qmtest::readFile(out.file("PAGE_4.mov")), qmtest::readFile(movie));
    EXPECT_EQ(QMQTExport::getMovieDimensions(out.file("PAGE_4.mov")), QSizeF(320, 240));

    // Any other file is copied as it is.
    r = run(regularFile(pdf, std::nullopt), 5);
    EXPECT_EQ(r.kind, AttachmentResult::Kind::Other);
    EXPECT_EQ(r.fileName, "PAGE_5.pdf");
    EXPECT_EQ(qmtest::readFile(out.file("PAGE_5.pdf")), minimalPDF());

    // A stored name is used when it is one component, never to leave the folder.
    QVariantMap named = defaultsFor(png);
    named.insert("filename", "../escape.png");
    // The slash makes it more than one component, so the generated name is used instead.
    EXPECT_EQ(run(regularFile(png, named), 6).fileName, "PAGE_6.png");
    named.insert("filename", "chosen");
    named.insert("rotation", 180.0);
    r = run(regularFile(png, named), 7);
    // No extension of its own: the wrapper's decides the kind; exported, it gets the format's.
    EXPECT_EQ(r.fileName, "chosen.png");
    EXPECT_EQ(sizeOf(out.file("chosen.png")), QSize(30, 20));
    named.insert("rotation", 0.0);
    EXPECT_EQ(run(regularFile(png, named), 8).fileName, "chosen");  // copied, it stays bare

    // Comparing the whole listing also catches stray files. Eight exports give nine names, because
    // the turned GIF leaves its PNG beside it.
    EXPECT_EQ(filesIn(out.path()), (QStringList{"PAGE_1.jpg", "PAGE_2.png", "PAGE_3.gif", "PAGE_3.png", "PAGE_4.mov",
                                                "PAGE_5.pdf", "PAGE_6.png", "chosen", "chosen.png"}));
    EXPECT_FALSE(QFile::exists(out.path() + "/../escape.png"));
}

TEST(MediaExport, UnreadableSourcesAndDestinationsLeaveNoFile)
{
    qmtest::TempDir dir;
    const QString garbage = dir.file("broken.jpg");
    ASSERT_TRUE(qmtest::writeFile(garbage, "not an image at all"));
    const QString destination = dir.file("out.jpg");

    {
        platform::LogCapture capture;
        QMQTExport exporter(garbage);
        exporter.setDestination(destination);
        EXPECT_EQ(exporter.exportImage(), QMQTExport::kParamErr);
        ASSERT_TRUE(exporter.error().has_value());
        EXPECT_TRUE(exporter.error()->description.contains(garbage));
        EXPECT_TRUE(capture.contains(QStringLiteral("[QMQTExport getImageDescription] failed for %1 with status=-50\n").arg(garbage)));
    }
    // A valid GIF signature is not enough; the picture behind it has to decode.
    QMQTExport fromData(QByteArray("GIF89a but truncated"));
    fromData.setDestination(destination);
    EXPECT_EQ(fromData.exportImage(), QMQTExport::kParamErr);

    // Nothing to draw is no success either.
    const QString good = save(gradient(20, 10), dir.file("good.png"));
    QMQTExport empty(good);
    // A scale of 0 leaves no pixels of the 20 by 10, and the answer is an error rather than an
    // empty picture.
    empty.setAttributes({{"lockratios", true}, {"scale", 0.0}});
    empty.setDestination(destination);
    EXPECT_EQ(empty.exportImage(), QMQTExport::kParamErr);

    // A destination in a missing folder answers the system's error for it.
    QMQTExport missing(good);
    missing.setDestination(dir.file("no/such/folder/out.jpg"));
    // The status is an errno value here and not kParamErr, so a caller can tell a bad destination
    // from an unreadable source.
    EXPECT_EQ(missing.exportImage(), ENOENT);
    EXPECT_TRUE(missing.error()->description.contains("out.jpg"));

    // An earlier file at the destination survives a failed export whole.
    ASSERT_TRUE(qmtest::writeFile(destination, "earlier"));
    // An exporter that opened its destination before reading the source would leave the earlier
    // file empty here.
    QMQTExport again(garbage);
    again.setDestination(destination);
    EXPECT_NE(again.exportImage(), 0);
    EXPECT_EQ(qmtest::readFile(destination), QByteArray("earlier"));

    // Through the attachment path: counted as a failure, nothing written.
    qmtest::TempDir out;
    AttachmentFile file;
    file.preferredFileName = "broken.png";
    file.contents = "still not an image";
    // The rotation asks for a real export. Without a change the bytes could simply be copied, and
    // nothing would notice that they are no image.
    file.mediaAttributes = QVariantMap{{"rotation", 90.0}};
    const AttachmentResult r =
        QMMediaExport::exportAttachment(file, "P", 1, out.path(), QMMediaExport::kFormatNone, 512, 0);
    EXPECT_EQ(r.outcome, AttachmentResult::Outcome::WriteFailed);
    EXPECT_TRUE(filesIn(out.path()).isEmpty()) << filesIn(out.path()).join(", ").toStdString();

    // An attachment without bytes counts as skipped, not as failed.
    file.contents.clear();
    EXPECT_EQ(QMMediaExport::exportAttachment(file, "P", 1, out.path(), QMMediaExport::kFormatNone, 512, 0).outcome,
              AttachmentResult::Outcome::Skipped);
    // "out.jpg" is the earlier file written by the test itself; no temporaries are left beside it.
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"broken.jpg", "good.png", "out.jpg"}));
}

TEST(MediaExport, HostileSizesAreRefusedBeforeAnythingIsDrawn)
{
    qmtest::TempDir dir;
    const QString small = save(gradient(100, 100), dir.file("small.png"));
    const QString destination = dir.file("out.jpg");

    // Attributes from a stored document asking for gigapixels: a clear error, no file.
    for (const double scale : {1000.0, 1e10, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(scale);
        QMQTExport exporter(small);
        exporter.setAttributes({{"lockratios", true}, {"scale", scale}});
        exporter.setDestination(destination);
        EXPECT_EQ(exporter.exportImage(), QMQTExport::kParamErr);
        ASSERT_TRUE(exporter.error());
        EXPECT_TRUE(exporter.error()->description.contains("more than 268435456 pixels"))
            << exporter.error()->description.toStdString();
    }
    // Size can grow without a scale too: through the border, through the shadow's offset, or
    // through an explicit 1000000 by 1000000.
    for (const QVariantMap &grown : {QVariantMap{{"lockratios", true}, {"enableborder", true}, {"bordersize", 1e12}},
                                     QVariantMap{{"lockratios", true}, {"enableshadow", true}, {"shadowoffset", 1e12}},
                                     QVariantMap{{"lockratios", false}, {"width", 1e6}, {"height", 1e6}}}) {
        QMQTExport exporter(small);
        exporter.setAttributes(grown);
        exporter.setDestination(destination);
        EXPECT_EQ(exporter.exportImage(), QMQTExport::kParamErr);
    }
    EXPECT_TRUE(QMMediaTransformation::geometry({{"lockratios", true}, {"scale", 1e10}}, {100, 100}).tooLarge);
    // Called directly, the transformation refuses as well, with a null image: 10 pixels times 1e5
    // is 1000000 a side.
    EXPECT_TRUE(QMMediaTransformation::transformImageUsingAttributes(QImage(10, 10, QImage::Format_RGB32),
                                                                     {{"lockratios", true}, {"scale", 1e5}})
                    .isNull());
    // Normalising never grows a picture, whatever original size the attributes claim.
    QVariantMap claimed{{"lockratios", true}, {"originalwidth", 1e6}, {"originalheight", 1e6}, {"scale", 0.5}};
    // Half of the claimed width would be 500000 pixels, while the real picture is 40 by 30; no
    // result comes back.
    EXPECT_FALSE(QMMediaExport::normaliseJPEG(qmtest::readFile(save(gradient(40, 30), dir.file("n.jpg"))), "n.jpg", claimed));

    // A file whose header claims 100000 x 100000 pixels is refused from its header.
    const QString bomb = dir.file("bomb.png");
    ASSERT_TRUE(qmtest::writeFile(bomb, pngClaiming(100000, 100000)));
    // The header has to be readable, or the export below would fail for another reason and prove
    // nothing about the size.
    ASSERT_EQ(QMImage::fullResolutionSize(bomb), QSize(100000, 100000));
    QMQTExport exporter(bomb);
    // The requested box is small, so the refusal comes from the size of the source and not from
    // that of the result.
    exporter.setWidth(100);
    exporter.setHeight(100);
    exporter.setDestination(destination);
    EXPECT_EQ(exporter.exportImage(), QMQTExport::kParamErr);
    ASSERT_TRUE(exporter.error());
    EXPECT_TRUE(exporter.error()->description.contains("is too large to export (100000 by 100000 pixels"))
        << exporter.error()->description.toStdString();
    EXPECT_TRUE(QMImageIO::imageFromFile(bomb).isNull());
    EXPECT_TRUE(QMImageIO::thumbnailFromFile(bomb, 64).isNull());
    // The exporters above share this destination, so one check at the end covers them.
    EXPECT_FALSE(QFile::exists(destination));
}

TEST(MediaExport, WithoutAttributesAnOrientedPhotoIsWrittenUpright)
{
    qmtest::TempDir dir;
    const QString photo = save(gradient(64, 48), dir.file("photo.jpg"));
    // EXIF orientation 6 means that the stored pixels need a quarter turn to be shown upright, so
    // 64 by 48 has to come out as 48 by 64.
    mediafixtures::setExifOrientation(photo, 6);

    QMQTExport exporter(photo);
    exporter.setFormat(QMQTExport::kFormatPNG);
    exporter.setDestination(dir.file("upright.png"));
    ASSERT_EQ(exporter.exportImage(), 0);
    // Saved without metadata, so the turn must be in the pixels.
    EXPECT_EQ(sizeOf(dir.file("upright.png")), QSize(48, 64));
}

TEST(MediaExport, SizesFormatsAndQualities)
{
    qmtest::TempDir dir;
    const QString wide = save(gradient(1600, 900), dir.file("wide.jpg"));

    // Its own attributes from a requested box: the smaller of the two scales.
    QMQTExport exporter(wide);
    // 400 / 1600 is 0.25 and 300 / 900 is 0.333; 0.25 is taken, and the height becomes 900 * 0.25
    // = 225.
    exporter.setWidth(400);
    exporter.setHeight(300);
    exporter.setDestination(dir.file("small.jpg"));
    ASSERT_EQ(exporter.exportImage(), 0);
    EXPECT_EQ(exporter.attributes()->value("scale").toDouble(), 0.25);
    EXPECT_EQ(exporter.attributes()->value("lockratios"), QVariant(true));
    EXPECT_EQ(sizeOf(dir.file("small.jpg")), QSize(400, 225));

    // Square thumbnails: the square side (900) takes the scale of the box.
    QMQTExport square(wide);
    // The scale still comes from the full picture: 100 / 1600 is 0.0625 and 100 / 900 is 0.111, so
    // 0.0625 is taken. The square side of 900 then gives 56.25, which is rounded up to 57.
    square.setWidth(100);
    square.setHeight(100);
    square.setSquareImage(true);
    square.setFormat(QMQTExport::kFormatPNG);
    square.setDestination(dir.file("square.png"));
    ASSERT_EQ(square.exportImage(), 0);
    EXPECT_EQ(sizeOf(dir.file("square.png")), QSize(57, 57));

    struct FormatCase {
        quint32 format;
        const char *codec;
    };
    // The last entry is an unknown format code, which is exported as JPEG. At a scale of 0.1 the
    // 1600 by 900 source becomes 160 by 90.
    for (const FormatCase &c : {FormatCase{QMQTExport::kFormatTIFF, "tiff"}, FormatCase{QMQTExport::kFormatBMP, "bmp "},
                                FormatCase{QMQTExport::kFormatGIF, "gif "}, FormatCase{QMQTExport::kFormatPNG, "png "},
                                FormatCase{QMQTExport::kFormatJPEG, "jpeg"}, FormatCase{QMFourCharCode("ABCD"), "jpeg"}}) {
        SCOPED_TRACE(c.codec);
        QMQTExport e(wide);
        e.setAttributes({{"lockratios", true}, {"scale", 0.1}});
        e.setFormat(c.format);
        const QString path = dir.file("f." + QMQTExport::extensionForFormat(c.format));
        e.setDestination(path);
        ASSERT_EQ(e.exportImage(), 0) << e.error().value_or(platform::Error{}).description.toStdString();
        const auto description = QMQTExport::getImageDescription(path);
        ASSERT_TRUE(description);
        EXPECT_EQ(description->codecType, QByteArray(c.codec));
        EXPECT_EQ(description->width, 160);
        EXPECT_EQ(description->height, 90);
        EXPECT_EQ(description->dataSize, QFileInfo(path).size());
    }

    // Qualities map to steps and are not interpolated: 1023 gives 75 just as 768 does, and 1024
    // gives 100. 0 gives 75 too, not the lowest step.
    const std::vector<std::pair<quint32, int>> qualities = {{256, 25}, {512, 50}, {768, 75}, {1023, 75}, {1024, 100}, {0, 75}};
    for (const auto &[quality, q] : qualities)
        EXPECT_EQ(QMQTExport::jpegQualityForQuality(quality), q) << quality;
    // Lower quality, smaller file.
    QByteArray sizes[2];
    // Both runs write the same file, so the bytes are taken from the exporter before the second
    // run replaces it.
    for (int i = 0; i < 2; ++i) {
        QMQTExport e(wide);
        e.setQuality(i == 0 ? 256 : 1024);
        e.setDestination(dir.file("q.jpg"));
        ASSERT_EQ(e.exportImage(), 0);
        sizes[i] = e.writtenBytes();
    }
    EXPECT_LT(sizes[0].size(), sizes[1].size());

    QMQTExport defaults(wide);
    EXPECT_EQ(defaults.format(), QMQTExport::kFormatJPEG);
    EXPECT_EQ(defaults.quality(), 512u);
    // Fractions are rounded up and negative sizes become 0.
    defaults.setWidth(99.2f);
    defaults.setHeight(-5);
    EXPECT_EQ(defaults.width(), 100);
    EXPECT_EQ(defaults.height(), 0);
}

TEST(MediaExport, OrientationGoesIntoTheExportersCopyOnly)
{
    qmtest::TempDir dir;
    const QString photo = save(gradient(64, 48), dir.file("photo.jpg"));
    mediafixtures::setExifOrientation(photo, 6);

    const QVariantMap caller{{"lockratios", true}, {"scale", 0.5}};
    QMQTExport exporter(photo);
    exporter.setAttributes(caller);
    exporter.setDestination(dir.file("upright.jpg"));
    ASSERT_EQ(exporter.exportImage(), 0);
    // The value was read from the photo's EXIF data; the caller's map does not have this key.
    EXPECT_EQ(exporter.attributes()->value("orientation").toInt(), 6);
    EXPECT_FALSE(caller.contains("orientation"));
    // Turned upright the photo is 48 by 64, and the scale of 0.5 halves that to 24 by 32.
    EXPECT_EQ(sizeOf(dir.file("upright.jpg")), QSize(24, 32));
    // No metadata is copied, so nothing turns the written file a second time.
    const QMVips::Source written{dir.file("upright.jpg"), {}};
    // EXIF orientations run from 1 to 8, so 0 says that the written file records none.
    EXPECT_EQ(QMVips::orientation(QMVips::open(written)), 0);
}

TEST(MediaExport, ExportsRunOnManyThreadsAtOnce)
{
    qmtest::TempDir dir;
    const QString source = save(gradient(300, 200), dir.file("source.png"));
    QList<int> indexes;
    for (int i = 0; i < 16; ++i)
        indexes << i;
    // `blockingMapped` returns after the last export has finished, so the lambda may capture
    // locals by reference. The exports share the source file, but each has its own exporter and
    // its own destination.
    const QList<qint32> statuses = QtConcurrent::blockingMapped(indexes, [&](int i) {
        QMQTExport e(source);
        e.setAttributes({{"lockratios", true}, {"scale", 0.5}, {"rotation", double(i * 10)}, {"fillcolour", QColor(Qt::white)}});
        e.setDestination(dir.file(QStringLiteral("out-%1.jpg").arg(i)));
        return e.exportImage();
    });
    for (qint32 status : statuses)
        EXPECT_EQ(status, 0);
    // Sixteen results and the source; a temporary left by one of the threads would raise the
    // count.
    EXPECT_EQ(filesIn(dir.path()).size(), 17);
}

TEST(MediaExport, MoviesSizePosterAndFastStart)
{
    qmtest::TempDir dir;
    const QString movie = dir.file("clip.mp4");
    ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=10", "-pix_fmt", "yuv420p", movie}));
    const QString anamorphic = dir.file("wide.mov");
    // The pixels are marked as twice as wide as they are high, so 320 stored columns count as 640.
    ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=10", "-vf", "setsar=2",
                           "-pix_fmt", "yuv420p", anamorphic}));
    const QString turned = dir.file("turned.mov");
    // The stream is copied without new encoding: the frames stay 320 by 240, and the expected 240
    // by 320 has to come from the rotation recorded in the file.
    ASSERT_TRUE(runFFmpeg({"-i", movie, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}));

    EXPECT_EQ(QMQTExport::getMovieDimensions(movie), QSizeF(320, 240));
    EXPECT_EQ(QMQTExport::getMovieDimensions(anamorphic), QSizeF(640, 240));
    EXPECT_EQ(QMQTExport::getMovieDimensions(turned), QSizeF(240, 320));
    // A pixel aspect ratio from the file can make the natural size enormous: the
    // anamorphic movie's "pasp" box says 30000:1.
    const QString stretched = dir.file("stretched.mov");
    QByteArray stretchedBytes = qmtest::readFile(anamorphic);
    const qsizetype pasp = stretchedBytes.indexOf("pasp");
    ASSERT_GT(pasp, 0);
    // After the box type "pasp" come two 32-bit numbers with the highest byte first, the
    // horizontal and the vertical spacing; 0x7530 is 30000. Eight bytes replace eight, so box
    // sizes and offsets in the file stay valid.
    stretchedBytes.replace(pasp + 4, 8, QByteArray("\x00\x00\x75\x30\x00\x00\x00\x01", 8));
    ASSERT_TRUE(qmtest::writeFile(stretched, stretchedBytes));
    // The size itself is still reported: 320 * 30000 is 9600000 columns. With 240 rows that makes
    // 2304000000 pixels, and the poster frame is refused.
    ASSERT_EQ(QMQTExport::getMovieDimensions(stretched), QSizeF(320.0 * 30000, 240));
    platform::Error tooLarge;
    EXPECT_TRUE(QMMovie::posterFrame(stretched, 0, &tooLarge).isNull());
    EXPECT_TRUE(tooLarge.description.contains("too large")) << tooLarge.description.toStdString();
    EXPECT_EQ(QMQTExport::getMovieDimensionsFromData(qmtest::readFile(movie)), QSizeF(320, 240));
    EXPECT_TRUE(QMQTExport::getPotentialQuickTimeMovie(movie));
    {
        // Asking for the size of something that is no movie is an ordinary question: the answer is
        // 0 by 0 and nothing is logged, unlike a failed image export.
        platform::LogCapture capture;
        const QString text = dir.file("notes.txt");
        qmtest::writeFile(text, "no movie");
        EXPECT_EQ(QMQTExport::getMovieDimensions(text), QSizeF(0, 0));
        EXPECT_EQ(QMQTExport::getMovieDimensions(dir.file("missing.mov")), QSizeF(0, 0));
        EXPECT_EQ(QMQTExport::getMovieDimensionsFromData("junk"), QSizeF(0, 0));
        EXPECT_FALSE(QMQTExport::getPotentialQuickTimeMovie(text));
        EXPECT_TRUE(capture.lines().isEmpty());
    }

    // Poster frames at the natural size, upright; later times differ from the first.
    const QImage first = QMMovie::posterFrame(movie, 0);
    // ffmpeg's test pattern changes over time, so an ignored position would give two equal
    // pictures.
    const QImage later = QMMovie::posterFrame(movie, 0.55);
    ASSERT_EQ(first.size(), QSize(320, 240));
    EXPECT_NE(first, later);
    EXPECT_EQ(QMMovie::posterFrame(anamorphic, 0.2).size(), QSize(640, 240));
    EXPECT_EQ(QMMovie::posterFrame(turned, 0.2).size(), QSize(240, 320));
    EXPECT_EQ(QMMovie::posterFrame(movie, 30).size(), QSize(320, 240));  // past the end: the last frame
    platform::Error error;
    EXPECT_TRUE(QMMovie::posterFrame(dir.file("missing.mov"), 0, &error).isNull());
    EXPECT_TRUE(error.description.contains("missing.mov"));

    // Fast start: the index comes before the media data, the movie is the same.
    const QString flattened = QMQTExport::flattenQuickTimeMovieForFastStart(movie, dir.path());
    // The result has a fixed name in the given folder and does not take over "clip" from the
    // source.
    EXPECT_EQ(flattened, dir.file("flattened.mov"));
    const QByteArray bytes = qmtest::readFile(flattened);
    // `indexOf` answers -1 for a missing "moov", and -1 would pass the comparison below, so its
    // presence is required first.
    ASSERT_GT(bytes.indexOf("moov"), 0);
    EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
    EXPECT_EQ(QMQTExport::getMovieDimensions(flattened), QSizeF(320, 240));
    // The recorded rotation has to survive the rewriting, or the size would fall back to 320 by
    // 240.
    EXPECT_EQ(QMQTExport::getMovieDimensions(QMQTExport::flattenQuickTimeMovieForFastStart(turned, dir.path())),
              QSizeF(240, 320));

    // From here on the calls fail, one each for a missing source, a source that is no movie and a
    // missing folder. They answer a null path, and the reason goes to the log.
    platform::LogCapture capture;
    EXPECT_TRUE(QMQTExport::flattenQuickTimeMovieForFastStart(dir.file("missing.mov"), dir.path()).isNull());
    EXPECT_TRUE(capture.contains(QStringLiteral("Exception while flattening movie: The movie file at '%1' cannot be read")
                                     .arg(dir.file("missing.mov"))));
    EXPECT_TRUE(QMQTExport::flattenQuickTimeMovieForFastStart(dir.file("notes.txt"), dir.path()).isNull());
    EXPECT_TRUE(QMQTExport::flattenQuickTimeMovieForFastStart(movie, dir.file("no/such")).isNull());
    EXPECT_TRUE(capture.contains("could not be created"));
    // Failed runs leave no temporaries behind.
    for (const QString &name : filesIn(dir.path()))
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

TEST(MediaExport, EmbedMarkupAndClassifications)
{
    EXPECT_EQ(QMQTExport::quicktimeEmbedHTMLForSrc("media/clip.mov", 320, 256, false),
              QStringLiteral("<!-- Movie code starts !--><div class=\"movie-frame\"><script type=\"text/javascript\">"
                             "QT_WriteOBJECT_XHTML('media/clip.mov', '320', '256', '', 'autoplay', 'false' );"
                             "</script></div><!-- Movie code ends !-->"));
    EXPECT_TRUE(QMQTExport::quicktimeEmbedHTMLForSrc("a", 1, 2, true).contains("'autoplay', 'true' );"));
    // Escaped characters of a URL are not taken for the markup's own place holders.
    EXPECT_TRUE(QMQTExport::quicktimeEmbedHTMLForSrc("http://host/a%2Fb%3Ac%4.mov", 7, 8, false)
                    .contains("QT_WriteOBJECT_XHTML('http://host/a%2Fb%3Ac%4.mov', '7', '8', '', 'autoplay', 'false' );"));
    // A file name cannot end the script string or the script.
    EXPECT_TRUE(QMQTExport::quicktimeEmbedHTMLForSrc("it's</script>\\&.mov", 1, 2, false)
                    .contains("QT_WriteOBJECT_XHTML('it\\'s\\x3C/script>\\\\\\x26.mov',"));

    using namespace QMMediaExport;
    // The extension lists distinguish case: "tiff" is found and "TIFF" is not. Converting the case
    // before the lookup would change these answers.
    EXPECT_TRUE(isImageFile("JPG"));
    EXPECT_TRUE(isImageFile("tiff"));
    EXPECT_FALSE(isImageFile("TIFF"));
    EXPECT_FALSE(isConvertibleToJPEG("PSD"));
    EXPECT_TRUE(isMovieFile("MPEG"));
    EXPECT_FALSE(isMovieFile("mp4"));
    EXPECT_EQ(imageQualityAsQTQuality("Best"), 1024u);
    // A null quality name gives 1023, which the exporter turns into a JPEG quality of 75.
    EXPECT_EQ(imageQualityAsQTQuality(QString()), 1023u);
    EXPECT_EQ(imageFormatAsQTFormat("GIF"), qint64(QMQTExport::kFormatGIF));
    // Format names distinguish case as well; one that is not found gives kFormatNone.
    EXPECT_EQ(imageFormatAsQTFormat("gif"), kFormatNone);
    EXPECT_EQ(imageQTFormatFromExtension("PSD"), qint64(QMQTExport::kFormatJPEG));
    EXPECT_EQ(imageExtensionFromQTFormat(QMQTExport::kFormatTIFF), QString());
    // The extension is looked for in the last component alone, so the dot in the folder "b.c" is
    // left as it is. Without an extension the new one is appended, and a null path stays null.
    EXPECT_EQ(adjustImagePath("/a/b.c/pic.tiff", "jpg"), "/a/b.c/pic.jpg");
    EXPECT_EQ(adjustImagePath("/a/b.c/pic", "png"), "/a/b.c/pic.png");
    EXPECT_TRUE(adjustImagePath(QString(), "png").isNull());

    const QVariantMap plain = MA::defaultAttributes(QSize(100, 80));
    EXPECT_FALSE(mediaAttributesDoTransform(plain));
    // Starts from a fresh copy of the defaults on each call, so a check sees the effect of one
    // changed key.
    auto changed = [&](const char *key, QVariant value) {
        QVariantMap a = plain;
        a.insert(key, value);
        return mediaAttributesDoTransform(a);
    };
    EXPECT_TRUE(changed("rotation", 1.0));
    // NaN is unequal to 0, so it counts as a turn; a test for greater or less than 0 would miss
    // it.
    EXPECT_TRUE(changed("rotation", std::nan("")));
    EXPECT_TRUE(changed("flipv", true));
    EXPECT_TRUE(changed("enableborder", true));
    EXPECT_TRUE(changed("scale", 0.5));
    // Unlocked, the explicit size is compared, and an absent width answers 0, which is not 100.
    EXPECT_TRUE(changed("lockratios", false));  // no explicit size differs from the original
    QVariantMap sized = plain;
    // Inserting a map replaces the values of keys already there, so "lockratios" becomes false.
    // The explicit size now equals the original and nothing is left to change.
    sized.insert({{"lockratios", false}, {"width", 100}, {"height", 80}});
    EXPECT_FALSE(mediaAttributesDoTransform(sized));
}

TEST(MediaExport, NormalisingOnlyShrinksJPGFiles)
{
    qmtest::TempDir dir;
    const QByteArray jpeg = qmtest::readFile(save(gradient(400, 300), dir.file("photo.jpg")));
    QVariantMap half = MA::defaultAttributes(QSize(400, 300));
    half.insert("scale", 0.5);

    // The extension is compared without regard to case, but "jpeg" is not accepted in place of
    // "jpg", as the first check below shows.
    const auto shrunk = QMMediaExport::normaliseJPEG(jpeg, "Photo.JPG", half);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->width, 200);
    EXPECT_EQ(shrunk->height, 150);
    EXPECT_EQ(QMImage::fullResolutionSizeOfData(shrunk->jpeg), QSize(200, 150));

    EXPECT_FALSE(QMMediaExport::normaliseJPEG(jpeg, "photo.jpeg", half));
    EXPECT_FALSE(QMMediaExport::normaliseJPEG("junk", "photo.jpg", half));
    EXPECT_FALSE(QMMediaExport::normaliseJPEG(jpeg, "photo.jpg", MA::defaultAttributes(QSize(400, 300))));
    QVariantMap larger = half;
    larger.insert("scale", 2.0);
    EXPECT_FALSE(QMMediaExport::normaliseJPEG(jpeg, "photo.jpg", larger));
    // Without a "height" the original 300 applies, so the picture would be narrower but not lower.
    // Both sides have to shrink before anything is done.
    QVariantMap narrower{{"lockratios", false}, {"originalwidth", 400}, {"originalheight", 300}, {"width", 100}};
    EXPECT_FALSE(QMMediaExport::normaliseJPEG(jpeg, "photo.jpg", narrower));  // not smaller in height
    narrower.insert("height", 150);
    const auto explicitSize = QMMediaExport::normaliseJPEG(jpeg, "photo.jpg", narrower);
    ASSERT_TRUE(explicitSize);
    // The shorter side gets the smaller of the two.
    EXPECT_EQ(QMImage::fullResolutionSizeOfData(explicitSize->jpeg), QSize(134, 100));
}

}  // namespace

namespace {

TEST(MediaExport, CachedBytesAreWrittenAgainOnlyForTheFormatAndQualityThatMadeThem)
{
    qmtest::TempDir sources;
    const QString png = save(gradient(64, 48), sources.file("pic.png"));
    QMTextAttachment attachment(*platform::FileWrapper::fromPath(png));
    attachment.setMediaAttribute("rotation", 90.0);
    attachment.setMediaAttribute("clip", false);
    const quint32 high = QMMediaExport::imageQualityAsQTQuality("High");
    const quint32 low = QMMediaExport::imageQualityAsQTQuality("Low");
    const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

    struct Export {
        qint64 format;
        quint32 quality;
        const char *file;
    };
    // A fresh folder for each call means that the file read back was written by that call. The
    // attachment is taken by reference because the export stores its cached bytes in it.
    auto exported = [&](QMTextAttachment &from, const Export &e) {
        qmtest::TempDir out;
        const AttachmentResult r = QMMediaExport::exportAttachment(from, "P", 1, out.path(), e.format, e.quality, 0);
        EXPECT_EQ(r.outcome, AttachmentResult::Outcome::Written);
        EXPECT_EQ(r.fileName, QString::fromLatin1(e.file));
        return qmtest::readFile(out.file(e.file));
    };
    const QByteArray jpegHigh = exported(attachment, {QMQTExport::kFormatJPEG, high, "P_1.jpg"});
    // JPEG data starts with the bytes FF D8.
    ASSERT_TRUE(jpegHigh.startsWith("\xff\xd8"));
    EXPECT_EQ(attachment.cachedImage(), jpegHigh);
    // Recognisable bytes are planted under the unchanged key. If they come out of the next export,
    // it used the cache and did not draw the picture again.
    attachment.setCachedImage("bytes of the JPEG export", attachment.cachedImageKey());
    EXPECT_EQ(exported(attachment, {QMQTExport::kFormatJPEG, high, "P_1.jpg"}), "bytes of the JPEG export");

    // Another format or quality exports anew, and its bytes are cached in turn.
    EXPECT_TRUE(exported(attachment, {QMQTExport::kFormatPNG, high, "P_1.png"}).startsWith(pngSignature));
    const QByteArray jpegLow = exported(attachment, {QMQTExport::kFormatJPEG, low, "P_1.jpg"});
    EXPECT_TRUE(jpegLow.startsWith("\xff\xd8"));
    EXPECT_NE(jpegLow, jpegHigh);
    EXPECT_EQ(exported(attachment, {QMQTExport::kFormatJPEG, low, "P_1.jpg"}), jpegLow);

    // Bytes read from an archive, which does not say how they were made, are kept
    // for the next archive but never written by an export.
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(attachment));
    QMTextAttachment reopened =
        platform::KeyedUnarchiver::unarchiveObjectWithData(archive, platform::AttributedString::archiveClasses())
            .value<QMTextAttachment>();
    EXPECT_EQ(reopened.cachedImage(), jpegLow);
    // The reopened attachment holds JPEG bytes and is asked for a PNG, so cached bytes written by
    // mistake would show in the signature.
    EXPECT_TRUE(exported(reopened, {QMQTExport::kFormatPNG, low, "P_1.png"}).startsWith(pngSignature));
}

TEST(MediaExport, AStyledTextsMediaInTextOrder)
{
    qmtest::TempDir sources;
    qmtest::TempDir out;
    const QString png = save(gradient(40, 30), sources.file("pic.png"));
    const QString jpg = save(gradient(400, 300), sources.file("Photo.JPG"));
    const QString pdf = sources.file("doc.pdf");
    ASSERT_TRUE(qmtest::writeFile(pdf, minimalPDF()));

    auto attachmentOf = [](const QString &path) {
        return QMTextAttachment(*platform::FileWrapper::fromPath(path));
    };
    QMTextAttachment turned = attachmentOf(png);
    turned.setMediaAttribute("rotation", 90.0);
    turned.setMediaAttribute("clip", false);
    QMTextAttachment shrinking = attachmentOf(jpg);
    shrinking.setMediaAttribute("scale", 0.5);
    platform::TextAttachment plain{*platform::FileWrapper::fromPath(png)};

    // The text has 16 characters: "Before " fills 0 to 6, the turned picture is at 7, " and "
    // fills 8 to 12, and the plain attachment, the PDF and the photo are at 13, 14 and 15.
    platform::AttributedString text("Before ");
    const QString object(QChar(platform::kAttachmentCharacter));
    text.append(object, {{platform::kAttachmentAttributeName, QVariant::fromValue(turned)}});
    text.append(" and ");
    text.append(object, {{platform::kAttachmentAttributeName, QVariant::fromValue(plain)}});
    text.append(object, {{platform::kAttachmentAttributeName, QVariant::fromValue(attachmentOf(pdf))}});
    text.append(object, {{platform::kAttachmentAttributeName, QVariant::fromValue(shrinking)}});

    const QList<QMTextAttachment> found = QMMediaExport::attachments(text);
    ASSERT_EQ(found.size(), 3);  // the plain attachment is not a media attachment
    EXPECT_EQ(found.at(1).fileWrapper().preferredFilename(), "doc.pdf");
    // The range covers positions 0 to 7, so it just takes in the first picture.
    EXPECT_EQ(QMMediaExport::attachmentsForRange(text, 0, 8).size(), 1);
    // The last argument is a length: 5 plus 16 runs past the end, and such a range gives nothing
    // instead of being cut short.
    EXPECT_TRUE(QMMediaExport::attachmentsForRange(text, 5, text.length()).isEmpty());

    long counter = 1;
    const QList<QMMediaExport::AttachmentResult> results =
        QMMediaExport::exportAttachments(text, "P", &counter, out.path(), QMMediaExport::kFormatNone, 768, 0);
    ASSERT_EQ(results.size(), 3);
    // The counter moves on by one for each media attachment, from 1 to 4. The plain attachment
    // takes no number, so the names have no gap.
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(filesIn(out.path()), (QStringList{"P_1.png", "P_2.pdf", "P_3.jpg"}));
    EXPECT_EQ(sizeOf(out.file("P_1.png")), QSize(30, 40));
    EXPECT_EQ(sizeOf(out.file("P_3.jpg")), QSize(200, 150));
    // The cache is shared with the attachment in the text, which the next export writes again.
    EXPECT_EQ(turned.cachedImage(), qmtest::readFile(out.file("P_1.png")));

    // The photo alone qualifies: it is a ".JPG" with a scale below 1, while the others are a PNG
    // and a PDF.
    EXPECT_EQ(QMMediaExport::normaliseImageAttachments(text), 1);
    // Fetched from the text again, because `found` was collected before the pictures were
    // normalised.
    const QMTextAttachment normalised = QMMediaExport::attachments(text).at(2);
    EXPECT_EQ(normalised.mediaAttributes().value("originalwidth").toDouble(), 200);
    EXPECT_EQ(QMImage::fullResolutionSizeOfData(normalised.fileWrapper().regularFileContents()), QSize(200, 150));
    // The attributes have to match the new, smaller bytes. If the scale of 0.5 still applied to
    // them, a second pass would shrink the photo again.
    EXPECT_EQ(QMMediaExport::normaliseImageAttachments(text), 0);
}

}  // namespace
