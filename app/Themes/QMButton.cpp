/*
 * Renders a button's normal and over pictures from a theme's left, middle and right parts with the
 * page title on top, and stores the button's own settings in an archive. Fonts, colours and text
 * height are copied from a theme when the button is made or changed, while the part pictures and
 * the text's x position are read from the theme passed to each drawing call. Archived values carry
 * no keys, so the decoding constructor and encodeWithCoder must keep the same order.
 */
#include "QMButton.h"

#include "QMTheme.h"

#include "Platform/AttributedString.h"
#include "Platform/Log.h"
#include "Platform/TextAttributes.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <mutex>

namespace {

std::optional<QFont> fontFromArchive(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<platform::Font>())
        return std::nullopt;
    const platform::Font font = value.value<platform::Font>();
    QFont result(font.familyName.isEmpty() ? font.postScriptName : font.familyName);
    // A size of zero or less is left out, so the font keeps Qt's default size.
    if (font.pointSize > 0)
        result.setPointSizeF(font.pointSize);
    result.setBold(font.bold);
    result.setItalic(font.italic);
    return result;
}

// Builds a PostScript-like face name from the family without spaces plus a style suffix: bold
// "Open Sans" becomes "OpenSans-Bold". The plain family goes along too, and fontFromArchive
// prefers it when reading back.
QVariant fontForArchive(const std::optional<QFont> &font)
{
    if (!font)
        return QVariant();
    const QString face = font->bold() && font->italic() ? QStringLiteral("-BoldItalic")
                         : font->bold()                ? QStringLiteral("-Bold")
                         : font->italic()              ? QStringLiteral("-Italic")
                                                       : QString();
    return QVariant::fromValue(platform::Font{QString(font->family()).remove(QLatin1Char(' ')) + face, font->family(),
                                              font->pointSizeF(), font->bold(), font->italic()});
}

std::optional<QColor> colorFromArchive(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QColor)
        return std::nullopt;
    return value.value<QColor>();
}

// Converts just the three listed types; anything else, a string like "12" included, counts as 0
// instead of being parsed.
double numberFromArchive(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return value.toDouble();
    default:
        return 0;
    }
}

// A part picture and the size it is shown at; a missing one is 0 x 0 points.
std::pair<QImage, QSizeF> part(const std::optional<QMThemeImage> &image)
{
    if (!image)
        return {QImage(), QSizeF(0, 0)};
    const QImage picture = image->load();
    if (picture.isNull())
        return {QImage(), QSizeF(0, 0)};
    // Without a usable stated size the pixel size stands in, so a loaded picture still takes up
    // room.
    return {picture, image->size.isEmpty() ? QSizeF(picture.size()) : image->size};
}

}  // namespace

QMButton::QMButton(const QMTheme &theme)
{
    changeToTheme(theme);
    // changeToTheme sets the width only when the theme has one; a new button has no earlier width
    // to keep, so it takes the theme's answer in either case.
    m_buttonWidth = theme.buttonWidth();
}

QMButton::QMButton(platform::KeyedUnarchiver &coder)
{
    // Past the end of the archive this yields an invalid value, so a shorter archive still
    // decodes: absent fonts and colours stay unset, the title is null and numbers are 0.
    auto next = [&]() { return coder.containsSequentialValue() ? coder.decodeObject() : QVariant(); };
    m_fontNorm = fontFromArchive(next());
    m_fontOver = fontFromArchive(next());
    m_colorNorm = colorFromArchive(next());
    m_colorOver = colorFromArchive(next());
    m_pageTitle = next().toString();
    m_buttonWidth = numberFromArchive(next());
    m_textVertical = numberFromArchive(next());
}

void QMButton::changeToTheme(const QMTheme &theme)
{
    m_fontNorm = theme.fontNorm();
    m_fontOver = theme.fontOver();
    m_colorNorm = theme.colorNorm();
    m_colorOver = theme.colorOver();
    m_textVertical = numberFromArchive(theme.yDefault());
    // A theme without a width of its own leaves the button's current width standing. The title
    // isn't touched by a theme change either.
    if (theme.hasButtonWidth())
        m_buttonWidth = theme.buttonWidth();
}

QString QMButton::pageTitle() const
{
    // The placeholder stands for the title of the attached page, looked up at each call so that a
    // renamed page shows at once; with no page the result is null.
    if (m_pageTitle != kPageNamePlaceholder)
        return m_pageTitle;
    return m_page ? m_page->property("_title").toString() : QString();
}

int QMButton::width(const QMTheme &theme) const
{
    const double left = part(theme.leftNorm()).second.width();
    const double right = part(theme.rightNorm()).second.width();
    // The same sum as in draw, so change both together. Sides of 10 and 12 with a button width of
    // 80.7 give 10 + 12 + 80 + 3 = 105.
    return int(std::trunc(left + right + std::trunc(m_buttonWidth) + 3));
}

QImage QMButton::normDraw(const QMTheme &theme) const
{
    const auto [left, leftSize] = part(theme.leftNorm());
    const auto [middle, middleSize] = part(theme.middleNorm());
    const auto [right, rightSize] = part(theme.rightNorm());
    return draw(left, middle, right, leftSize, middleSize, rightSize, m_fontNorm, m_colorNorm, theme);
}

QImage QMButton::overDraw(const QMTheme &theme) const
{
    const auto [left, leftSize] = part(theme.leftOver());
    const auto [middle, middleSize] = part(theme.middleOver());
    const auto [right, rightSize] = part(theme.rightOver());
    return draw(left, middle, right, leftSize, middleSize, rightSize, m_fontOver, m_colorOver, theme);
}

// Drawn in the picture's own system, origin at the bottom left and y upwards,
// turned into the image's (origin top left, y downwards).
QImage QMButton::draw(const QImage &left, const QImage &middle, const QImage &right, const QSizeF &leftSize,
                      const QSizeF &middleSize, const QSizeF &rightSize, const std::optional<QFont> &font,
                      const std::optional<QColor> &color, const QMTheme &theme) const
{
    const double b = std::trunc(m_buttonWidth);
    const int w = int(std::trunc(leftSize.width() + rightSize.width() + b + 3));
    // The middle part alone sets the height. If it is missing the height is 0 and a null image is
    // returned, even when both sides have pictures.
    const int h = int(std::trunc(middleSize.height()));
    if (w <= 0 || h <= 0)
        return QImage();
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Parts stand on the bottom edge: a side 40 high in a picture 30 high starts at y = -10 and
    // loses its top 10 rows.
    auto place = [&](const QImage &image, double x, const QSizeF &size) {
        if (!image.isNull())
            painter.drawImage(QRectF(x, h - size.height(), size.width(), size.height()), image);
    };
    place(left, 0, leftSize);
    // The middle is stretched over the button width plus 3. With a left part of 10 and a width of
    // 80 it covers 10 to 93, and the right part begins at 93.
    place(middle, leftSize.width(), QSizeF(b + 3, middleSize.height()));
    place(right, leftSize.width() + b + 3, rightSize);

    const QString title = pageTitle();
    if (!title.isEmpty()) {
        const QFont textFont = font.value_or(QFont());
        painter.setFont(textFont);
        painter.setPen(color.value_or(QColor(Qt::black)));
        const QFontMetricsF metrics(textFont);
        // A negative text position means centred: a title 45 wide in a picture of 105 starts at
        // 30. Zero and above is the left edge itself.
        const double x = theme.QMTextX() >= 0 ? double(theme.QMTextX()) : (w - metrics.horizontalAdvance(title)) * 0.5;
        // The bottom of the line box at textVertical.
        const double baseline = h - std::trunc(m_textVertical) - metrics.descent();
        painter.drawText(QPointF(x, baseline), title);
    }
    // Painting must be finished before the image is handed out, since the painter is still alive
    // at the return.
    painter.end();
    return picture;
}

void QMButton::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeObject(fontForArchive(m_fontNorm));
    coder.encodeObject(fontForArchive(m_fontOver));
    coder.encodeObject(m_colorNorm ? QVariant(*m_colorNorm) : QVariant());
    coder.encodeObject(m_colorOver ? QVariant(*m_colorOver) : QVariant());
    // A null title is stored as nil, not as an empty string, so it comes back null.
    coder.encodeObject(m_pageTitle.isNull() ? QVariant() : QVariant(m_pageTitle));
    coder.encodeObject(QVariant(m_buttonWidth));
    coder.encodeObject(QVariant(m_textVertical));
}

void QMButton::registerArchiving()
{
    static std::once_flag once;
    // Registration runs once per process, however often and from whichever thread this is called.
    std::call_once(once, [] {
        platform::AttributedString::registerArchiving();
        platform::ClassRegistry &registry = platform::ClassRegistry::shared();
        registry.registerClass(
            QStringLiteral("QMButton"), {},
            [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr { return std::make_shared<QMButton>(coder); },
            kClassVersion);
        // A theme's archive holds its preview picture, decoded as a picture when it
        // is one this program reads and skipped otherwise.
        registry.registerValueClass(QStringLiteral("QMTheme"), {}, [](platform::KeyedUnarchiver &coder) -> QVariant {
            if (!coder.containsSequentialValue())
                return QImage();
            // A preview that raises a platform exception is logged and replaced by a null image,
            // so it doesn't stop the rest of the archive from being decoded.
            try {
                const QVariant preview = coder.decodeObject();
                if (preview.metaType().id() == QMetaType::QImage)
                    return preview;
                platform::warning(QStringLiteral("The preview of an archived theme is no picture; skipped"));
            } catch (const platform::Exception &exception) {
                platform::warning(QStringLiteral("The preview of an archived theme was skipped: %1").arg(exception.reason()));
            }
            return QImage();
        });
    });
}
