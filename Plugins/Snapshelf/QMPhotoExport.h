#pragma once
// The album's exported text: file names, navigation, the gallery's thumbnail
// blocks, the image pages and their EXIF block. Pure functions over values the
// run copied, so any thread; numbers are written in the C locale.
//
// Escaping: album names, descriptions and captions are the author's element
// text and keep their markup (a bare "&" becomes "&amp;" so pages stay
// well-formed); captions in `alt`, EXIF labels, values and tags and the movie
// name in its script string are text from outside and are escaped for their place.

#include "QMPhotoEXIF.h"

#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace QMPhotoExport {

// "<uid>-<n>-<qualifier>.<suffix>" with n = 1000 + position; logs names of 32
// characters or more.
QString fileName(const QString &uniqueID, qsizetype position, const QString &qualifier, const QString &suffix);
// "<uid>-<n>-full", the image page without its extension (also the internal link target).
QString imagePageBase(const QString &uniqueID, qsizetype position);

// Export quality 0..3 to the compressor's quality (1024, 768, 512, 256; else 768).
qint32 compressorQuality(qint32 exportQuality);

// The author's element text: named entities, bare ampersands escaped.
QString elementText(const QString &text);
// Text from outside inside an attribute (& < > ").
QString attributeText(const QString &text);

struct Navigation {
    QString pageFileName;  // the album page's own file name ("index.html")
    QString homeText;
    QString previousText;
    QString nextText;
};
// Links of entry `index` of `count`; `pageNames` are the image pages' file names.
QString navigationLinks(const Navigation &texts, const QStringList &pageNames, qsizetype index);

// The gallery's opening and closing text.
QString galleryHead(const QString &albumName, const QString &albumDescription);
QString galleryTail();

struct Thumbnail {
    QString filesFolder;
    QString pageLink;       // the image page's file name
    QString thumbnailLink;  // the thumbnail's file name
    QString caption;        // alt
    QString displayString;  // the caption under the picture
    QRectF bounds;          // the picture's oriented size
    float cell = 128.0f;    // 256 × scale
    bool square = true;
    qint32 captionsMode = 1;
};
QString thumbnailBlock(const Thumbnail &thumbnail);

// The box an image page shows the picture in: the maximum size when it is on
// (and both sides are positive), else the picture's size cut to integers.
QSizeF pageBox(const QRectF &bounds, bool maxSizeEnabled, qint32 maxWidth, qint32 maxHeight);

// Script text for a JavaScript single-quoted string inside XHTML.
QString scriptString(const QString &text);
QString movieEmbed(const QString &movieFileName, int width, int height);

// `<?xml ...?>` when the page attributes ask for it and name a charset, else "".
QString xmlDeclaration(const QVariantMap &params);

// The EXIF block of one picture: `exif` its values (none when unreadable).
QString exifBlock(const QMPhotoEXIFInfoList &entries, const std::optional<QVariantMap> &exif, bool showMissing);

struct ImagePage {
    QString pageTemplate;  // style sheets already in place
    bool movie = false;
    QString imageName;     // "fullImageFileNameLink" (movie: its copy's name)
    QString exif;          // the block or ""
    QString albumName;
    QString caption;       // "" unless the captions mode shows it
    int width = 0;
    int height = 0;
    int movieWidth = 0;    // the box of the embed
    int movieHeight = 0;
    QString navigation;
    QString xmlDeclaration;
    QString charset;
};
QString imagePage(const ImagePage &page);

}  // namespace QMPhotoExport
