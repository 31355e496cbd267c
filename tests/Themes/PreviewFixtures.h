#pragma once
// Themes with preview pictures for the tests of the preview worker and catalogue.

#include "QMTheme.h"

#include "TestSupport.h"

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <memory>
#include <vector>

namespace previewtest {

QByteArray pngOfColour(const QSize &size, const QColor &colour);

// Theme packages in a temporary folder, titled as given, each with "preview.png".
// The preview worker is stopped (and its posts served) before the themes go.
class PreviewThemes {
public:
    PreviewThemes() = default;
    ~PreviewThemes();
    PreviewThemes(const PreviewThemes &) = delete;
    PreviewThemes &operator=(const PreviewThemes &) = delete;

    QMTheme *add(const QString &title, const QByteArray &preview);
    // Writes the preview picture of the theme again.
    void setPreview(const QMTheme *theme, const QByteArray &preview);
    QList<QMTheme *> list() const;

private:
    qmtest::TempDir m_dir;
    std::vector<std::unique_ptr<QMTheme>> m_themes;
};

}  // namespace previewtest
