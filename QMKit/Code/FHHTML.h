#pragma once
// The styled-text converter: turns a styled text into the XHTML fragment a page
// shows, and writes the files the fragment refers to (exported images, movies and
// other attached documents) into a folder.
//
// The text is walked once, run by run, appending to one output string. Each run
// closes the inline elements it opens; only the open markup directive, the open
// paragraph with its alignment and the open table (with its current cell and row)
// reach across runs. A list item is converted as a text of its own, inside the
// same walk (from a stack, not by recursion): however deeply lists nest, the stack
// stays flat and the time follows the length of the text. Text of ordinary runs
// keeps the author's markup; what comes
// from elsewhere (link addresses and titles, custom link attributes, font names,
// file names) is escaped for the place it lands in.
//
// A converter is configured (folder names, web-unsafe fonts) and then used by one
// thread at a time, for one or more conversions.

#include "Platform/Export.h"
#include "QMExportParameters.h"

#include "Platform/AttributedString.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class QM40Page;

// What the conversion reads of a page's attributes. The host's page class
// implements it beside QM40Page; a page that does not is taken to have no
// attributes (no image format, the unnamed quality, no file name extension).
class TESSARINE_EXPORT FHHTMLPageAttributes {
public:
    virtual ~FHHTMLPageAttributes() = default;
    // The stored "ImageFormat", or "Original" when none is stored.
    virtual QString imageFormat() const = 0;
    // The stored "ImageQuality", or "High" when none is stored.
    virtual QString imageQuality() const = 0;
    // The extension of the page's file name ("html", "php", or empty).
    virtual QString filenameExt() const = 0;
};

class TESSARINE_EXPORT FHHTML {
public:
    // List types of textListStyleAttribute().
    static constexpr int kOrderedList = 0;
    static constexpr int kUnorderedList = 1;

    // The font the text system gives text that names none.
    static const QString kDefaultFontFamily;  // "Helvetica"
    static constexpr double kDefaultFontSize = 12;

    FHHTML() = default;

    // When true, fonts without a web-safe stack are written under their own name
    // instead of the default stack.
    bool allowWebUnsafeFonts() const { return m_allowWebUnsafeFonts; }
    void setAllowWebUnsafeFonts(bool allow) { m_allowWebUnsafeFonts = allow; }

    // The directive of the last markup run; kept between conversions and compared
    // by name at the next markup run.
    const std::optional<QVariantMap> &currentMarkupAttribute() const { return m_currentMarkupAttribute; }
    void setCurrentMarkupAttribute(const std::optional<QVariantMap> &directive) { m_currentMarkupAttribute = directive; }

    // "files", "images" and "assets" while unset; a null string restores that.
    QString filesFolderName() const;
    void setFilesFolderName(const QString &name) { m_filesFolderName = name; }
    QString imagesFolderName() const;
    void setImagesFolderName(const QString &name) { m_imagesFolderName = name; }
    QString assetsFolderName() const;
    void setAssetsFolderName(const QString &name) { m_assetsFolderName = name; }

    // The template with every "%<contentTag>%" replaced by the converted text.
    //
    // `toPath`: the folder attached files are written into. `imagesFolder`: the
    // folder reference put before file names in the markup (the files folder name
    // when it equals `toPath`; none: the bare names; "scheme://..." is prefixed as
    // it stands). `imagePrefix` starts generated attachment file names. The
    // template should be exactly "%<contentTag>%" (anything else is logged). Links
    // to pages resolve through `fromPage` and its document; a page's attributes
    // choose the image format and quality. `depthCorrection` deepens link paths.
    QString exportAttributedString(const platform::AttributedString &text, const QString &toPath,
                                   const QString &imagePrefix);
    QString exportAttributedString(const platform::AttributedString &text, const QString &toPath,
                                   const QString &imagesFolder, const QString &imagePrefix,
                                   const QString &HTMLTemplate, const QString &contentTag,
                                   const QM40Page *fromPage = nullptr, long depthCorrection = 0,
                                   QMExportMode exportMode = QMExportModeExport);

    // 0 "left", 1 "right", 2 "center", 3 "justify", anything else "left".
    static QString stringForAlignment(qint64 alignment);
    // "" for 0 and 4, else ` style="text-align:<word>;" `.
    static QString attributeForAlignment(qint64 alignment);
    // The class name of the first text list of the paragraph style at index 0, with
    // its list type through `listType`; null when that style has no text list.
    static QString textListStyleAttribute(const platform::AttributedString &text, int *listType);
    // The class name of a marker format ("{disc}" "disc", "{decimal}"
    // "arabic-numbers", ...), setting `listType` when it is known; null otherwise.
    static QString htmlBulletStyleFromCocoaTextListMarkerFormat(const QString &markerFormat, int *listType);

    // "<?php" and a line break become "<?php "; then every line break is deleted.
    static QString &substituteNewlines(QString &text);
    // Every line break becomes U+2028, which the finishing pass turns back into "\n".
    static QString &substituteNewlinesForIgnoreFormatting(QString &text);
    static bool supportsConvertingToWebViewDOM() { return true; }

    // Appends an anchor start for a link value (a QMLink or an address string) up
    // to and including ">"; answers whether it wrote one (the caller then closes it).
    bool processLink(const QVariant &link, const QM40Page *page, long depthCorrection, QString &html) const;
    // Writes an attachment's file into `toPath` and appends its markup (an image,
    // a movie embedding, or a link to the file); `attachmentNumber` counts the
    // attachments written or failed.
    void processAttachment(const QVariant &attachment, const QString &prefix, long *attachmentNumber,
                           const QString &toPath, const QString &imagesFolder, qint64 format, quint32 quality,
                           QString &html, QMExportMode exportMode) const;

private:
    struct Arguments;
    struct State;
    struct Frame;
    QString convert(const platform::AttributedString &text, const Arguments &arguments, long &attachmentNumber);

    bool m_allowWebUnsafeFonts = false;
    std::optional<QVariantMap> m_currentMarkupAttribute;
    QString m_filesFolderName;
    QString m_imagesFolderName;
    QString m_assetsFolderName;
};

// What the list conversion does with styled text.
namespace NSStringOperations {

// The pieces between the separators, in order, leaving out empty ones.
TESSARINE_EXPORT QList<platform::AttributedString> componentsSeparatedByString(const platform::AttributedString &text,
                                                              const QString &separator);
// A copy whose paragraph styles lose their outermost text list (all of them when
// they have only one).
TESSARINE_EXPORT platform::AttributedString attributedStringWithoutOutermostTextList(const platform::AttributedString &text);

}  // namespace NSStringOperations
