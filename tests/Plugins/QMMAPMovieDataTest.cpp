// One movie of the album: sizes and times of its poster frame, made from a clip
// encoded at test start, its stored property list and its file size text.

#include "MovieClip.h"
#include "TestSupport.h"

#include "QMMAPMovieData.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// The average grey of an image.
int averageGrey(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    qint64 sum = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            sum += grey.constScanLine(y)[x];
    return grey.isNull() ? -1 : int(sum / (qint64(grey.width()) * grey.height()));
}

}  // namespace

TEST(MovieData, ThumbnailSizesAndDefaultPosterTime)
{
    struct Case {
        QSizeF box;
        QSizeF shown;
    };
    for (const Case &c : {Case{{640, 480}, {132, 99}}, Case{{480, 640}, {99, 132}}, Case{{300, 300}, {132, 132}},
                          Case{{0, 240}, {0, 0}}}) {
        EXPECT_EQ(QMMAPMovieData::thumbnailSize(c.box), c.shown) << c.box.width() << "x" << c.box.height();
    }
    EXPECT_EQ(QMMAPMovieData::defaultPosterTime(1000, 600, 0), 300);
    EXPECT_EQ(QMMAPMovieData::defaultPosterTime(1001, 600, 0), 300);  // 300.3 rounds down
    EXPECT_EQ(QMMAPMovieData::defaultPosterTime(1000, 600, 42), 42);   // a set time stays
    EXPECT_EQ(QMMAPMovieData::defaultPosterTime(1000, 0, 0), 0);       // no time scale: nothing to go by
}

TEST(MovieData, FileSizeTexts)
{
    EXPECT_EQ(QMMAPMovieData::fileSizeString(1'500'000), "1.5 Mb");
    EXPECT_EQ(QMMAPMovieData::fileSizeString(512), "512.0 bytes");
    EXPECT_EQ(QMMAPMovieData::fileSizeString(2'000), "2.0 Kb");
    EXPECT_EQ(QMMAPMovieData::fileSizeString(3'200'000'000), "3.2 Gb");
    EXPECT_EQ(QMMAPMovieData::fileSizeString(0), "");

    qmtest::TempDir dir;
    QMMAPMovieData movie;
    movie.movieFilename = dir.file("missing.mov");
    EXPECT_EQ(movie.movieFileSizeString(), "");
    qmtest::writeFile(dir.file("small.mov"), QByteArray(512, 'x'));
    movie.movieFilename = dir.file("small.mov");
    EXPECT_EQ(movie.movieFileSizeString(), "512.0 bytes");
    EXPECT_EQ(movie.movieDurationString(), "");
}

TEST(MovieData, ReadingAClipMakesItsPosterFrameAtThirtyPercent)
{
    const QString clip = movieclip::sharedClip(320, 240);
    const QMMAPMovieData::Reading reading = QMMAPMovieData::readFile(clip);
    ASSERT_EQ(reading.failure, QMMAPMovieData::Failure::None);
    ASSERT_TRUE(reading.movie);
    const QMMAPMovieData &movie = *reading.movie;
    EXPECT_EQ(movie.originalMovieSize, QSizeF(320, 240));
    EXPECT_EQ(movie.movieTimeScale, 1000);
    EXPECT_NEAR(movie.movieDuration, 1000, 1);
    EXPECT_NEAR(movie.movieTime, 300, 1);
    EXPECT_EQ(movie.movieFilename, clip);
    EXPECT_EQ(movie.movieTitle, "clip-320x240.mov");
    EXPECT_FALSE(movie.movieID);

    // The thumbnail is shown fitted into 132 by 132; the JPEG keeps the whole frame.
    EXPECT_EQ(movie.thumbnail.size(), QSize(132, 99));
    EXPECT_EQ(movie.thumbnailDisplaySize(), QSizeF(132, 99));
    const QImage jpeg = QImage::fromData(movie.jpgData, "JPEG");
    ASSERT_FALSE(jpeg.isNull());
    EXPECT_EQ(jpeg.size(), QSize(320, 240));
    // The frame at 0.3 s is the fourth one.
    EXPECT_NEAR(averageGrey(jpeg), movieclip::greyOfFrame(3), 6);

    // A chosen time gives the first frame at or after it.
    std::optional<QMMAPMovieData::Thumbnail> later = QMMAPMovieData::generateThumbnail(clip, 0.75);
    ASSERT_TRUE(later);
    EXPECT_NEAR(averageGrey(QImage::fromData(later->jpgData, "JPEG")), movieclip::greyOfFrame(8), 6);
}

TEST(MovieData, FilesThatAreNoMoviesAreRefusedWithTheirReason)
{
    qmtest::TempDir dir;
    qmtest::writeFile(dir.file("notes.mov"), "these are not moving pictures");
    movieclip::writeSilence(dir.file("silence.wav"));
    EXPECT_EQ(QMMAPMovieData::readFile(dir.file("notes.mov")).failure, QMMAPMovieData::Failure::CannotOpen);
    EXPECT_EQ(QMMAPMovieData::readFile(dir.file("missing.mov")).failure, QMMAPMovieData::Failure::CannotOpen);
    EXPECT_EQ(QMMAPMovieData::readFile(dir.file("silence.wav")).failure, QMMAPMovieData::Failure::NoVideo);
    int code = 0;
    EXPECT_FALSE(QMMAPMovieData::generateThumbnail(dir.file("notes.mov"), 0, &code));
    EXPECT_NE(code, 0);
}

TEST(MovieData, PropertyListsKeepWhatIsSetAndReadCachedValuesWithoutTheMovie)
{
    qmtest::TempDir dir;
    const QString clip = movieclip::sharedClip(320, 240);
    QMMAPMovieData movie = *QMMAPMovieData::readFile(clip).movie;
    movie.movieReference = QMFileReference::referenceTo(clip);
    const QVariantMap list = movie.propertyList();
    EXPECT_EQ(list.value("Caption"), "clip-320x240.mov");
    EXPECT_EQ(list.value("PosterTime").toLongLong(), movie.movieTime);
    EXPECT_EQ(list.value("FileReference").toMap().value("Path"), clip);
    EXPECT_EQ(list.value("CachedMetadata").toMap(),
              (QVariantMap{{"Width", 320.0}, {"Height", 240.0}, {"TimeScale", 1000}, {"Duration", movie.movieDuration}}));
    // Values that are not set are left out.
    EXPECT_EQ(QMMAPMovieData().propertyList(), QVariantMap());

    // With every cached value and the thumbnail file the movie is not opened: its
    // reference may point nowhere.
    qmtest::writeFile(dir.file("thumb.jpg"), movie.jpgData);
    QVariantMap elsewhere = list;
    elsewhere.insert("FileReference", QVariantMap{{"Path", dir.file("gone.mov")}});
    std::optional<QMMAPMovieData> cached = QMMAPMovieData::withPropertyList(elsewhere, dir.file("thumb.jpg"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->originalMovieSize, QSizeF(320, 240));
    EXPECT_EQ(cached->movieTime, movie.movieTime);
    EXPECT_EQ(cached->jpgData, movie.jpgData);
    EXPECT_EQ(cached->thumbnail.size(), QSize(132, 99));
    EXPECT_EQ(cached->movieFilename, "");  // found when the document is set
    EXPECT_EQ(cached->movieReference->path(), dir.file("gone.mov"));

    // Without its thumbnail file the movie is read again from its reference; the caption stays.
    QVariantMap renamed = list;
    renamed.insert("Caption", "Harbour at dusk");
    std::optional<QMMAPMovieData> reread = QMMAPMovieData::withPropertyList(renamed, dir.file("none.jpg"));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->movieFilename, clip);
    EXPECT_EQ(reread->movieTitle, "Harbour at dusk");
    EXPECT_FALSE(reread->jpgData.isEmpty());

    // A movie whose file is gone keeps caption, time and reference; only a non-dictionary gives none.
    std::optional<QMMAPMovieData> lost = QMMAPMovieData::withPropertyList(elsewhere, QString());
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->movieTitle, "clip-320x240.mov");
    EXPECT_TRUE(lost->jpgData.isEmpty());
    EXPECT_EQ(lost->movieReference->path(), dir.file("gone.mov"));
    EXPECT_FALSE(QMMAPMovieData::withPropertyList(QStringLiteral("movie"), QString()));
}
