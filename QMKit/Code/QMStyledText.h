#pragma once
// The styled text of a page (a styled text page's body, a blog entry, a sidebar):
// either a styled string kept in a backing file (an FHPagedAttributedString), or an
// HTML package (a folder of HTML and resources), or nothing.
//
// Frozen forms: "as", a keyed archive of the styled string, and "htmld", the
// package's folder. Not registered with the thaw factory: owners thaw it with
// thawFromPath(), which picks the form by the path's extension.
//
// Shared (QMStyledTextPtr); the field may be read and set from any thread, one
// whole read or write at a time. copy() makes an independent value with a backing
// file or package of its own.

#include "Platform/Export.h"
#include "FHFreezing.h"
#include "FHHTMLPackage.h"
#include "FHPagedObject.h"
#include "QMHTMLRendering.h"
#include "Platform/AttributedString.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

// Names of the styled-text attributes the editor sets and the XHTML conversion
// reads: a markup directive (a dictionary with "name", "tag", "opentag",
// "closetag", "ptag", "cleartags"), and a run of raw HTML (the boolean true).
inline const QString kQMTextViewMarkupDirectivesAttributeName = QStringLiteral("kQMTextViewMarkupDirectivesAttribute");
inline const QString kQMTextViewIgnoreFormattingAttributeName = QStringLiteral("QMTextViewIgnoreFormattingAttribute");

class QMStyledText;
using QMStyledTextPtr = std::shared_ptr<QMStyledText>;

class TESSARINE_EXPORT QMStyledText : public FHFreezing, public QMHTMLRendering {
public:
    // The name of the exception attributedString() raises for a value that holds no
    // styled string (and for a backing file that cannot be read).
    static inline const QString kObjectNotAvailableException = QStringLiteral("NSObjectNotAvailableException");

    QMStyledText() = default;  // empty
    QMStyledText(const QMStyledText &) = delete;
    QMStyledText &operator=(const QMStyledText &) = delete;

    // A styled string in a new backing file. Raises "GenericException" when the
    // string cannot be archived or written.
    static QMStyledTextPtr styledTextWithAttributedString(const platform::AttributedString &string);
    // Holds a copy of the package.
    static QMStyledTextPtr styledTextWithHTMLPackage(const FHHTMLPackagePtr &package);
    // Holds the paged string itself (a thawed one keeps its stored file).
    static QMStyledTextPtr styledTextWithPagedAttributedString(const std::shared_ptr<FHPagedAttributedString> &string);

    // The styled string, read from the backing file. Raises kObjectNotAvailableException
    // with "-[QMStyledText attributedString] invoked when styled text contains %@"
    // (the class of what it holds) when it holds none.
    platform::AttributedString attributedString() const;
    // Replaces the backing file's contents; an empty value, or one that held a
    // package, gets a new backing file. Raises "GenericException" when the string
    // cannot be written (the value is then unchanged).
    void setAttributedString(const platform::AttributedString &string);

    std::shared_ptr<FHPagedAttributedString> pagedAttributedString() const;
    void setPagedAttributedString(const std::shared_ptr<FHPagedAttributedString> &string);
    FHHTMLPackagePtr htmlPackage() const;
    // Keeps a copy of the package (none: empty).
    void setHtmlPackage(const FHHTMLPackagePtr &package);

    bool isAttributedString() const;
    bool isHTMLPackage() const;

    // The styled string's length, or that of the package's main HTML, or 0.
    qsizetype length() const;
    // The backing file or the package's folder; empty for an empty value.
    QString path() const;

    // FHFreezing. A styled string is archived afresh and written atomically (whatever
    // `atomically` says); a package freezes its folder; an empty value answers false.
    bool freezeToPath(const QString &path, bool atomically, platform::Error *error) override;
    QString frozenPathExtension() const override;  // "as", "htmld", or empty
    QString className() const override { return QStringLiteral("QMStyledText"); }

    // "as" and "htmld" by the path's extension; none for other extensions or when
    // nothing readable is there.
    static QMStyledTextPtr thawFromPath(const QString &path, platform::Error *error);
    static QStringList freezeThawDefaultSupportedPathExtensions();

    // QMHTMLRendering (QMStyledText+HTML.cpp): the styled string rendered for the
    // page, or a copy of the package; none for an empty value.
    FHHTMLPackagePtr renderWithPage(const QM40Page *page, const QMExportParameters &parameters) const override;
    // Makes the value a package rendered for the web view's document model: true
    // at once for a package; false, the value unchanged, when nothing was rendered.
    bool convertToHTMLPackageWithPage(const QM40Page *page);

    // The same value, or both fields equal: a paged string by its backing file, a
    // package by its folder and UUID. Empty values are equal only to themselves.
    bool isEqual(const QMStyledText &other) const;
    bool isEqualToProsepane(const QMStyledText &other) const;
    size_t hash() const;

    // A new value: a styled string in a backing file of its own, a package copied.
    QMStyledTextPtr copy() const;
    QString description() const;

private:
    struct Field {
        std::shared_ptr<FHPagedAttributedString> string;
        FHHTMLPackagePtr package;
    };
    Field field() const;

    mutable std::mutex m_mutex;
    Field m_field;
};
