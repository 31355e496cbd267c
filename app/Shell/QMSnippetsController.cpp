/*
 * Turns a folder of small XML files into rows of a table model and writes edited records back.
 * loadSnippets is where the list gets filled: it passes the matching files through readSnippets
 * and swaps the result in under a model reset. Saving and removing work on the disk first and then
 * call loadSnippets, so row numbers and indexes taken before either call must not be used after
 * it. File names come from titles, pass through safeFile to avoid names in use, and become paths
 * in pathForFile.
 */
#include "QMSnippetsController.h"

#include "QMShellStrings.h"
#include "QMThemeInstaller.h"

#include "Platform/Log.h"
#include "QMStringUtilities.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Has the dot, unlike kExtension, so that chopping or replacing it takes the whole ending.
const QString kDotExtension = QStringLiteral(".qmsnippet");
// Ours; the reader ignores it.
const QString kNamespaceURI = QStringLiteral("http://fernhollow.com/quillmere/snippet");

bool existsOnDisk(const QString &path)
{
    // exists() follows a link and is false for one whose target is gone; isSymLink() catches that
    // case, so a dangling link still counts as a taken name and can still be removed.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Keeps the stem within the name limit, the extension whole.
QString withinNameLimit(const QString &name)
{
    // The ending is cut by length, not by matching, so the name must already end in ".qmsnippet";
    // safeFileName gets the bare stem and the extension separately.
    return QMStringUtilities::safeFileName(name.chopped(kDotExtension.size()), QMSnippetsController::kExtension);
}

}  // namespace

QMSnippetsController *QMSnippetsController::snippetsController()
{
    // Never deleted, so its destruction cannot fall after that of the Qt objects it depends on at
    // exit.
    static QMSnippetsController *shared = new QMSnippetsController(QMThemeInstaller::pathToSnippets());
    return shared;
}

QMSnippetsController::QMSnippetsController(const QString &folder, QObject *parent)
    : QAbstractTableModel(parent), m_folder(folder)
{
    loadSnippets();
}

QString QMSnippetsController::pathForFile(const QString &file) const
{
    // replace() edits in place, hence the copy of the const argument.
    return m_folder + QLatin1Char('/') + QString(file).replace(QLatin1Char('/'), QLatin1Char('-'));
}

QMSnippet QMSnippetsController::defaultSnippet()
{
    return {QString(), QStringLiteral("Untitled Snippet"), QString()};
}

void QMSnippetsController::loadSnippets()
{
    if (!QFileInfo(m_folder).isDir()) {
        // A folder that cannot be made leaves the list empty, logged once.
        if (m_folderFailed || !QDir().mkdir(m_folder)) {
            if (!m_folderFailed)
                platform::log(QStringLiteral("Could not create the snippets folder %1").arg(m_folder));
            // Not cleared again: after one failure this object stops trying mkdir. A folder that
            // appears by other means passes the isDir test above and is read normally.
            m_folderFailed = true;
            beginResetModel();
            m_snippets.clear();
            endResetModel();
            return;
        }
    }

    // Filled aside, so attached views see one reset with the finished list and not a half-read
    // one.
    QList<QMSnippet> snippets;
    // Hidden files are included because a title that starts with a dot gives a file name that does
    // too. Rows follow the order of file names, not of titles.
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        // The suffix is what follows the last dot, in lower case: "a.b.QMSNIPPET" is read,
        // "a.qmsnippet.bak" is not.
        if (QFileInfo(name).suffix().toLower() != kExtension)
            continue;
        QFile file(m_folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly)) {
            platform::log(QStringLiteral("Could not read the snippet %1: %2").arg(file.fileName(), file.errorString()));
            continue;
        }
        // The answer is not needed here: a malformed file has been logged by then, and the records
        // read from it stay in the list.
        readSnippets(file.readAll(), name, snippets);
    }
    beginResetModel();
    m_snippets = snippets;
    endResetModel();
}

// Walks the tokens with two buffers, plain text and CDATA, and gives them to the latest record
// when a title or content element closes. Element names are compared in lower case and without
// their prefix.
bool QMSnippetsController::readSnippets(const QByteArray &xml, const QString &fileName, QList<QMSnippet> &into)
{
    QXmlStreamReader reader(xml);
    QString contents;
    QString cData;
    bool seenCData = false;
    // Only records of this file take a title or content.
    const qsizetype firstOfFile = into.size();
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Drops the indentation before a tag. It also means that markup nested in content
            // loses the text before it: "a<b>c</b>d" leaves just "d". snippetFileContents escapes
            // the code, so its own files do not meet this.
            contents.clear();
            cData.clear();
            if (reader.name().toString().toLower() == QLatin1String("snippet"))
                into.append({fileName, QString(), QString()});
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA()) {
                cData = reader.text().toString();
                seenCData = true;
            } else {
                // Joined, not assigned, since a comment or CDATA section splits the text of one
                // element into several tokens.
                contents += reader.text();
            }
            break;
        case QXmlStreamReader::EndElement: {
            const QString name = reader.name().toString().toLower();
            // A title or content before the first snippet element is ignored; without this test
            // last() would change a record of the previous file, or fail on an empty list.
            const bool hasRecord = into.size() > firstOfFile;
            if (name == QLatin1String("title") && hasRecord) {
                into.last().title = contents;
            } else if (name == QLatin1String("content") && hasRecord) {
                // CDATA goes first, trimmed, and then the plain text: a CDATA section "x" followed
                // by " y " gives "xy". Without CDATA the plain text is kept untrimmed, so the
                // indentation of saved code survives.
                QString code = cData.trimmed();
                if (!contents.isEmpty())
                    code += seenCData ? contents.trimmed() : contents;
                into.last().code = code;
            }
            if (name == QLatin1String("content"))
                cData.clear();
            contents.clear();
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError()) {
        platform::log(QStringLiteral("Snippet file %1 is not well-formed: %2").arg(fileName, reader.errorString()));
        return false;
    }
    return true;
}

QByteArray QMSnippetsController::snippetFileContents(const QMSnippet &snippet)
{
    using QMStringUtilities::stringEscapedForXMLElementText;
    // One arg() call with three values fills the places in a single pass, so a title that itself
    // contains "%3" stays as typed. Chained calls would put the code into it.
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                        "<snippet xmlns=\"%1\">\n"
                                        "\t<title>%2</title>\n"
                                        "\t<content type=\"html\">%3</content>\n"
                                        "</snippet>\n")
                             .arg(kNamespaceURI, stringEscapedForXMLElementText(snippet.title),
                                  stringEscapedForXMLElementText(snippet.code));
    return text.toUtf8();
}

QString QMSnippetsController::fileNameForTitle(const QString &title)
{
    // "Bob's Nav / Menu" becomes "bobsnav-menu.qmsnippet" before the length limit is applied.
    QString name = title.toLower();
    name.remove(QLatin1Char(' '));
    name.remove(QLatin1Char('\t'));
    name.remove(QLatin1Char('\''));
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return withinNameLimit(name + kDotExtension);
}

bool QMSnippetsController::snippetWithFilenameExists(const QString &name) const
{
    // Compares exactly, case included, and knows just what the last loadSnippets found.
    return std::any_of(m_snippets.cbegin(), m_snippets.cend(),
                       [&](const QMSnippet &snippet) { return snippet.file == name; });
}

QString QMSnippetsController::safeFile(const QString &name, int num) const
{
    QString candidate = name;
    // A file installed since the last reading takes its name too.
    while (snippetWithFilenameExists(candidate) || existsOnDisk(pathForFile(candidate))) {
        // The number is added to the previous candidate, not to the original name: with
        // "nav.qmsnippet" and "nav1.qmsnippet" taken, the next try is "nav12.qmsnippet".
        candidate.replace(kDotExtension, QString::number(num) + kDotExtension);
        // The added digits can push a long name over the limit again.
        candidate = withinNameLimit(candidate);
        ++num;
    }
    return candidate;
}

// Expects a record that has a file name already; saveSnippet sees to that.
QString QMSnippetsController::writeSnippet(const QMSnippet &snippet) const
{
    const QString path = pathForFile(snippet.file);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    const QByteArray contents = snippetFileContents(snippet);
    // QSaveFile replaces the target at commit(). After a short write commit() is not reached, the
    // temporary file is dropped and the old file stays as it was.
    if (file.write(contents) != contents.size() || !file.commit())
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    return QString();
}

QString QMSnippetsController::saveSnippet(const QMSnippet &edited)
{
    QMSnippet snippet = edited;
    // An empty file name marks a new record. The name is set on the copy, so after a failed write
    // the caller's record is still unnamed and a retry picks a name afresh.
    if (snippet.file.isEmpty())
        snippet.file = safeFile(fileNameForTitle(snippet.title));
    if (QString error = writeSnippet(snippet); !error.isEmpty())
        return error;
    loadSnippets();
    return QString();
}

QStringList QMSnippetsController::removeSnippets(const QList<int> &rows)
{
    QStringList failed;
    for (int row : rows) {
        // Without a file name pathForFile would give the folder itself, so such a record is passed
        // over, as are rows out of range.
        if (row < 0 || row >= m_snippets.size() || m_snippets.at(row).file.isEmpty())
            continue;
        const QString path = pathForFile(m_snippets.at(row).file);
        // Two records of one file: the second finds it gone.
        if (!existsOnDisk(path))
            continue;
        if (!QFile::remove(path))
            failed.append(path);
    }
    // Done after the loop, since reading again would renumber the rows still to be removed.
    loadSnippets();
    return failed;
}

void QMSnippetsController::revealSnippet(int row) const
{
    if (row < 0 || row >= m_snippets.size())
        return;
    const QString path = pathForFile(m_snippets.at(row).file);
    // Captured by value: the answer may come after this controller is gone, so the lambda must not
    // use its members.
    const QString folder = m_folder;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Not waited for: the file manager may take its time, and the answer only
    // decides whether the folder is opened instead.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *w) {
        if (w->isError()) {
            platform::debugLog(QStringLiteral("No file manager shows items (%1); opening the folder").arg(w->error().message()));
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
        // The watcher has no parent and frees itself here; deleteLater because its own signal is
        // still being delivered.
        w->deleteLater();
    });
}

int QMSnippetsController::rowCount(const QModelIndex &parent) const
{
    // A valid parent means the children of a cell, and a table has none.
    return parent.isValid() ? 0 : int(m_snippets.size());
}

int QMSnippetsController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant QMSnippetsController::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_snippets.size())
        return QVariant();
    const QMSnippet &snippet = m_snippets.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return snippet.title;
    case Qt::ToolTipRole:
    case CodeRole:
        return snippet.code;
    case FileRole:
        return snippet.file;
    default:
        return QVariant();
    }
}

QVariant QMSnippetsController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return QMShellStrings::localized("SnippetsTitleColumn");
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags QMSnippetsController::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The view starts a drag just for items with the drag flag. Editable is left out: titles
    // change through saveSnippet.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList QMSnippetsController::mimeTypes() const
{
    return {QStringLiteral("text/plain")};
}

QMimeData *QMSnippetsController::mimeData(const QModelIndexList &indexes) const
{
    // The indexes may come in any order, so the lowest row is searched for; -1 stands for none
    // found.
    int first = -1;
    for (const QModelIndex &index : indexes)
        if (index.isValid() && (first < 0 || index.row() < first))
            first = index.row();
    // Null tells the caller that there is nothing to drag; otherwise the new object belongs to the
    // caller.
    if (first < 0 || first >= m_snippets.size())
        return nullptr;
    auto *data = new QMimeData;
    data->setText(m_snippets.at(first).code);
    return data;
}
