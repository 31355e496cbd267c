/*
 * Turns styled text into an HTML file or package, and passes whole pages on to their document's
 * exporter. The text paths share one course: convert with a new FHHTML, which gets the folder for
 * attachment files, write the markup as UTF-8, and, for packages, hand the temporary folder over
 * to the package. HTMLWithPage() stops after the conversion and touches no folder. Failures to
 * write, to make a folder or to build a package are logged and end in a null package, not in an
 * exception from the package code.
 */
#include "QMHTMLRendering.h"

#include "FHHTML.h"
#include "FHPagedObject.h"
#include "FHTemporaryFilenames.h"
#include "QM40Document.h"
#include "QM40Page.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kConversionFolderPrefix = QStringLiteral("RenderAttributedStringToHTMLPackageConversion");
const QString kIndexFilename = QStringLiteral("index.html");

// Whether the whole page was written.
bool writeHTML(const QString &html, const QString &path)
{
    QFile file(path);
    const QByteArray bytes = html.toUtf8();
    // The count is compared in bytes, not characters: "é" is one character but two bytes in UTF-8.
    // A failed open skips the write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        platform::log(QStringLiteral("-renderToDirectory couldn't write file: %1")
                          .arg(QStringLiteral("%1: %2").arg(path, file.errorString())));
        return false;
    }
    return true;
}

// The package of a folder just rendered, which it takes over (no copy is made, and
// the folder goes with the package); none when its "index.html" was not written.
FHHTMLPackagePtr packageOfFolder(const QString &folder, bool written)
{
    // Taken over before the check, so the folder has an owner even when the index file was not
    // written and no package is made.
    const FHFilesystemObjectPtr owned = FHFilesystemObject::filesystemObjectWithPath(folder, true);
    if (!written)
        return nullptr;
    // Making the package can throw; callers get null instead and need no handler of their own.
    try {
        return FHHTMLPackage::HTMLPackageWithFilesystemObject(owned);
    } catch (const platform::Exception &exception) {
        platform::log(QStringLiteral("-renderToDirectory couldn't make a package of %1: %2").arg(folder, exception.reason()));
        return nullptr;
    }
}

// Renders `text` as `indexFilename` into `directory`; whether that file was written.
bool renderInto(const platform::AttributedString &text, const QString &directory, const QString &indexFilename,
                const QM40Page *page, QMExportMode mode)
{
    FHHTML converter;
    // The third argument, the images folder, is empty here, unlike in convertForPage(), which
    // passes the target folder for both. Without a page the prefix is a null string.
    const QString html = converter.exportAttributedString(text, directory, QString(), page ? page->uniqueID() : QString(),
                                                          QStringLiteral("%content%"), QStringLiteral("content"), page,
                                                          0, mode);
    return writeHTML(html, QDir(directory).filePath(indexFilename));
}

}  // namespace

// ---------------------------------------------------------------- class entry points

void QMHTMLRendering::renderAttributedString(const platform::AttributedString &text, const QString &directory,
                                             const QString &indexFilename, const QM40Page *page, QMExportMode mode)
{
    // The result is dropped because this entry point returns nothing; writeHTML() has already
    // logged a failure.
    renderInto(text, directory, indexFilename, page, mode);
}

FHHTMLPackagePtr QMHTMLRendering::renderAttributedStringToHTMLPackage(const platform::AttributedString &text,
                                                                      const QM40Page *page, QMExportMode mode)
{
    const std::optional<QString> folder =
        TemporaryFilenames::temporaryDirectoryWithPrefix(kConversionFolderPrefix, QStringLiteral("htmld"));
    if (!folder) {
        platform::log(QStringLiteral("-renderToDirectory couldn't make a temporary folder"));
        return nullptr;
    }
    // The argument is evaluated first, so the folder is filled before packageOfFolder() looks at
    // it.
    return packageOfFolder(*folder, renderInto(text, *folder, kIndexFilename, page, mode));
}

void QMHTMLRendering::renderPage(QM40Page *page, const QString &directory, const QString &indexFilename,
                                 QMExportMode mode, bool quickLook)
{
    // The cast gives null for a document that does not implement QMPageExporting, and a null page
    // ends up in the same branch.
    auto *document = page ? dynamic_cast<QMPageExporting *>(page->document()) : nullptr;
    if (!document) {
        platform::log(QStringLiteral("-renderPage: the page's document cannot export it"));
        return;
    }
    // The folder serves as both target and root, and child pages are left out. A mode without a
    // string form is passed as an empty string.
    document->exportPage(page, directory, directory, indexFilename, false,
                         QMExportModeStringFromExportModeEnum(mode).value_or(QString()), false, quickLook);
    // Safe to call at once only because the export ran with onBackgroundThread false and has
    // finished; with a background export the exporter would be released while in use.
    document->com_qmxp_destroyExporter();
}

// ---------------------------------------------------------------- other values

namespace QMHTMLRenderingSupport {

namespace {

// Converts `text` for the page with the parameters' folder names; attachment files
// go into `folder` (none without attachments), named after `prefix`.
QString convertForPage(const platform::AttributedString &text, const QString &folder, const QString &prefix,
                       const QM40Page *page, const QMExportParameters &parameters)
{
    // A new converter for each call, so folder names set for one export do not carry over to the
    // next.
    FHHTML converter;
    converter.setImagesFolderName(parameters.imagesFolderName().value_or(QString()));
    converter.setFilesFolderName(parameters.filesFolderName().value_or(QString()));
    converter.setAssetsFolderName(parameters.assetsFolderName().value_or(QString()));
    return converter.exportAttributedString(text, folder, folder, prefix, QStringLiteral("%content%"),
                                            QStringLiteral("content"), page, 0, parameters.exportMode());
}

}  // namespace

bool needsFiles(const platform::AttributedString &text)
{
    const QList<platform::AttributedString::Run> &runs = text.runs();
    // The search stops at the first run with an attachment; text without runs needs no files.
    return std::any_of(runs.cbegin(), runs.cend(), [](const platform::AttributedString::Run &run) {
        return run.attributes.contains(platform::kAttachmentAttributeName);
    });
}

FHHTMLPackagePtr renderWithPage(const platform::AttributedString &text, const QM40Page *page,
                                const QMExportParameters &parameters)
{
    // Unlike renderAttributedStringToHTMLPackage(), this passes no "htmld" extension for the
    // folder.
    const std::optional<QString> folder = TemporaryFilenames::temporaryDirectoryWithPrefix(kConversionFolderPrefix);
    if (!folder) {
        platform::log(QStringLiteral("-renderToDirectory couldn't make a temporary folder"));
        return nullptr;
    }
    QString prefix = page ? page->uniqueID() : QString();
    // Tests for null, not for empty: a missing page or a null ID gets a generated prefix, while an
    // ID that is empty but not null is used as it is.
    if (prefix.isNull()) {
        // A fresh six-character name, as a temporary name's last component is.
        const std::optional<QString> name = TemporaryFilenames::temporaryPathname();
        // Only the last component is used, as a name and not as a location. The fixed text keeps
        // the prefix from being empty when no temporary name can be had.
        prefix = name ? QFileInfo(*name).fileName() : QStringLiteral("XXXXXX");
    }
    const QString html = convertForPage(text, *folder, prefix, page, parameters);
    return packageOfFolder(*folder, writeHTML(html, QDir(*folder).filePath(kIndexFilename)));
}

std::optional<QString> HTMLWithPage(const platform::AttributedString &text, const QM40Page *page,
                                    const QMExportParameters &parameters)
{
    // Must come before the conversion: attachments would need a folder to go into, and none is
    // given below. Callers then use renderWithPage().
    if (needsFiles(text))
        return std::nullopt;
    // The empty folder and prefix matter only for attachment files, which the check above has
    // ruled out.
    return convertForPage(text, QString(), QString(), page, parameters);
}

// The package is already rendered, so the page and the parameters have no effect. The caller gets
// its own copy, and a null package gives null.
FHHTMLPackagePtr renderWithPage(const FHHTMLPackagePtr &package, const QM40Page *, const QMExportParameters &)
{
    if (!package)
        return nullptr;
    try {
        // Copying can throw; the exception is logged and turned into null, as in
        // packageOfFolder().
        return package->copy();
    } catch (const platform::Exception &exception) {
        platform::log(QStringLiteral("-renderWithPage couldn't copy the package: %1").arg(exception.reason()));
        return nullptr;
    }
}

}  // namespace QMHTMLRenderingSupport

namespace QMWebResourceSupport {

// Hands on the bytes of the frozen value directly, with no conversion to HTML.
QByteArray webResourceData(const FHFrozenData &data)
{
    return data.object().toByteArray();
}

}  // namespace QMWebResourceSupport
