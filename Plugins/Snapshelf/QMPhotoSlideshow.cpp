/*
 * Builds the slideshow's XML by appending to one string: preferences first, then an album that
 * holds either the feed or one element per image. Stored settings are indices into the name
 * tables, and an index outside its table leaves its attribute out. Numbers go through one
 * locale-free formatter and the two clamps, and the page body is made separately by plain
 * placeholder replacement.
 */
#include "QMPhotoSlideshow.h"

#include "QMStringUtilities.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

namespace QMPhotoSlideshow {

namespace {

QString attribute(const QString &text)
{
    return QMStringUtilities::convertToNumericalReferences(text, false);
}

// printf's "%.<digits>f" in the C locale, whatever the process's locale.
QString fixed(float value, int digits)
{
    // The largest float has 39 digits before the point, so the buffer leaves ample room for the
    // one or no decimals used here. to_chars writes no terminator, hence the length taken from the
    // end pointer.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, double(value), std::chars_format::fixed, digits).ptr;
    return QString::fromLatin1(text, end - text);
}

QString oneDecimal(float value)
{
    return fixed(value, 1);
}

// The position in each table is the stored setting's value, so reordering entries would change
// what saved pages mean. Index 1, "noTransition", is also tested by number in configuration().
const std::array<const char *, 14> kTransitions{"blend",        "noTransition",     "fadeInOut",        "photoFlash",
                                                "pinhole",      "pinholeBlend",     "bubbles",          "bubblesBlend",
                                                "bottomToTop",  "leftToRightBlend", "rightToLeftBlend", "topToBottomBlend",
                                                "rightToLeft",  "leftToRight"};
const std::array<const char *, 4> kScaleModes{"scaleToFit", "scaleToFill", "downscaleToFit", "downscaleToFill"};
const std::array<const char *, 4> kKenBurnsModes{"random", "randomPan", "randomZoomIn", "randomZoomOut"};

}  // namespace

bool isAcceptableMusicFile(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).suffix().toLower() != QLatin1String("mp3"))
        return false;
    std::error_code error;
    // symlink_status looks at the link itself, where status would follow it to its target. With
    // the error_code overload a missing or unreadable path gives another file type, and so false,
    // instead of an exception.
    return std::filesystem::symlink_status(QFile::encodeName(path).toStdString(), error).type()
           == std::filesystem::file_type::regular;
}

QString htmlStringFromColor(const std::optional<QColor> &colour)
{
    const QColor rgb = colour ? colour->toRgb() : QColor(Qt::black);
    // The product is truncated, not rounded: 0.5 gives 127.5 and so 7F. The lower bound keeps a
    // negative component from printing as a long run of F digits.
    auto component = [](float c) { return int(std::max(0.0, double(c) * 255.0)); };
    return QString::asprintf("%02X%02X%02X", component(rgb.redF()), component(rgb.greenF()), component(rgb.blueF()));
}

float clampedTransitionTime(float seconds)
{
    if (seconds > 1000.0f)
        return 1000.0f;
    return seconds < 0.1f ? 0.1f : seconds;
}

float clampedImagePause(float seconds)
{
    if (seconds < 0.5f)
        return 0.5f;
    return seconds > 86400.0f ? 86400.0f : seconds;
}

QString configuration(const Settings &s, const std::vector<Image> &images)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?><slideshow>").arg(attribute(s.charset));
    xml += QStringLiteral("<preferences backgroundColor=\"%1\" ").arg(htmlStringFromColor(s.background));
    auto flag = [](bool on) { return on ? QLatin1String("true") : QLatin1String("false"); };
    xml += QStringLiteral("showControls=\"%1\" ").arg(flag(s.controls));
    // Auto-hide is written only when there are controls to hide. The same rollover flag also
    // decides below whether captions show on rollover or always.
    if (s.controls)
        xml += QStringLiteral("controlAutoHide=\"%1\" ").arg(flag(s.rollover));
    xml += !s.captions ? QLatin1String("showImageInfo=\"never\" ")
                       : s.rollover ? QLatin1String("showImageInfo=\"onRollOverIfAvailable\" ")
                                    : QLatin1String("showImageInfo=\"always\" ");
    if (s.linkToLarge)
        xml += QLatin1String("linkToImage=\"true\" ");
    if (s.transition >= 0 && s.transition < qint32(kTransitions.size()))
        xml += QStringLiteral("imageTransition=\"%1\" ").arg(QLatin1String(kTransitions[size_t(s.transition)]));
    // Everything but "noTransition" gets a duration, clamped first: a stored 0 is written as
    // "0.1". An index outside the table still gets the time, without a transition name.
    if (s.transition != 1)
        xml += QStringLiteral("imageTransitionTime=\"%1\" ").arg(oneDecimal(clampedTransitionTime(s.transitionTime)));
    if (s.scale >= 0 && s.scale < qint32(kScaleModes.size()))
        xml += QStringLiteral("imageScaleMode=\"%1\" ").arg(QLatin1String(kScaleModes[size_t(s.scale)]));
    xml += QStringLiteral("imagePause=\"%1\" ").arg(oneDecimal(clampedImagePause(s.pause)));
    // Zero means no effect, so the table is shifted by one: 1 picks "random" and 4 picks
    // "randomZoomOut".
    if (s.kenBurns >= 1 && s.kenBurns <= qint32(kKenBurnsModes.size()))
        xml += QStringLiteral("kenBurnsMode=\"%1\" ").arg(QLatin1String(kKenBurnsModes[size_t(s.kenBurns - 1)]));
    if (s.kenBurns != 0)
        xml += QStringLiteral("kenBurnsTime=\"%1\" kenBurnsVariationPercent=\"%2\" ")
                   .arg(oneDecimal(s.kenBurnsTime), oneDecimal(s.kenBurnsVariation));
    if (s.musicName)
        xml += QStringLiteral("backgroundMusic=\"%1\" ").arg(attribute(*s.musicName));
    if (s.musicVolume)
        xml += QStringLiteral("backgroundMusicVolume=\"%1\" ").arg(fixed(*s.musicVolume, 0));
    xml += QStringLiteral("showLoadingIcon=\"%1\"/>").arg(flag(s.showLoadingIcon));

    // The arguments go into one arg() call, which substitutes them in a single pass. Chained calls
    // would also replace a "%2" that happens to occur in the album's name.
    xml += QStringLiteral("<album id=\"%1\" title=\"%1\" description=\"%2\" waitForSound=\"%3\">")
               .arg(attribute(s.albumName), attribute(s.albumDescription), flag(s.waitForSound));
    if (s.flickrURL) {
        // A "]]>" in the address would end the section early.
        QString url = *s.flickrURL;
        // The terminator is split over two sections: "a]]>b" becomes "a]]" in the first and ">b"
        // in the second, and an XML parser joins them to the original text again.
        url.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
        xml += QStringLiteral("<flickr><![CDATA[%1]]></flickr>").arg(url);
    } else {
        // Images are written only without a feed, in the order of the vector. With linkToLarge the
        // same file serves as both source and link.
        for (const Image &image : images) {
            if (s.linkToLarge)
                xml += QStringLiteral("<img src=\"%1\" link=\"%1\" title=\"%2\" description=\"%3\" />")
                           .arg(image.src, attribute(image.title), attribute(image.description));
            else
                xml += QStringLiteral("<img src=\"%1\" title=\"%2\" description=\"%3\" />")
                           .arg(image.src, attribute(image.title), attribute(image.description));
        }
    }
    xml += QLatin1String("</album></slideshow>");
    return xml;
}

QString page(QString pageTemplate, const QString &filesFolder, qint32 width, qint32 height)
{
    // The replacements run one after another over the whole text, so a placeholder may occur
    // several times, and one that the template lacks is simply passed over.
    pageTemplate.replace(QLatin1String("%slideshow_charset%"), QLatin1String("iso-8859-1"));
    pageTemplate.replace(QLatin1String("%slideshow_background_color%"), QLatin1String("#666666"));
    pageTemplate.replace(QLatin1String("%slideshow_swf_location%"), filesFolder + QLatin1String("/slideshow.swf"));
    pageTemplate.replace(QLatin1String("%slideshow_width%"), QString::number(width));
    pageTemplate.replace(QLatin1String("%slideshow_height%"), QString::number(height));
    return pageTemplate;
}

}  // namespace QMPhotoSlideshow
