// Files and names that come from stored documents or from the user's disk reach
// the media code only as what they are: a link in a document is not followed,
// an exported name is exactly the file written, and a file's name is never read
// as load options.

#include "QMImageIO.h"
#include "QMMediaAttributes.h"
#include "QMMediaExport.h"
#include "QMMovie.h"
#include "QMQTExport.h"
#include "QMTextAttachment.h"
#include "QMVipsSupport.h"
#include "Platform/AttributedString.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using QMMediaExport::AttachmentFile;
using QMMediaExport::AttachmentResult;

using mediafixtures::gradient;

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs `work` on another thread; a read that blocks on the FIFO at `fifo` is
// released by a writer that opens and closes it, and counts as a failure.
template <typename Work>
void expectNoBlockingRead(const QString &fifo, Work work)
{
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "a read of the FIFO blocked";
    for (;;) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready)
            break;
    }
    done.get();
}

TEST(MediaPathSafety, ArchivedSymbolicLinksAreNeitherReadNorPublished)
{
    qmtest::TempDir home;
    qmtest::TempDir out;
    // What a hostile document could name: a private picture, a private key, a FIFO.
    const QString picture = home.file("private.png");
    gradient(40, 30).write_to_file(QFile::encodeName(picture).constData());
    const QString key = home.file("id_rsa");
    ASSERT_TRUE(qmtest::writeFile(key, "-----BEGIN PRIVATE KEY-----\n"));
    const QString fifo = home.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // As read from a stored text: links with destinations from the archive.
    const QString object(QChar(platform::kAttachmentCharacter));
    platform::AttributedString stored;
    for (const auto &[destination, name] : {std::pair{picture, QStringLiteral("holiday.png")},
                                            std::pair{key, QStringLiteral("notes")},
                                            std::pair{fifo, QStringLiteral("blocked.jpg")}}) {
        const platform::FileWrapper link = platform::FileWrapper::symbolicLink(destination, name);
        QMTextAttachment attachment;
        attachment.setFileWrapper(link);
        stored.append(object, {{platform::kAttachmentAttributeName, QVariant::fromValue(attachment)}});
    }
    const QByteArray archive = stored.archive();
    ASSERT_FALSE(archive.isEmpty());
    QString why;
    const std::optional<platform::AttributedString> text = platform::AttributedString::unarchive(archive, &why);
    ASSERT_TRUE(text) << why.toStdString();

    // The links stay in the model as they were, so the text is written back unchanged.
    const QList<QMTextAttachment> read = QMMediaExport::attachments(*text);
    ASSERT_EQ(read.size(), 3);
    EXPECT_TRUE(read.at(0).fileWrapper().isSymbolicLink());
    EXPECT_EQ(read.at(0).fileWrapper().symbolicLinkDestination(), picture);
    EXPECT_EQ(text->archive(), archive);

    // Nothing is decoded through them, and nothing waits on the FIFO.
    expectNoBlockingRead(fifo, [&] {
        for (const QMTextAttachment &attachment : read)
            EXPECT_TRUE(attachment.image().isNull());
        const QMTextAttachment fresh(read.at(0).fileWrapper());
        EXPECT_FALSE(fresh.mediaAttributes().contains(QMMediaAttributes::kOriginalWidth));
        const QMTextAttachment blocked(read.at(2).fileWrapper());
        EXPECT_FALSE(blocked.mediaAttributes().contains(QMMediaAttributes::kOriginalWidth));
        EXPECT_TRUE(blocked.image().isNull());
    });

    // The exporter skips each one with a warning naming it: no copy of a target, not counted.
    expectNoBlockingRead(fifo, [&] {
        platform::LogCapture capture;
        long counter = 1;
        const QList<AttachmentResult> results =
            QMMediaExport::exportAttachments(*text, "P", &counter, out.path(), QMMediaExport::kFormatNone, 768, 0);
        ASSERT_EQ(results.size(), 3);
        for (const AttachmentResult &result : results) {
            EXPECT_EQ(result.outcome, AttachmentResult::Outcome::Skipped);
            EXPECT_TRUE(result.error.has_value());
        }
        EXPECT_EQ(counter, 1);
        for (const char *name : {"holiday.png", "notes", "blocked.jpg"})
            EXPECT_EQ(capture.lines().filter(QLatin1String("warning: ")).filter(QLatin1String(name)).size(), 1)
                << name << "\n" << capture.lines().join('\n').toStdString();
        // Not when converted to another format either, nor through bytes cached in the document.
        AttachmentFile link = QMMediaExport::attachmentFile(read.at(0));
        link.cachedImage = "bytes stored in the document";
        for (const AttachmentFile &file : {link, QMMediaExport::attachmentFile(read.at(2))})
            EXPECT_EQ(QMMediaExport::exportAttachment(file, "P", 9, out.path(), QMQTExport::kFormatJPEG, 768, 0).outcome,
                      AttachmentResult::Outcome::Skipped);
    });
    EXPECT_TRUE(filesIn(out.path()).isEmpty()) << filesIn(out.path()).join(", ").toStdString();

    // A folder is published without the links inside it, at any depth.
    const platform::FileWrapper folder = platform::FileWrapper::directory(
        {{"index.html", platform::FileWrapper::regularFile("<p>hi</p>")},
         {"key", platform::FileWrapper::symbolicLink(key)},
         {"images", platform::FileWrapper::directory({{"private.png", platform::FileWrapper::symbolicLink(picture)}})}},
        "page.htmld");
    platform::LogCapture capture;
    const AttachmentResult site = QMMediaExport::exportAttachment(
        QMMediaExport::attachmentFile(QMTextAttachment(folder)), "P", 1, out.path(), QMMediaExport::kFormatNone, 768, 0);
    EXPECT_EQ(site.outcome, AttachmentResult::Outcome::Written);
    EXPECT_EQ(filesIn(site.path), (QStringList{"images", "index.html"}));
    EXPECT_TRUE(filesIn(site.path + "/images").isEmpty());
    EXPECT_TRUE(capture.contains("page.htmld/images/private.png")) << capture.lines().join('\n').toStdString();
}

TEST(MediaPathSafety, TheGeneratedNameIsExactlyTheFileWritten)
{
    struct Case {
        QString prefix;
        QString preferredName;
        QString expected;  // empty: only checked against what was written
    };
    const QString nul(QChar(u'\0'));
    const QList<Case> cases = {
        {"P", "clip.m" + nul + "ov", "P_1.m0000ov"},
        {"P", "a/b.pdf", "P_1.pdf"},
        {"../up", "notes.pdf", "..002Fup_1.pdf"},
        {"P" + nul + "Q", "notes.txt", "P0000Q_1.txt"},
        {"P", "bare", "P_1."},
        {"a%1b", "notes.txt", "a%1b_1.txt"},
        {"P", "long." + QString(300, QLatin1Char('x')), {}},
        {QString(300, QChar(u'\u00e9')), "photo.pdf", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix.left(20).toStdString() + " / " + c.preferredName.left(20).toStdString());
        qmtest::TempDir out;
        AttachmentFile file;
        file.preferredFileName = c.preferredName;
        file.contents = "attached bytes";
        const AttachmentResult r =
            QMMediaExport::exportAttachment(file, c.prefix, 1, out.path(), QMMediaExport::kFormatNone, 768, 0);
        ASSERT_EQ(r.outcome, AttachmentResult::Outcome::Written) << r.error.value_or(platform::Error{}).description.toStdString();
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(r.fileName, c.expected);
        }
        EXPECT_TRUE(platform::isSingleComponent(r.fileName));
        EXPECT_LE(r.fileName.toUtf8().size(), 255);
        EXPECT_EQ(r.path, QDir(out.path()).filePath(r.fileName));
        EXPECT_EQ(filesIn(out.path()), QStringList{r.fileName});
        EXPECT_EQ(qmtest::readFile(r.path), QByteArray("attached bytes"));
    }
}

TEST(MediaPathSafety, AFileNameEndingInABracketIsNotReadAsLoadOptions)
{
    qmtest::TempDir dir;
    auto saved = [&](const vips::VImage &image, const QString &format, const QString &name) {
        // Written under a plain name, then given the one under test.
        const QString plain = dir.file("plain." + format);
        image.write_to_file(QFile::encodeName(plain).constData());
        EXPECT_TRUE(QFile::rename(plain, dir.file(name)));
        return dir.file(name);
    };
    // A decoy the options' file name would pick instead.
    saved(gradient(10, 10), "jpg", "a.jpg");

    struct Case {
        QString path;
        QSize size;
        bool jpeg;
        QByteArray codec;
    };
    const QList<Case> cases = {
        {saved(gradient(64, 48), "jpg", "shot[shrink=8]"), {64, 48}, true, "jpeg"},
        {saved(gradient(64, 48), "jpg", "a.jpg[shrink=2]"), {64, 48}, true, "jpeg"},
        {saved(gradient(30, 20), "png", "logo.png[page=3]"), {30, 20}, false, "png "},
        // Read by a loader that takes only file names or bytes.
        {saved(gradient(40, 30), "bmp", "scan.bmp[1]"), {40, 30}, false, "bmp "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(QMImage::fullResolutionSize(c.path), c.size);
        EXPECT_EQ(QMImageIO::imageFromFile(c.path).size(), c.size);
        const QSize thumbnail = QMImageIO::thumbnailFromFile(c.path, 16).size();
        EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 16) << thumbnail.width() << "x" << thumbnail.height();
        EXPECT_EQ(QMImage::isJPEGImage(c.path), c.jpeg);
        EXPECT_TRUE(QMQTExport::getPotentialQuickTimeMovie(c.path));
        const std::optional<QMImageDescription> description = QMQTExport::getImageDescription(c.path);
        ASSERT_TRUE(description);
        EXPECT_EQ(description->codecType, c.codec);
        EXPECT_EQ(QSize(description->width, description->height), c.size);

        // Exported as it is, and drawn at half size.
        for (const std::optional<QVariantMap> &attributes :
             {std::optional<QVariantMap>{}, std::optional<QVariantMap>{{{"lockratios", true}, {"scale", 0.5}}}}) {
            QMQTExport exporter(c.path);
            if (attributes)
                exporter.setAttributes(*attributes);
            exporter.setFormat(QMQTExport::kFormatPNG);
            const QString out = dir.file("out.png");
            exporter.setDestination(out);
            ASSERT_EQ(exporter.exportImage(), 0) << exporter.error().value_or(platform::Error{}).description.toStdString();
            EXPECT_EQ(QMImage::fullResolutionSize(out), attributes ? c.size / 2 : c.size);
        }
    }
    // A name that names no file is no image, whatever its brackets say.
    EXPECT_FALSE(QMImage::fullResolutionSize(dir.file("a.jpg[page=1]")).isValid());
}

// Attachment bytes and image files come from documents others made: loaders that
// libvips marks untrusted (librsvg, poppler, ImageMagick for its other formats)
// never see them, while the formats the program reads still read.
TEST(MediaPathSafety, UntrustedImageLoadersNeverSeeOutsideBytes)
{
    qmtest::TempDir dir;
    auto encoded = [](const char *suffix) {
        void *buffer = nullptr;
        size_t length = 0;
        gradient(12, 9).write_to_buffer(suffix, &buffer, &length);
        const QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
        g_free(buffer);
        return bytes;
    };
    const struct Case {
        const char *name;
        QByteArray bytes;
        bool reads;
    } cases[] = {
        {"png", encoded(".png"), true},
        {"jpeg", encoded(".jpg"), true},
        {"gif", encoded(".gif"), true},
        {"tiff", encoded(".tif"), true},
        {"bmp (through ImageMagick)", encoded(".bmp"), true},
        {"svg (librsvg)",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"9\"><rect width=\"12\" height=\"9\"/></svg>",
         false},
        {"ppm (ImageMagick for bytes)", QByteArray("P6\n12 9\n255\n") + QByteArray(12 * 9 * 3, '\x40'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QSize expected = c.reads ? QSize(12, 9) : QSize();
        EXPECT_EQ(QMImage::fullResolutionSizeOfData(c.bytes), expected);
        EXPECT_EQ(QMVips::loaderName({{}, c.bytes}).isEmpty(), !c.reads);
        const QString path = dir.file(QStringLiteral("image"));
        ASSERT_TRUE(qmtest::writeFile(path, c.bytes));
        EXPECT_EQ(QMImage::fullResolutionSize(path), expected);
        EXPECT_EQ(QMImageIO::imageFromFile(path).isNull(), !c.reads);
        EXPECT_EQ(QMVips::loaderName({path, {}}).isEmpty(), !c.reads);
    }
}

}  // namespace

// A movie is read as one file: names are never protocols, and playlists that pull in
// other files (here a private movie the "movie" names) are refused.
TEST(MediaPathSafety, AMovieNeverOpensOtherFilesOrAddresses)
{
    qmtest::TempDir dir;
    const QString privateMovie = dir.path() + QStringLiteral("/private.ts");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=duration=1:size=160x120:rate=5", privateMovie});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    ASSERT_EQ(QMMovie::naturalSize(privateMovie), QSizeF(160, 120));

    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + QFile::encodeName(privateMovie) +
                                "\n#EXT-X-ENDLIST\n";
    const QByteArray concat = "ffconcat version 1.0\nfile '" + QFile::encodeName(privateMovie) + "'\n";
    for (const auto &[name, bytes] : std::vector<std::pair<QString, QByteArray>>{
             {QStringLiteral("list.m3u8"), playlist}, {QStringLiteral("clip.mov"), playlist},
             {QStringLiteral("joined.ffconcat"), concat}}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.path() + QLatin1Char('/') + name;
        qmtest::writeFile(path, bytes);
        EXPECT_TRUE(QMMovie::naturalSize(path).isEmpty());
        EXPECT_TRUE(QMMovie::posterFrame(path, 0).isNull());
        EXPECT_TRUE(QMMovie::naturalSizeFromData(bytes).isEmpty());
    }

    // A real file whose name looks like a protocol is still that file.
    QDir(dir.path()).mkdir(QStringLiteral("concat:x"));
    const QString oddName = dir.path() + QStringLiteral("/concat:x/movie.ts");
    ASSERT_TRUE(QFile::copy(privateMovie, oddName));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    EXPECT_EQ(QMMovie::naturalSize(QStringLiteral("concat:x/movie.ts")), QSizeF(160, 120));
    QDir::setCurrent(previous);
}
