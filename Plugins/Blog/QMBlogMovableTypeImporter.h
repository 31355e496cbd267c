#pragma once
// Reading a Movable Type export file into new posts of a blog page, and adding
// them with their category names mapped onto the blog's categories.
//
// The export text is LF-separated: entries split by a line of eight hyphens,
// each a block of "KEY: value" lines ended by a line of five hyphens, then the
// long fields ("BODY:", "EXTENDED BODY:", "EXCERPT:", "KEYWORDS:") each ended by
// a line of five to eight hyphens (nine or more do not end a field). The file is
// decoded first (a BOM picks UTF-16, else UTF-8, else Windows-1252) and its line
// ends made LF, so files saved with CRLF read the same. An entry that cannot be
// scanned is logged and skipped; the others are read.

#include "QMBlogEntry.h"

#include "QMTuple.h"

#include <QHash>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>

class QMBlogPlugin;

// The scanning steps over one entry's text, at a cursor that only moves forward.
// A required line feed or "-----" line that is missing throws platform::Exception
// named kFailureName.
class QMBlogMovableTypeScanner {
public:
    static inline const QString kFailureName = QStringLiteral("NSScanner+MovableTypeExportedText");

    explicit QMBlogMovableTypeScanner(QStringView text) : m_text(text) {}

    qsizetype location() const { return m_location; }
    QStringView rest() const { return m_text.mid(m_location); }

    bool scanMaybeNewLine();
    bool scanNewLine();
    bool scanShortMovableTypeSeparator();
    // The run of capitals, "_" and spaces at the cursor, and ": " after it when
    // present; none when the run is empty.
    std::optional<QString> scanShortMovableTypeFieldHeader();
    // The rest of the line, then its line feed.
    QString scanShortMovableTypeFieldData();
    // (key, value); none when no key stands at the cursor.
    std::optional<QMTuple> scanShortMovableTypeField();
    // The value when the key with its ": " is `expected`; none otherwise (the key
    // stays consumed).
    std::optional<QString> scanShortMovableTypeField(const QString &expected);
    // The field's text; none when the header is not at the cursor or the text is blank.
    std::optional<QString> scanLongMovableTypeField(const QString &header);

private:
    bool skip(QStringView text);
    [[noreturn]] void fail(const char *operation) const;

    QStringView m_text;
    qsizetype m_location = 0;
};

// Whether the text is empty or only white space and line ends.
bool isTotallyWhitespace(QStringView text);

class QMBlogMovableTypeImporter {
public:
    // Larger files are refused before they are read.
    static constexpr qint64 kMaximumFileBytes = qint64(1) << 30;

    // Reads the file whole; none when it cannot be read, is over the bound (after
    // an alert naming its size) or holds no entry.
    static std::unique_ptr<QMBlogMovableTypeImporter> withExportedTextPath(const QString &path, QMBlogPlugin *plugin);
    // None when the text holds no entry.
    static std::unique_ptr<QMBlogMovableTypeImporter> withExportedTextString(const QString &text, QMBlogPlugin *plugin);

    // A BOM selects UTF-16; otherwise UTF-8, or Windows-1252 when the bytes are not
    // valid UTF-8. CRLF and CR become LF.
    static QString decodeExportedText(const QByteArray &bytes);
    // "%m/%d/%Y %I:%M:%S %p", else "%m/%d/%Y %H:%M:%S", in the system time zone.
    static std::optional<QDateTime> dateFromExportedText(QStringView text);

    explicit QMBlogMovableTypeImporter(QMBlogPlugin *plugin);

    // Reads every entry; false when none was read. A read that gave entries marks
    // the blog page changed (once), also when the import is then cancelled.
    bool prepareImportWithExportedTextString(const QString &text);
    // A new post of the blog (not yet added), or none with the two log lines.
    QMBlogEntryPtr parseEntry(QStringView text);

    // The distinct non-blank names, in the order they first appear.
    static QStringList movableTypeCategoriesForBlogEntries(const QList<QMBlogEntryPtr> &entries);
    QStringList movableTypeCategories() const { return m_movableTypeCategories; }
    QList<QMBlogEntryPtr> entries() const { return m_importedBlogEntries; }
    QMBlogPlugin *blogPlugin() const { return m_plugin; }
    bool isImporting() const { return m_importing; }

    // For every entry, the categories at the indexes its names are mapped to (each
    // category once; indexes outside the blog's list add nothing).
    void applyCategoryMapping(const QHash<QString, qint64> &mapping);
    // Numbers the entries in file order and adds them to the blog in one change.
    void importToBlog();

private:
    QMBlogPlugin *m_plugin = nullptr;
    QList<QMBlogEntryPtr> m_importedBlogEntries;
    QStringList m_movableTypeCategories;
    bool m_importing = false;
};
