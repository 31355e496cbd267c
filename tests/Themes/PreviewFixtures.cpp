/*
 * Writes theme packages with a preview picture to a temporary folder and owns the themes loaded
 * from them. add creates a package and loads it, setPreview overwrites the picture at the path the
 * theme reports, and list hands out plain pointers that end with the fixture.
 */
#include "PreviewFixtures.h"

#include "QMThemeViewImage.h"
#include "ThemeFixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace previewtest {

QByteArray pngOfColour(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

PreviewThemes::~PreviewThemes()
{
    QMThemeViewImage::stopImageThread();
    QCoreApplication::processEvents();
}

QMTheme *PreviewThemes::add(const QString &title, const QByteArray &preview)
{
    QVariantMap plist = themetest::minimalTheme(title);
    plist.insert("QMThemeImage", "preview.png");
    // Numbered by position (T0, T1), so titles may repeat.
    const QString package = themetest::writeTheme(m_dir.path(), QStringLiteral("T%1.qmtheme").arg(m_themes.size()),
                                                  plist, {{"preview.png", preview}});
    // Held by pointer, so themes keep their address as the vector grows.
    m_themes.push_back(std::make_unique<QMTheme>(package));
    return m_themes.back().get();
}

void PreviewThemes::setPreview(const QMTheme *theme, const QByteArray &preview)
{
    ASSERT_TRUE(qmtest::writeFile(*theme->preview().fullPath(), preview));
}

QList<QMTheme *> PreviewThemes::list() const
{
    QList<QMTheme *> themes;
    for (const auto &theme : m_themes)
        themes.append(theme.get());
    return themes;
}

}  // namespace previewtest
