/*
 * Builds the names and XHTML text of an exported photo album as strings, writing no files itself
 * and keeping no state between calls. A gallery page is galleryHead, then the thumbnailBlock
 * pieces, then galleryTail, in that order, because the head opens a div that the tail closes. An
 * image page is made by imagePage, which fills a template with fragments such as the EXIF block,
 * the navigation links and the XML declaration, so these must be ready before it is called. Plain
 * text passes through elementText or attributeText depending on where it lands in the markup.
 */
#include "QMPhotoExport.h"

#include "iPhotoImageCell.h"

#include "QMExportParameters.h"
#include "QMPageCharset.h"
#include "QMStringUtilities.h"

#include "Platform/Log.h"

#include <QObject>
#include <cmath>

namespace {

// The attributes may be a map or a QObject, whose property of that name is read instead. Anything
// else, or a null object, gives an invalid QVariant, which callers see as an empty string or
// false.
QVariant pageAttribute(const QVariantMap &params, const QString &key)
{
    const QVariant attributes = params.value(QMExportParameterKeys::kAttributes);
    if (attributes.typeId() == QMetaType::QVariantMap)
        return attributes.toMap().value(key);
    if (QObject *object = attributes.value<QObject *>())
        return object->property(key.toUtf8().constData());
    return QVariant();
}

// `&`, `<`, `>` and `"` as references, nothing else touched.
QString escapedMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // A single pass over the source keeps the ampersand of a reference just written from being
    // escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// Cuts toward zero, so 99.9 gives 99. NaN and infinity give 0, since converting them to int is
// undefined; a finite value must fit an int.
int whole(double value)
{
    return std::isfinite(value) ? int(std::trunc(value)) : 0;
}

}  // namespace

namespace QMPhotoExport {

// Position 5 gives "<id>-1005-<qualifier>.<suffix>". Starting at 1000 keeps four digits, and so
// name order equal to position order, up to position 8999. A name of 32 or more characters is
// logged but still returned unshortened.
QString fileName(const QString &uniqueID, qsizetype position, const QString &qualifier, const QString &suffix)
{
    const QString name = QStringLiteral("%1-%2-%3.%4").arg(uniqueID).arg(qint64(1000 + position)).arg(qualifier, suffix);
    if (name.size() >= 32)
        platform::log(QStringLiteral("Photo Album: filename is > 31 (%1)").arg(name));
    return name;
}

// Uses the same 1000-based number as fileName, so the page and the files of one position share it.
// No extension is added.
QString imagePageBase(const QString &uniqueID, qsizetype position)
{
    return QStringLiteral("%1-%2-full").arg(uniqueID).arg(qint64(1000 + position));
}

// The default covers 1 and also values outside 0 to 3.
qint32 compressorQuality(qint32 exportQuality)
{
    switch (exportQuality) {
    case 0: return 1024;
    case 2: return 512;
    case 3: return 256;
    default: return 768;
    }
}

QString elementText(const QString &text)
{
    return QMStringUtilities::convertToEntities(QMStringUtilities::stringWithBareAmpersandsEscaped(text));
}

// Here every ampersand is escaped, even one that already begins a reference: "&amp;" becomes
// "&amp;amp;" and is displayed as typed.
QString attributeText(const QString &text)
{
    return QMStringUtilities::convertToEntities(escapedMarkup(text));
}

// The first of three pages gets home and next, the second home, previous and next, the last home
// and previous. The home link climbs one folder, while the neighbours are linked within the same
// one. The index must lie within pageNames.
QString navigationLinks(const Navigation &texts, const QStringList &pageNames, qsizetype index)
{
    QString links = QStringLiteral("<a href=\"../%1\">%2</a> | ").arg(attributeText(texts.pageFileName), elementText(texts.homeText));
    if (index > 0)
        links += QStringLiteral("<a href=\"%1\">%2</a>").arg(pageNames[index - 1], elementText(texts.previousText));
    if (index < pageNames.size() - 1) {
        if (index > 0)
            links += QLatin1String(" | ");
        links += QStringLiteral("<a href=\"%1\">%2</a>").arg(pageNames[index + 1], elementText(texts.nextText));
    }
    return QMStringUtilities::convertToEntities(links);
}

QString galleryHead(const QString &albumName, const QString &albumDescription)
{
    return QStringLiteral("<div class=\"album-title\">%1</div>\n<div class=\"album-description\">%2</div>\n\n"
                          "<div class=\"album-wrapper\"> <!--Start album wrapper -->\n\n")
        .arg(elementText(albumName), elementText(albumDescription));
}

QString galleryTail()
{
    return QStringLiteral("</div> <!--End album wrapper -->\n");
}

QString thumbnailBlock(const Thumbnail &t)
{
    const QRectF fitted = iPhotoImageCell::imageRect(QRectF(QPointF(), t.bounds.size()), QRectF(0, 0, t.cell, t.cell));
    int wrapWidth = whole(t.cell), wrapHeight = whole(t.cell), frameWidth = whole(t.cell);
    int width = whole(fitted.width()), height = whole(fitted.height());
    // A square thumbnail uses the longer fitted side for wrap, frame and image alike: 120 by 90
    // gives 120 everywhere. Otherwise the wrap and frame take the cell size and only the image
    // takes the fitted size.
    if (t.square) {
        const int side = whole(std::max(fitted.width(), fitted.height()));
        wrapWidth = wrapHeight = frameWidth = width = height = side;
    }
    QString block = QStringLiteral("<div class=\"thumbnail-wrap\" style=\"width:%1px; height:%2px;\">\n"
                                   "<div class=\"thumbnail-frame\" style=\"width:%3px;\">\n")
                        .arg(wrapWidth)
                        .arg(wrapHeight)
                        .arg(frameWidth);
    block += QStringLiteral("<a href=\"%1/%2\"><img src=\"%1/%3\" alt=\"%4\" width=\"%5\" height=\"%6\"/></a>\n")
                 .arg(attributeText(t.filesFolder), t.pageLink, t.thumbnailLink, attributeText(t.caption))
                 .arg(width)
                 .arg(height);
    if (t.captionsMode == 1 || t.captionsMode == 2)
        block += QStringLiteral("<p class=\"thumbnail-caption\">%1</p>\n").arg(elementText(t.displayString));
    block += QLatin1String("</div>\n</div>\n\n");
    return block;
}

// The limit counts only when both sides are positive, and is then returned as it stands without
// regard to the bounds' proportions. Otherwise 640.7 by 480.2 gives 640 by 480.
QSizeF pageBox(const QRectF &bounds, bool maxSizeEnabled, qint32 maxWidth, qint32 maxHeight)
{
    if (maxSizeEnabled && maxWidth > 0 && maxHeight > 0)
        return QSizeF(maxWidth, maxHeight);
    return QSizeF(whole(bounds.width()), whole(bounds.height()));
}

// The JavaScript escaping must run first, or it would meet the backslashes added here. "A & B"
// becomes "A \x26 B", which the script reads back as the original.
QString scriptString(const QString &text)
{
    // An "&" or "<" inside XHTML would begin markup.
    return QMStringUtilities::stringEscapedForJavaScriptString(text)
        .replace(QLatin1Char('&'), QLatin1String("\\x26"))
        .replace(QLatin1Char('<'), QLatin1String("\\x3C"));
}

QString movieEmbed(const QString &movieFileName, int width, int height)
{
    return QStringLiteral("<!-- Movie code starts !-->\n<div class=\"movie-frame\">\n"
                          "<script language=\"JavaScript\" type=\"text/javascript\">\n"
                          "QT_WriteOBJECT_XHTML('%1', '%2', '%3', '', 'autoplay', 'true' );\n</script>\n"
                          "</div>\n<!-- Movie code ends !-->\n")
        .arg(scriptString(movieFileName))
        .arg(width)
        .arg(height + 16);
}

QString xmlDeclaration(const QVariantMap &params)
{
    const QString charset = pageAttribute(params, QStringLiteral("charset")).toString();
    if (!pageAttribute(params, QStringLiteral("xmlDecl")).toBool() || charset.isEmpty())
        return QString();
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(attributeText(charset));
}

QString exifBlock(const QMPhotoEXIFInfoList &entries, const std::optional<QVariantMap> &exif, bool showMissing)
{
    const QVariantMap values = exif.value_or(QVariantMap());
    QString block;
    for (const auto &entry : entries) {
        if (!entry || !entry->exifEnabled())
            continue;
        std::optional<QString> value;
        // A synthesised entry is handed the whole map, since its text may combine several values;
        // the others look up their own key and stay without a value when it is absent.
        if (entry->exifSynthesised()) {
            value = entry->renderSynthesisedValueWithExif(values);
        } else if (values.contains(entry->exifKey())) {
            value = entry->renderValue(values.value(entry->exifKey()));
        }
        // With showMissing an entry without a value still gets its line, with nothing after the
        // colon. A tag and a display name are needed in either case.
        if (entry->exifTag().isEmpty() || (!value && !showMissing) || entry->exifDisplayName().isEmpty())
            continue;
        // The div is opened at the first line written, so a list that yields no lines returns an
        // empty string rather than an empty div.
        if (block.isEmpty())
            block = QStringLiteral("<div class=\"exif-data\">");
        block += QStringLiteral("<p class=\"%1\">%2: %3</p>")
                     .arg(attributeText(entry->exifTag()), attributeText(entry->exifDisplayName()), attributeText(value.value_or(QString())));
    }
    if (!block.isEmpty())
        block += QLatin1String("</div>");
    return block;
}

QString imagePage(const ImagePage &p)
{
    QString page = p.pageTemplate;
    // Replaces every occurrence and inserts the value unescaped, so plain text has to be escaped
    // by the caller, while finished markup goes in directly.
    auto put = [&page](const char *placeholder, const QString &value) {
        page.replace(QLatin1String(placeholder), value, Qt::CaseSensitive);
    };
    // The template must match the kind of page, because the placeholders of the other branch are
    // left in the text.
    if (p.movie) {
        put("%movie_embed%", movieEmbed(p.imageName, p.movieWidth, p.movieHeight));
    } else {
        put("%imagename%", p.imageName);
        put("%image_exif%", p.exif);
    }
    put("%title%", elementText(p.albumName));
    put("%caption%", elementText(p.caption));
    put("%width%", QString::number(p.width));
    put("%height%", QString::number(p.height));
    put("%navigation_links%", p.navigation);
    put("%xml_decl%", p.xmlDeclaration);
    put("%charset%", attributeText(p.charset));
    return page;
}

}  // namespace QMPhotoExport
