#pragma once
// A page's overrides of its look and of three site texts: background colour and
// image with their flags, custom style sheet, script and head texts, and
// replacements for the site title, slogan and copyright line, each with a flag
// that switches it on.
//
// The custom texts and the three replacement flags announce their changes with
// kQMPageStyleDidChangeNotification (object: the page, none without one): a text
// on every set, a flag only when it changes. The background values announce
// nothing.
//
// Archived as "QMPageStyles" with fifteen keys (see encodeWithCoder); decoding
// posts nothing and leaves the page unset. Owned by its page; main thread (the
// exporter reads a snapshot).

#include "Platform/KeyedArchive.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QMPage;

// "kQMPageStyleDidChangeNotification".
extern const QString kQMPageStyleDidChangeNotification;

class QMPageStyles : public QObject, public platform::Archivable {
    Q_OBJECT
    Q_PROPERTY(bool useBackgroundImage READ useBackgroundImage WRITE setUseBackgroundImage)
    Q_PROPERTY(bool repeatbackGroundImageX READ repeatbackGroundImageX WRITE setRepeatbackGroundImageX)
    Q_PROPERTY(bool repeatbackGroundImageY READ repeatbackGroundImageY WRITE setRepeatbackGroundImageY)
    Q_PROPERTY(bool useBackgroundColour READ useBackgroundColour WRITE setUseBackgroundColour)
    Q_PROPERTY(QImage backgroundImage READ backgroundImage WRITE set_backgroundImage)
    Q_PROPERTY(QColor backgroundColour READ backgroundColour WRITE set_backgroundColour)
    Q_PROPERTY(QString customCSS READ customCSS WRITE setCustomCSS)
    Q_PROPERTY(QString customJavaScript READ customJavaScript WRITE setCustomJavaScript)
    Q_PROPERTY(QString customHeader READ customHeader WRITE setCustomHeader)
    Q_PROPERTY(bool useCustomSiteTitle READ useCustomSiteTitle WRITE setUseCustomSiteTitle)
    Q_PROPERTY(QString customSiteTitle READ customSiteTitle WRITE setCustomSiteTitle)
    Q_PROPERTY(bool useCustomSlogan READ useCustomSlogan WRITE setUseCustomSlogan)
    Q_PROPERTY(QString customSlogan READ customSlogan WRITE setCustomSlogan)
    Q_PROPERTY(bool useCustomCopyright READ useCustomCopyright WRITE setUseCustomCopyright)
    Q_PROPERTY(QString customCopyright READ customCopyright WRITE setCustomCopyright)

public:
    // Every flag false, every value empty.
    explicit QMPageStyles(QMPage *page = nullptr);
    // The archived form; absent keys leave fields false or empty.
    explicit QMPageStyles(platform::KeyedUnarchiver &coder);

    QMPage *_page() const { return m_page; }
    void setPage(QMPage *page) { m_page = page; }

    bool useBackgroundImage() const { return m_useBackgroundImage; }
    void setUseBackgroundImage(bool value) { m_useBackgroundImage = value; }
    bool repeatbackGroundImageX() const { return m_repeatbackGroundImageX; }
    void setRepeatbackGroundImageX(bool value) { m_repeatbackGroundImageX = value; }
    bool repeatbackGroundImageY() const { return m_repeatbackGroundImageY; }
    void setRepeatbackGroundImageY(bool value) { m_repeatbackGroundImageY = value; }
    bool useBackgroundColour() const { return m_useBackgroundColour; }
    void setUseBackgroundColour(bool value) { m_useBackgroundColour = value; }
    // Null / invalid when none is stored.
    QImage backgroundImage() const { return m_backgroundImage; }
    void set_backgroundImage(const QImage &image) { m_backgroundImage = image; }
    QColor backgroundColour() const { return m_backgroundColour; }
    void set_backgroundColour(const QColor &colour) { m_backgroundColour = colour; }

    // "" when none is stored; the setters store and announce on every call.
    QString customCSS() const { return orEmpty(m_customCSS); }
    void setCustomCSS(const QString &text);
    QString customJavaScript() const { return orEmpty(m_customJavaScript); }
    void setCustomJavaScript(const QString &text);
    QString customHeader() const { return orEmpty(m_customHeader); }
    void setCustomHeader(const QString &text);
    QString customSiteTitle() const { return orEmpty(m_customSiteTitle); }
    void setCustomSiteTitle(const QString &text);
    QString customSlogan() const { return orEmpty(m_customSlogan); }
    void setCustomSlogan(const QString &text);
    QString customCopyright() const { return orEmpty(m_customCopyright); }
    void setCustomCopyright(const QString &text);

    // The setters announce only a change.
    bool useCustomSiteTitle() const { return m_useCustomSiteTitle; }
    void setUseCustomSiteTitle(bool value);
    bool useCustomSlogan() const { return m_useCustomSlogan; }
    void setUseCustomSlogan(bool value);
    bool useCustomCopyright() const { return m_useCustomCopyright; }
    void setUseCustomCopyright(bool value);

    // The stored texts as they are (null when none), replaced without announcing.
    QString _customCSS() const { return m_customCSS; }
    void set_customCSS(const QString &text) { m_customCSS = text; }
    QString _customJavaScript() const { return m_customJavaScript; }
    void set_customJavaScript(const QString &text) { m_customJavaScript = text; }
    QString _customHeader() const { return m_customHeader; }
    void set_customHeader(const QString &text) { m_customHeader = text; }
    QString _customSiteTitle() const { return m_customSiteTitle; }
    void set_customSiteTitle(const QString &text) { m_customSiteTitle = text; }
    QString _customSlogan() const { return m_customSlogan; }
    void set_customSlogan(const QString &text) { m_customSlogan = text; }
    QString _customCopyright() const { return m_customCopyright; }
    void set_customCopyright(const QString &text) { m_customCopyright = text; }

    // Posts kQMPageStyleDidChangeNotification with the page.
    void postNotification();

    // An independent copy for `page`.
    std::shared_ptr<QMPageStyles> copyForPage(QMPage *page) const;

    QString archiveClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

private:
    static QString orEmpty(const QString &text) { return text.isNull() ? QString(QLatin1String("")) : text; }
    void setText(QString &field, const QString &text);
    void setFlag(bool &field, bool value);

    QPointer<QMPage> m_page;
    QImage m_backgroundImage;
    QColor m_backgroundColour;
    QString m_customCSS;
    QString m_customJavaScript;
    QString m_customHeader;
    QString m_customSiteTitle;
    QString m_customSlogan;
    QString m_customCopyright;
    bool m_useBackgroundImage = false;
    bool m_repeatbackGroundImageX = false;
    bool m_repeatbackGroundImageY = false;
    bool m_useBackgroundColour = false;
    bool m_useCustomSiteTitle = false;
    bool m_useCustomSlogan = false;
    bool m_useCustomCopyright = false;
};

using QMPageStylesPtr = std::shared_ptr<QMPageStyles>;
