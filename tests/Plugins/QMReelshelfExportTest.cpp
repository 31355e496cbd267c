// The movie album's export: the page body, the thumbnails, the pop-up pages in
// the page's charset and the movie copies it asks for, against golden text.

#include "TestSupport.h"

#include "QMReelshelfExport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Sets just these fields and leaves the rest at their defaults. The default jpeg bytes are no real
// image, which is enough because the test expects them on disk unchanged; an empty array gives a
// movie without a poster frame.
QMMAPMovieData movie(const QString &path, const QString &title, QSizeF size, qint64 id, const QByteArray &jpeg = "JPEG")
{
    QMMAPMovieData m;
    m.movieFilename = path;
    m.movieTitle = title;
    m.originalMovieSize = size;
    m.movieID = id;
    m.jpgData = jpeg;
    return m;
}

// The three movies cover a landscape frame, a portrait frame without thumbnail data, and a path
// without an extension under a caption with markup. Their IDs equal their rows, so PAGE-1001 and
// PAGE-movie-1 in the expected names belong to the same movie.
QMReelshelfAlbumState album()
{
    QMReelshelfAlbumState state;
    state.albumTitle = "Harbour <b>Films</b>";
    state.albumDescription = "Boats, water and light";
    // A caption still naming its file is text from outside; one the author typed keeps its markup.
    state.movies = {movie("/movies/Harbour.mov", "Harbour.mov", {320, 240}, 0),
                    movie("/movies/night <cut> \"1\".m4v", "night <cut> \"1\".m4v", {240, 320}, 1, QByteArray()),
                    movie("/movies/dawn", "<i>Dawn</i> & sea", {640, 360}, 2)};
    // A bare "&" is escaped, a typed reference stays.
    state.movies[2].movieTitle = "<i>Dawn</i> & sea &amp; sky";
    return state;
}

QVariantMap params(const QString &mode = "export", const QString &charset = "utf-8")
{
    return {{"filesfoldername", "files"}, {"FilenameExt", "html"}, {"mode", mode}, {"pagecharset", charset},
            {"customcss", "body { margin: 0; }"}};
}

// Thumbnails fit a box of 132 by 132: 320 by 240 gives 132 by 99, and 640 by 360 gives a height of
// 74.25, written as 74. The window is the movie's size plus 60 and 106, so 320 by 240 opens at 380
// by 346. The line break after the opening delimiter is part of the expected text.
const char *const kBody = R"GOLDEN(
<div class="movie-page-title">Harbour <b>Films</b></div>
<div class="movie-page-description">Boats, water and light</div>

<div class="movie-thumbnail-frame">
	<a href="files/PAGE-1000-pop.html" onclick="window.open(this.href, '1000', 'width=380, height=346'); return false;" onkeypress="this.onclick()"><img src="files/PAGE-1000-thumb.jpg" alt="Harbour.mov" width="132" height="99" border="0"/></a>
	<div class="movie-thumbnail-caption">Harbour.mov</div>
</div>

<div class="movie-thumbnail-frame">
	<a href="files/PAGE-1001-pop.html" onclick="window.open(this.href, '1001', 'width=300, height=426'); return false;" onkeypress="this.onclick()"><img src="files/PAGE-1001-thumb.jpg" alt="night &lt;cut&gt; &quot;1&quot;.m4v" width="99" height="132" border="0"/></a>
	<div class="movie-thumbnail-caption">night &lt;cut&gt; "1".m4v</div>
</div>

<div class="movie-thumbnail-frame">
	<a href="files/PAGE-1002-pop.html" onclick="window.open(this.href, '1002', 'width=700, height=466'); return false;" onkeypress="this.onclick()"><img src="files/PAGE-1002-thumb.jpg" alt="&lt;i&gt;Dawn&lt;/i&gt; &amp; sea &amp; sky" width="132" height="74" border="0"/></a>
	<div class="movie-thumbnail-caption"><i>Dawn</i> &amp; sea &amp; sky</div>
</div>

)GOLDEN";

// The second movie's page. The XML declaration follows the delimiter directly because nothing may
// precede it in an XML document. The player is 16 taller than the movie, 320 becoming 336. The
// movie is named without "files/" since the page lies in that folder too, while the style sheet is
// one level up.
const char *const kPopup = R"GOLDEN(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN"
	"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">

<html xmlns="http://www.w3.org/1999/xhtml">

	<head>
		<meta http-equiv="content-type" content="text/html;charset=utf-8" />
		<meta name="generator" content="Quillmere" />
<link rel="stylesheet" type="text/css" href="../styles.css" /><style type="text/css" media="all">body { margin: 0; }</style><script type="text/javascript" src="../javascript.js"></script>
		<script type="text/javascript">function QT_WriteOBJECT_XHTML(src, width, height, unused, key, autoplay) { var video = document.createElement('video'); video.setAttribute('src', src); video.setAttribute('controls', 'controls'); video.setAttribute('width', width); video.setAttribute('height', height); if (autoplay == 'true') { video.setAttribute('autoplay', 'autoplay'); } var scripts = document.getElementsByTagName('script'); var here = scripts[scripts.length - 1]; here.parentNode.insertBefore(video, here); }</script>
		<title>night &lt;cut&gt; "1".m4v</title>
	</head>


	<body class="movie-background">

		<div class="movie-frame">
			<!-- Movie code here !-->
			<script language="JavaScript" type="text/javascript">
				QT_WriteOBJECT_XHTML('PAGE-movie-1.m4v', '240', '336', '', 'autoplay', 'true' );
			</script>
			<!-- Movie code ends !-->
		<p class="movie-title">night &lt;cut&gt; "1".m4v</p>
		</div>

	</body>

</html>
)GOLDEN";

// Relies on xmllint's exit code; --nonet keeps it from fetching the DTD that the page names. If
// the tool does not start or runs longer than a minute, the result is false and the messages stay
// as the caller passed them.
bool wellFormedXML(const QString &path, QString *messages)
{
    QProcess xmllint;
    xmllint.start("xmllint", {"--noout", "--nonet", path});
    if (!xmllint.waitForFinished(60000))
        return false;
    *messages = QString::fromUtf8(xmllint.readAllStandardError());
    // The exit status is tested first because the exit code means nothing after a crash.
    return xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0;
}

}  // namespace

TEST(ReelshelfExport, FileNamesAndBaseNumbers)
{
    // The base is a power of ten above the count and at least 1000, so 999 movies still get 1000
    // while 1000 movies get 10000. Base plus row then stays below twice the base, which keeps the
    // numbers of one album equally long.
    for (const auto &[count, base] : {std::pair{0, 1000}, {5, 1000}, {999, 1000}, {1000, 10000}, {99999, 100000}})
        EXPECT_EQ(QMReelshelfExport::filenameBaseNumber(count), base) << count;
    // The extension keeps its case. A path without one falls back to mov, and so does ".hidden",
    // whose leading dot starts a name and not an extension.
    EXPECT_EQ(QMReelshelfExport::movieFilename("U", "/m/clip.MP4", 3), "U-movie-3.MP4");
    EXPECT_EQ(QMReelshelfExport::movieFilename("U", "/m/clip", 4), "U-movie-4.mov");
    EXPECT_EQ(QMReelshelfExport::movieFilename("U", "/m/.hidden", 5), "U-movie-5.mov");
    EXPECT_EQ(QMReelshelfExport::movieFilename("U", "", 6), "U-movie-6.mov");
}

TEST(ReelshelfExport, BodyThumbnailsPopupsAndCopiesMatchGoldenText)
{
    qmtest::TempDir folder;
    QMReelshelfAlbumState state = album();
    state.autoplayMovies = true;
    EXPECT_EQ(QMReelshelfExport::contentHTML(state, "PAGE", params()).toStdString(), kBody);

    const QVariantList files = QMReelshelfExport::extraFiles(state, "PAGE", folder.path(), params());
    // Per movie the order is thumbnail, pop-up, copy. A plain string is a file written into the
    // folder; a map asks for the file at "path" to be copied under "name".
    const QVariantList expected{
        folder.file("PAGE-1000-thumb.jpg"), folder.file("PAGE-1000-pop.html"),
        QVariantMap{{"name", "PAGE-movie-0.mov"}, {"path", "/movies/Harbour.mov"}},
        folder.file("PAGE-1001-thumb.jpg"), folder.file("PAGE-1001-pop.html"),
        QVariantMap{{"name", "PAGE-movie-1.m4v"}, {"path", "/movies/night <cut> \"1\".m4v"}},
        folder.file("PAGE-1002-thumb.jpg"), folder.file("PAGE-1002-pop.html"),
        QVariantMap{{"name", "PAGE-movie-2.mov"}, {"path", "/movies/dawn"}}};
    EXPECT_EQ(files, expected);
    EXPECT_EQ(qmtest::readFile(folder.file("PAGE-1000-thumb.jpg")), "JPEG");
    // A movie without poster-frame data is listed all the same; the exporter reports the missing file.
    EXPECT_FALSE(qmtest::exists(folder.file("PAGE-1001-thumb.jpg")));
    EXPECT_EQ(qmtest::readFile(folder.file("PAGE-1001-pop.html")).toStdString(), kPopup);
    for (const QString name : {"PAGE-1000-pop.html", "PAGE-1001-pop.html", "PAGE-1002-pop.html"}) {
        QString messages;
        EXPECT_TRUE(wellFormedXML(folder.file(name), &messages)) << name.toStdString() << ": " << messages.toStdString();
    }
    // The player of a 640 by 360 movie and the author's caption in the pop-up.
    const QByteArray third = qmtest::readFile(folder.file("PAGE-1002-pop.html"));
    // The height is again the movie's plus 16: 360 becomes 376.
    EXPECT_TRUE(third.contains("QT_WriteOBJECT_XHTML('PAGE-movie-2.mov', '640', '376', '', 'autoplay', 'true' );"));
    // The title element cannot hold markup, so the whole caption is escaped there and the typed
    // "&amp;" turns into "&amp;amp;". The paragraph below keeps the tags and the typed reference.
    EXPECT_TRUE(third.contains("<title>&lt;i&gt;Dawn&lt;/i&gt; &amp; sea &amp;amp; sky</title>"));
    EXPECT_TRUE(third.contains("<p class=\"movie-title\"><i>Dawn</i> &amp; sea &amp; sky</p>"));

    // A preview writes thumbnails and pop-ups but asks for no copies.
    qmtest::TempDir preview;
    state.autoplayMovies = false;
    const QVariantList previewed = QMReelshelfExport::extraFiles(state, "PAGE", preview.path(), params("preview"));
    // Three movies with a thumbnail and a pop-up each make six entries; a copy request would show
    // up as a map and fail the type check in the loop.
    ASSERT_EQ(previewed.size(), 6);
    for (const QVariant &entry : previewed)
        EXPECT_EQ(entry.typeId(), QMetaType::QString);
    EXPECT_TRUE(qmtest::readFile(preview.file("PAGE-1000-pop.html")).contains("'autoplay', 'false' );"));
}

TEST(ReelshelfExport, PopupsAreEncodedInThePageCharset)
{
    QMReelshelfAlbumState state;
    // "ó" has a named entity; "Ł" and "ź" have none.
    state.movies = {movie("/m/a.mov", "Łódź", {320, 240}, 0)};
    struct Case {
        QVariantMap params;
        QByteArray declaration;
        QByteArray title;
    };
    QVariantMap attributes = params("export", "utf-8");
    attributes.insert("attributes", QVariantMap{{"charset", "iso-8859-2"}});
    // "Ł" is U+0141, so it is the bytes C5 81 in UTF-8, A3 in ISO 8859-2 and the reference 321
    // where the charset lacks it. "ó" stays a named entity even in charsets that contain it. An
    // empty charset gives ISO 8859-1. A hex escape takes in all hex digits after it, so keep such
    // letters from following one directly.
    const Case cases[] = {
        {params("export", "utf-8"), "encoding=\"utf-8\"", "<title>\xC5\x81&oacute;d\xC5\xBA</title>"},
        {params("export", "iso-8859-1"), "encoding=\"iso-8859-1\"", "<title>&#321;&oacute;d&#378;</title>"},
        {params("export", "iso-8859-2"), "encoding=\"iso-8859-2\"", "<title>\xA3&oacute;d\xBC</title>"},
        // The page attributes' charset wins over the parameter.
        {attributes, "encoding=\"iso-8859-2\"", "<title>\xA3&oacute;d\xBC</title>"},
        {params("export", ""), "encoding=\"iso-8859-1\"", "<title>&#321;&oacute;d&#378;</title>"},
    };
    for (const Case &c : cases) {
        // The cases write the same file name, so a folder of its own keeps one case from reading
        // another's page.
        qmtest::TempDir folder;
        QMReelshelfExport::extraFiles(state, "U", folder.path(), c.params);
        // Compared as raw bytes, since decoding the page first would hide which charset it was
        // written in.
        const QByteArray page = qmtest::readFile(folder.file("U-1000-pop.html"));
        EXPECT_TRUE(page.contains(c.declaration)) << c.declaration.toStdString();
        EXPECT_TRUE(page.contains(c.title)) << c.declaration.toStdString() << "\n" << page.toStdString();
    }
}
