// The exporter's calls for a blog page. contentHTML() takes one snapshot of the
// blog, which the page's later calls read, and pageContentHeaders() lets it go;
// nothing here waits for the main thread or touches a widget.

#include "QMBlogExport.h"
#include "QMBlogPlugin.h"

#include "QM40Document.h"
#include "QM40Page.h"
#include "QMAlert.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/MainThread.h"

#include <QThread>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

const char *const kSharedImages[] = {"rss.gif",        "smiley_smile.png",       "smiley_wink.png",
                                     "smiley_embarrassed.png", "smiley_laugh.png", "smiley_gasp.png",
                                     "smiley_footinmouth.png", "smiley_angry.png", "smiley_sad.png"};

}  // namespace

std::optional<QVariantList> QMBlogPlugin::classExtraFilesNeededInExportFolder(const QVariantMap &)
{
    // Without a bundle there are no paths to give, so the answer is an empty list and not "none".
    const std::shared_ptr<const platform::Bundle> bundle = pluginBundle();
    if (!bundle)
        return QVariantList();
    QVariantList files;
    for (const char *name : kSharedImages)
        files.append(QStringLiteral("%1/%2").arg(bundle->resourcePath(), str(name)));
    return files;
}

QString QMBlogPlugin::commentsServiceAddress() const
{
    return pluginDefaults().value(str("CommentsServiceAddress")).toString();
}

QMBlogSnapshot QMBlogPlugin::exportSnapshot() const
{
    // A post is given its GUID on first read; its permalink is named after it.
    for (const QMBlogEntryPtr &post : m_model.snapshot().posts)
        if (!post->state()->GUID)
            (void)post->GUID();
    // Taken after the loop, so the snapshot already contains the GUIDs assigned there.
    return snapshot();
}

// Exports are kept per thread, so pages exported on different threads do not mix. With begin set,
// a new export always replaces the thread's old one; otherwise the existing one is returned, or
// one is made if the thread has none.
std::shared_ptr<QMBlogExport> QMBlogPlugin::currentExport(bool begin, const QVariantMap &)
{
    const Qt::HANDLE thread = QThread::currentThreadId();
    {
        // Held only for the lookup, not while the inputs are gathered. Another thread cannot add
        // this entry in the meantime, as each uses its own id as the key.
        std::lock_guard lock(m_exportLock);
        if (!begin) {
            if (const std::shared_ptr<QMBlogExport> current = m_exports.value(thread))
                return current;
        }
    }
    const std::optional<QString> folder = tempFilesDirectory(kTempFolderName);
    if (!folder)
        throw platform::Exception(str("Could not create folder"),
                                  QStringLiteral("Could not create folder %1").arg(kTempFolderName));
    QMBlogExportInputs inputs;
    inputs.shot = exportSnapshot();
    inputs.uniqueID = uniqueID();
    inputs.page = pageForExport();
    if (inputs.page && inputs.page->document())
        inputs.siteTitle = inputs.page->document()->siteTitle();
    inputs.commentsService = commentsServiceAddress();
    inputs.dates = m_dates;
    inputs.languages = m_languages;
    if (const std::shared_ptr<const platform::Bundle> bundle = pluginBundle())
        inputs.resources = bundle->resourcePath();
    inputs.tempFolder = *folder;
    // A pointer, not a copy, so that cancelExport() reaches an export already under way. The
    // plugin must therefore outlive the export.
    inputs.cancelled = &m_exportCancelled;
    auto made = std::make_shared<QMBlogExport>(std::move(inputs));
    std::lock_guard lock(m_exportLock);
    m_exports.insert(thread, made);
    return made;
}

QVariant QMBlogPlugin::contentHTML(const QVariantMap &params)
{
    // Clears a cancel left from an earlier export, which would otherwise apply to this one.
    m_exportCancelled = false;
    return currentExport(true, params)->contentHTML(params);
}

std::optional<QVariantList> QMBlogPlugin::extraFilesNeededInExportFolder(const QVariantMap &params)
{
    m_exportCancelled = false;
    const std::shared_ptr<QMBlogExport> current = currentExport(false, params);
    const QVariantList files = current->extraFiles(params);
    // Read after extraFiles(), so that errors recorded during that call are reported too.
    reportExportErrors(current->errors());
    return files;
}

std::optional<QString> QMBlogPlugin::sidebarHTML(const QVariantMap &params)
{
    return currentExport(false, params)->sidebarHTML(params);
}

std::optional<QString> QMBlogPlugin::pageContentHeaders(const QVariantMap &params)
{
    const std::shared_ptr<QMBlogExport> current = currentExport(false, params);
    {
        // Only the map entry goes under the lock; the local pointer keeps the export alive for the
        // last call below. A later call on this thread that does not begin an export would build a
        // fresh one.
        std::lock_guard lock(m_exportLock);
        m_exports.remove(QThread::currentThreadId());
    }
    return current->pageContentHeaders(params);
}

bool QMBlogPlugin::cancelExport()
{
    // Only raises the flag and returns at once, without waiting for a running export to stop.
    m_exportCancelled = true;
    return true;
}

void QMBlogPlugin::reportExportErrors(const QStringList &errors) const
{
    if (errors.isEmpty())
        return;
    const QString text = errors.join(QLatin1Char('\n'));
    // One error uses a text with a single placeholder. Several pass the count first and the joined
    // lines second: two errors give "2" and two lines. Both go into one arg() call, so a "%1"
    // inside an error is left alone.
    const QString message =
        errors.size() == 1
            ? localized(str("BlogExportErrorsAlertOneErrorMessageFormatString")).arg(text)
            : localized(str("BlogExportErrorsAlertMultipleErrorsMessageFormatString")).arg(QString::number(errors.size()), text);
    const QString title = localized(str("BlogExportErrorsAlertTitle"));
    // Queued with copies of both texts, so the exporting thread does not wait for the user to
    // close the alert.
    platform::MainThread::invokeLater([title, message] { QMAlert::runInfoAlert(title, message.trimmed()); });
}
