#pragma once
// A graphic navigation button of the old image themes: the theme's left, middle
// and right part pictures (the middle one stretched to the button's width) with the
// page's title drawn in, once in the normal and once in the rollover version.
//
// Buttons exist only where old archives hold them: they decode ("QMButton", class
// version 2, seven sequential objects: fontNorm, fontOver, colorNorm, colorOver,
// pageTitle, buttonWidth, textVertical; the page is not archived) and can still
// compose their pictures. Old archives of a theme ("QMTheme", class version 0) hold
// one sequential object, its preview picture, which decodes when it can and is
// skipped otherwise. registerArchiving() makes both classes known to archives.

#include "Platform/KeyedArchive.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <optional>

class QMTheme;

class QMButton : public platform::Archivable {
public:
    static constexpr int kClassVersion = 2;
    static inline const QString kPageNamePlaceholder = QStringLiteral("<pagename>");

    QMButton() = default;
    // The theme's fonts, colours, vertical position and width (129 when it sets none).
    explicit QMButton(const QMTheme &theme);
    // The seven archived values in their order; a missing one leaves its field unset.
    explicit QMButton(platform::KeyedUnarchiver &coder);
    // The theme's fonts, colours and vertical position; its width only when it sets one.
    void changeToTheme(const QMTheme &theme);

    std::optional<QFont> fontNorm() const { return m_fontNorm; }
    void setFontNorm(const std::optional<QFont> &font) { m_fontNorm = font; }
    std::optional<QFont> fontOver() const { return m_fontOver; }
    void setFontOver(const std::optional<QFont> &font) { m_fontOver = font; }
    std::optional<QColor> colorNorm() const { return m_colorNorm; }
    void setColorNorm(const std::optional<QColor> &color) { m_colorNorm = color; }
    std::optional<QColor> colorOver() const { return m_colorOver; }
    void setColorOver(const std::optional<QColor> &color) { m_colorOver = color; }
    // The stored title; "<pagename>" answers the page's "_title" (nothing without a page).
    QString pageTitle() const;
    void setPageTitle(const QString &title) { m_pageTitle = title; }
    double buttonWidth() const { return m_buttonWidth; }
    void setButtonWidth(double width) { m_buttonWidth = width; }
    double textVertical() const { return m_textVertical; }
    void setPageTextVertical(double position) { m_textVertical = position; }
    void setPage(QObject *page) { m_page = page; }

    // Whole points: left + right part widths + the integer width + 3, truncated.
    int width(const QMTheme &theme) const;
    QImage normDraw(const QMTheme &theme) const;
    QImage overDraw(const QMTheme &theme) const;

    QString archiveClassName() const override { return QStringLiteral("QMButton"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

    static void registerArchiving();

private:
    QImage draw(const QImage &left, const QImage &middle, const QImage &right, const QSizeF &leftSize,
                const QSizeF &middleSize, const QSizeF &rightSize, const std::optional<QFont> &font,
                const std::optional<QColor> &color, const QMTheme &theme) const;

    std::optional<QFont> m_fontNorm, m_fontOver;
    std::optional<QColor> m_colorNorm, m_colorOver;
    QString m_pageTitle;
    double m_buttonWidth = 0;
    double m_textVertical = 0;
    QPointer<QObject> m_page;
};
