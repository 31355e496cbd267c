/*
 * Turns an album snapshot into the HTML body of its page and, for each movie, into a thumbnail
 * file, a pop-up page and a request to copy the movie. Body and files come from separate calls,
 * contentHTML and extraFiles, that meet only through file names, so both need the same movies,
 * ids, unique ID and extension. Text is escaped for its place first and turned into entities last.
 * A pop-up page starts as a template, is completed by updatePageTemplate and only then becomes
 * bytes.
 */
#include "QMReelshelfExport.h"

#include "QMAbstractPlugin.h"
#include "QMExportParameters.h"
#include "QMMediaExport.h"
#include "QMPageCharset.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <cmath>

namespace {

// `&`, `<` and `>` (and `"` for attributes) as references; the Part's bytes for
// every other character.
QString escapedMarkup(const QString &text, bool forAttribute, bool ampersands = true)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            // With `ampersands` off the character passes unchanged, for a caller that escapes the
            // bare ones in a second step.
            out += ampersands ? QLatin1String("&amp;") : QLatin1String("&");
            break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"':
            if (forAttribute) {
                out += QLatin1String("&quot;");
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
    return out;
}

// For a script string inside XHTML, where an "&" would begin a reference.
QString escapedForScriptString(const QString &text)
{
    // The ampersand is replaced last, so the backslash of its escape does not go through the
    // string escaping itself: "a&b.mov" ends as "a\x26b.mov".
    return QMStringUtilities::stringEscapedForJavaScriptString(text).replace(QLatin1Char('&'), QLatin1String("\\x26"));
}

QString entities(const QString &text)
{
    return QMStringUtilities::convertToEntities(text);
}

// Compares the caption with the last part of the path: "/films/a.mov" captioned "a.mov" gives
// true. A movie without a path gives false, so its caption counts as typed.
bool captionIsFileName(const QMMAPMovieData &movie)
{
    return !movie.movieFilename.isEmpty() && movie.movieTitle == QFileInfo(movie.movieFilename).fileName();
}

// A caption the author typed keeps its markup; one that is still the movie
// file's name is text from outside.
QString captionText(const QMMAPMovieData &movie)
{
    return entities(captionIsFileName(movie) ? escapedMarkup(movie.movieTitle, false)
                                             : QMStringUtilities::stringWithBareAmpersandsEscaped(movie.movieTitle));
}

// The caption in an attribute: a typed reference stays a reference.
QString captionAttribute(const QMMAPMovieData &movie)
{
    // A typed caption takes the two steps below: "a < b & &eacute;" first becomes "a &lt; b &
    // &eacute;", then only the bare ampersand turns into "&amp;".
    if (captionIsFileName(movie))
        return entities(escapedMarkup(movie.movieTitle, true));
    // Markup first: with every "<" escaped no part of the caption is taken for code.
    return entities(QMStringUtilities::stringWithBareAmpersandsEscaped(escapedMarkup(movie.movieTitle, true, false)));
}

QString plainText(const QString &text)
{
    return entities(escapedMarkup(text, false));
}

QString attribute(const QString &text)
{
    return entities(escapedMarkup(text, true));
}

// Drops the fraction, so 320.9 gives 320. Infinity and NaN give 0, because converting them to int
// is undefined.
int truncated(double value)
{
    return std::isfinite(value) ? int(std::trunc(value)) : 0;
}

// A movie without an id counts as 0. Within an album the file names differ by this value alone, so
// ids must be distinct before an export.
qint64 movieIDOf(const QMMAPMovieData &movie)
{
    return movie.movieID.value_or(0);
}

// Defines the embedding call of the pop-up's script as an HTML5 video element
// put where the calling script stands.
const char *const kPlayerScript =
    "\t\t<script type=\"text/javascript\">function QT_WriteOBJECT_XHTML(src, width, height, unused, key, autoplay) { "
    "var video = document.createElement('video'); video.setAttribute('src', src); "
    "video.setAttribute('controls', 'controls'); video.setAttribute('width', width); "
    "video.setAttribute('height', height); "
    "if (autoplay == 'true') { video.setAttribute('autoplay', 'autoplay'); } "
    "var scripts = document.getElementsByTagName('script'); var here = scripts[scripts.length - 1]; "
    "here.parentNode.insertBefore(video, here); }</script>\n";

}  // namespace

namespace QMReelshelfExport {

// Multiplies by ten once per digit, three times at least: 12 movies give 1000, 1500 give 10000.
// Going from 999 to 1000 movies raises the base from 1000 to 10000 and so renames every thumbnail
// and pop-up page.
qint64 filenameBaseNumber(qsizetype movieCount)
{
    const int digits = int(QString::number(qint64(movieCount)).size());
    qint64 base = 1;
    for (int i = 0; i < std::max(3, digits); ++i)
        base *= 10;
    return base;
}

// Takes the bare id, without the base number that thumbnails and pop-up pages add, so a copy keeps
// its name when the base grows. Id 7 of an "mp4" file gives a name ending in "-movie-7.mp4".
QString movieFilename(const QString &uniqueID, const QString &moviePath, qint64 movieID)
{
    QString extension = QMMediaExport::pathExtension(moviePath);
    if (extension.isEmpty())
        extension = QStringLiteral("mov");
    return QStringLiteral("%1-movie-%2.%3").arg(uniqueID).arg(movieID).arg(extension);
}

QString thumbnailFilename(const QString &uniqueID, qint64 number)
{
    return QStringLiteral("%1-%2-thumb.jpg").arg(uniqueID).arg(number);
}

QString popupFilename(const QString &uniqueID, qint64 number, const QString &extension)
{
    return QStringLiteral("%1-%2-pop.%3").arg(uniqueID).arg(number).arg(extension);
}

QString contentHTML(const QMReelshelfAlbumState &album, const QString &uniqueID, const QVariantMap &params)
{
    const QString filesFolder = QMExportParams::exportFilesFolderName(params).value_or(QString());
    const QString extension = QMExportParams::exportFilenameExtension(params).value_or(QString());
    const qint64 base = filenameBaseNumber(album.movies.size());
    QString html;
    html += QStringLiteral("\n<div class=\"movie-page-title\">%1</div>\n").arg(entities(album.albumTitle));
    html += QStringLiteral("<div class=\"movie-page-description\">%1</div>\n\n").arg(entities(album.albumDescription));
    for (const QMMAPMovieData &movie : album.movies) {
        // The same sum as in extraFiles; changing it in one place only would break the links. Id 7
        // in an album of 12 movies gives 1007.
        const qint64 number = base + movieIDOf(movie);
        const QSizeF shown = movie.thumbnailDisplaySize();
        const QString caption = captionText(movie);
        html += QLatin1String("<div class=\"movie-thumbnail-frame\">\n");
        html += QStringLiteral("\t<a href=\"%1\" ")
                    .arg(attribute(filesFolder + QLatin1Char('/') + popupFilename(uniqueID, number, extension)));
        // The number doubles as the window's name, so a second click on the same movie reuses its
        // window while another movie opens its own.
        html += QStringLiteral("onclick=\"window.open(this.href, '%1', ").arg(number);
        // The window is larger than the movie to leave room for the page around it: 320 by 240
        // gets 380 by 346. Returning false keeps the browser from also following the link.
        html += QStringLiteral("'width=%1, height=%2'); return false;\" ")
                    .arg(truncated(movie.originalMovieSize.width()) + 60)
                    .arg(truncated(movie.originalMovieSize.height()) + 106);
        html += QLatin1String("onkeypress=\"this.onclick()\">");
        html += QStringLiteral("<img src=\"%1\" ").arg(attribute(filesFolder + QLatin1Char('/') + thumbnailFilename(uniqueID, number)));
        html += QStringLiteral("alt=\"%1\" width=\"%2\" height=\"%3\" border=\"0\"/>")
                    .arg(captionAttribute(movie))
                    .arg(truncated(shown.width()))
                    .arg(truncated(shown.height()));
        html += QLatin1String("</a>\n");
        html += QStringLiteral("\t<div class=\"movie-thumbnail-caption\">%1</div>\n").arg(caption);
        html += QLatin1String("</div>\n\n");
    }
    return html;
}

QString popupPageTemplate(const QMMAPMovieData &movie, const QString &copyName, const QString &charset, bool autoplay)
{
    const QString title = plainText(movie.movieTitle);
    QString page;
    page += QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(attribute(charset));
    page += QLatin1String("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
                          "\t\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n\n");
    page += QLatin1String("<html xmlns=\"http://www.w3.org/1999/xhtml\">\n\n");
    page += QLatin1String("\t<head>\n");
    page += QLatin1String("\t\t<meta http-equiv=\"content-type\" ");
    page += QStringLiteral("content=\"text/html;charset=%1\" />\n").arg(attribute(charset));
    page += QLatin1String("\t\t<meta name=\"generator\" content=\"Quillmere\" />\n");
    page += QLatin1String("%plugin_page_style_sheets%\n");
    // Has to stand in the head: the script in the body calls the function defined here as soon as
    // it is parsed.
    page += QLatin1String(kPlayerScript);
    page += QStringLiteral("\t\t<title>%1</title>\n").arg(title);
    page += QLatin1String("\t</head>\n\n\n");
    page += QLatin1String("\t<body class=\"movie-background\">\n\n");
    page += QLatin1String("\t\t<div class=\"movie-frame\">\n");
    page += QLatin1String("\t\t\t<!-- Movie code here !-->\n");
    page += QLatin1String("\t\t\t<script language=\"JavaScript\" type=\"text/javascript\">\n");
    // The function inserts the video before the last script parsed so far, which is this one. The
    // height gets 16 added, so 240 becomes 256; autoplay is compared as the text 'true', not as a
    // boolean.
    page += QStringLiteral("\t\t\t\tQT_WriteOBJECT_XHTML('%1', '%2', '%3', '', 'autoplay', '%4' ")
                .arg(escapedForScriptString(copyName))
                .arg(truncated(movie.originalMovieSize.width()))
                .arg(truncated(movie.originalMovieSize.height()) + 16)
                .arg(autoplay ? QStringLiteral("true") : QStringLiteral("false"));
    page += QLatin1String(");\n\t\t\t</script>\n");
    page += QLatin1String("\t\t\t<!-- Movie code ends !-->\n");
    page += QStringLiteral("\t\t<p class=\"movie-title\">%1</p>\n").arg(captionText(movie));
    page += QLatin1String("\t\t</div>\n\n");
    page += QLatin1String("\t</body>\n\n");
    page += QLatin1String("</html>\n");
    return page;
}

QByteArray encodedPage(const QString &page, const QString &charset)
{
    // A charset iconv does not know: UTF-8 as the page is read most often.
    return QMPageCharset::encodeWithReferences(page, charset).value_or(page.toUtf8());
}

QVariantList extraFiles(const QMReelshelfAlbumState &album, const QString &uniqueID, const QString &folder,
                        const QVariantMap &params)
{
    const qint64 base = filenameBaseNumber(album.movies.size());
    const bool previewing = params.value(QMExportParameterKeys::kMode).toString() == QLatin1String("preview");
    const QString charset = QMPageCharset::pageCharset(params);
    const QString extension = QMExportParams::exportFilenameExtension(params).value_or(QString());
    const QDir dir(folder);
    QVariantList files;
    for (const QMMAPMovieData &movie : album.movies) {
        const qint64 number = base + movieIDOf(movie);
        // This one name goes both into the pop-up page's script and into the list entry, so the
        // page asks for the copy under the name it is given.
        const QString copyName = movieFilename(uniqueID, movie.movieFilename, movieIDOf(movie));

        const QString thumbnail = dir.filePath(thumbnailFilename(uniqueID, number));
        if (!movie.jpgData.isEmpty()) {
            if (const platform::MaybeError error = platform::writeFileAtomically(thumbnail, movie.jpgData))
                throw platform::Exception(QStringLiteral("Exception Writing File"), error->toString());
        }
        files.append(thumbnail);

        QString page = popupPageTemplate(movie, copyName, charset, album.autoplayMovies);
        // Must come before encodedPage, so that the text put in here is converted to the page's
        // charset too.
        QMAbstractPlugin::updatePageTemplate(page, params, 1);
        const QString popup = dir.filePath(popupFilename(uniqueID, number, extension));
        if (const platform::MaybeError error = platform::writeFileAtomically(popup, encodedPage(page, charset)))
            throw platform::Exception(QStringLiteral("Exception Writing File"), error->toString());
        files.append(popup);

        // Nothing is copied here: the map names the movie file and the name its copy should get,
        // while the plain strings above are paths in `folder`.
        if (!previewing)
            files.append(QVariantMap{{QStringLiteral("name"), copyName}, {QStringLiteral("path"), movie.movieFilename}});
    }
    return files;
}

}  // namespace QMReelshelfExport
