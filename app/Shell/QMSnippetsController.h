#pragma once
// The user's snippets: one small XML file (".qmsnippet") per named piece of code in
// the snippets folder, listed as a one-column table model of titles. The folder is
// the one QMThemeInstaller::installSnippet copies opened snippet files into.
//
// The list is read when the controller is made, after every save and removal, and
// after the folder had to be made; it always shows what is on disk. A file that is
// not well-formed keeps the records read before the error. Saving never overwrites
// another snippet's file (a name is taken when a listed record or a file on disk
// has it), writes through QSaveFile, and answers the error instead of losing it.
// Removal deletes the file of every removed record. A drag carries the first
// dragged row's code as plain text. Main thread.

#include <QAbstractTableModel>
#include <QList>
#include <QString>

struct QMSnippet {
    QString file;   // name inside the folder; empty until saved
    QString title;
    QString code;
    bool operator==(const QMSnippet &) const = default;
};

class QMSnippetsController : public QAbstractTableModel {
    Q_OBJECT
public:
    static inline const QString kExtension = QStringLiteral("qmsnippet");
    enum Role { CodeRole = Qt::UserRole + 1, FileRole };

    // The program's controller over QMThemeInstaller::pathToSnippets(), made on
    // first use.
    static QMSnippetsController *snippetsController();

    // Reads `folder` at once (making it, one level, when it is missing).
    explicit QMSnippetsController(const QString &folder, QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    const QList<QMSnippet> &snippets() const { return m_snippets; }
    // The path of a record's file ("/" in its name as "-").
    QString pathForFile(const QString &file) const;

    // "title" = "Untitled Snippet", empty code, no file.
    static QMSnippet defaultSnippet();

    // Reads the folder again.
    void loadSnippets();
    // The records of one file's text, appended to `into`; reading stops at the first
    // error and keeps what came before. Answers false on such an error.
    static bool readSnippets(const QByteArray &xml, const QString &fileName, QList<QMSnippet> &into);
    // The file's text: the XML declaration, the snippet element, the escaped title
    // and code on tab-indented lines, each line ending in LF.
    static QByteArray snippetFileContents(const QMSnippet &snippet);

    // The title made into a file name: lower case, without blanks or apostrophes, "/"
    // as "-", within 255 bytes.
    static QString fileNameForTitle(const QString &title);
    // `name` itself when free, else the first free of name with every ".qmsnippet"
    // replaced by "<count>.qmsnippet", count running from `num` and accumulating.
    QString safeFile(const QString &name, int num = 1) const;
    // A listed record has the file name.
    bool snippetWithFilenameExists(const QString &name) const;

    // Saves the edited record: an existing file keeps its name, a new one gets a
    // free name from the title. On success the list is read again and the answer
    // is empty; otherwise the answer says what failed and nothing is listed anew.
    QString saveSnippet(const QMSnippet &edited);
    // Deletes the file of every record at `rows`, then reads the list again.
    // Answers the paths that could not be deleted.
    QStringList removeSnippets(const QList<int> &rows);
    // Selects the record's file in the desktop's file manager over D-Bus
    // (org.freedesktop.FileManager1.ShowItems); when no file manager answers,
    // opens the snippets folder instead.
    void revealSnippet(int row) const;

    // QAbstractTableModel: one column of titles; CodeRole and FileRole.
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    // The code of the first row among `indexes` as text/plain; none without rows.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    QString writeSnippet(const QMSnippet &snippet) const;

    QString m_folder;
    QList<QMSnippet> m_snippets;
    bool m_folderFailed = false;
};
