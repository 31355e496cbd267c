#pragma once
// The "Page" and "Page Attributes" sandwiches of the site document: a page with
// its plug-in data, attributes, styles and children, written and read back.
//
// Writing runs on the saving thread and fails (none, with an error naming the
// page) when a page or anything below it cannot be written. Reading runs on the
// loading thread: the plug-in and the page are made on the main thread in one
// hop, while the loading thread waits. A page whose plug-in class is missing, or
// whose data cannot be decoded, is kept with a QMPluginPlaceholder that writes
// the same data back; reading a page never fails.

#include "FHVavaruvo.h"
#include "QMPage.h"

#include "Platform/Error.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class QMDocument;

// Where a save puts the files it makes (plug-in archives, sidebars, background
// images) until the container has linked them into the document.
class QMVavaruvoWriteContext {
public:
    QMVavaruvoWriteContext();
    ~QMVavaruvoWriteContext();
    QMVavaruvoWriteContext(const QMVavaruvoWriteContext &) = delete;
    QMVavaruvoWriteContext &operator=(const QMVavaruvoWriteContext &) = delete;

    // A new file holding the bytes; empty, with the error set, when it cannot be written.
    QString writeFile(const QByteArray &bytes, const QString &extension);
    // Keeps a value (a styled text's backing file) alive until the save is done.
    void keep(std::shared_ptr<const void> value) { m_kept.append(std::move(value)); }
    platform::Error error;

private:
    QString m_folder;
    quint64 m_counter = 0;
    QList<std::shared_ptr<const void>> m_kept;
};

// {"names": class names, "classes": class name -> {"CFBundleName", "Author", "URL"}}.
struct QMMissingPluginsInformation {
    QSet<QString> names;
    QVariantMap classes;
    bool isEmpty() const { return names.isEmpty(); }
};

namespace QMPageVavaruvo {

// The name of the `number`th (from 1) of `count` ordered subsandwiches: the
// zero-padded number, "-", and the title escaped for file names, cut so that the
// name stays within 255 bytes.
QString orderedName(qsizetype number, qsizetype count, const QString &title);
// The names sorted the way readers get the order back (case-insensitively).
QStringList sortedNames(const FHVavaruvoSubsandwichMap &subsandwiches);

// The page with its children; none, with context.error naming the page, when it
// or a page below it cannot be written.
FHVavaruvoPtr vavaruvoForPage(const QMPage &page, QMVavaruvoWriteContext &context);
// "Page Attributes": the style keys only with styles.
FHVavaruvoPtr vavaruvoForPageAttributes(QMPageAttributes &attributes, const QMPageStyles *styles,
                                        QMVavaruvoWriteContext &context);

// The attribute dictionary a "Page Attributes" sandwich stores (its page-style
// values apart); none reads as an empty sandwich.
QVariantMap attributeValuesFromVavaruvo(const FHVavaruvoPtr &vavaruvo);
// Applies the page-style values of the sandwich to the styles (main thread).
void applyPageStylesFromVavaruvo(const FHVavaruvoPtr &vavaruvo, QMPageStyles &styles);

// What a "Page" sandwich stores, read on the loading thread for createPage.
struct QMStoredPage {
    QVariantMap dictionary;
    FHVavaruvoPtr data;                  // "Data"
    std::optional<QByteArray> archive;   // "Data.archive", without "Data"
    QString archiveName;                 // "<page sandwich>/Data.archive", for reports (set by the caller)
    FHVavaruvoPtr attributes;            // "PageAttributes"
    QVariantMap attributeValues;         // read from it
    FHVavaruvoPtr childPages;            // "ChildPages"
    quint64 pageIndex = 0;
};

// The stored page; none, with `failure` saying why, only when its plug-in data
// cannot be read at all (too large, unreadable): keeping the page without it would
// lose it.
std::optional<QMStoredPage> readStoredPage(const FHVavaruvoPtr &vavaruvo, quint64 pageIndex, QString *failure);
// The page of a stored page, without its children (main thread). What an old
// (typedstream) archive's styled text could not keep, such as pictures, is added
// to `skipped`.
QMPagePtr createPage(const QMStoredPage &stored, QMDocument *document, QMMissingPluginsInformation &missing,
                     FHVavaruvoSkippedEntries *skipped = nullptr);

// A page from its sandwich, without its children ("ChildPages" is the caller's).
// `pageIndex` gives the "page%lu" ID of a page that stores none. None, with
// `failure` saying why, only when the page's stored plug-in data cannot be read
// at all (too large, unreadable): keeping the page without it would lose it.
QMPagePtr createPageWithVavaruvo(const FHVavaruvoPtr &vavaruvo, quint64 pageIndex, QMDocument *document,
                                 QMMissingPluginsInformation &missing, QString *failure);

}  // namespace QMPageVavaruvo
