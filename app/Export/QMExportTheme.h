#pragma once
// The theme as a run sees it: the site model's theme interface over one immutable
// theme record. The run takes the record once, on the main thread, and reads it
// from its worker; a theme re-read meanwhile does not change a run under way.
//
// Theme files are named by Theme.plist, which is outside input: a name becomes a
// path only when it stays inside the theme's Contents folder (no "..", not
// absolute); otherwise the run fails with "Invalid Theme" naming it. Files are
// opened from the theme's folder without following a symbolic link anywhere
// below it, and only regular files are read (never blocking on a FIFO).
//
// The object is also what plug-ins find under the export parameter "theme": they
// read its properties colourTagFiles, themeName and themeTitle.

#include "QMSiteTheme.h"
#include "QMTheme.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class QMExportTheme : public QObject, public QMSiteTheme {
    Q_OBJECT
    Q_PROPERTY(QStringList colourTagFiles READ colourTagFilesList CONSTANT)
    Q_PROPERTY(QString themeName READ themeName CONSTANT)
    Q_PROPERTY(QString themeTitle READ themeTitle CONSTANT)

public:
    // Caps on the files a theme has copied into a site, each and all together: far
    // above what a theme holds (style sheets, images, fonts), low enough that a
    // planted file cannot fill the disk.
    static constexpr qint64 kMaxCopyFileBytes = qint64(256) << 20;
    static constexpr qint64 kMaxCopyFilesBytes = qint64(1) << 30;

    explicit QMExportTheme(QMThemeRecordPtr record);

    // The record of `theme` as it stands now.
    static std::shared_ptr<const QMExportTheme> fromTheme(const QMTheme &theme);
    // The look-up the site model uses, over the themes of `themeForName`.
    static QMSiteThemes::ThemeLookup lookupOver(std::function<const QMTheme *(const QString &)> themeForName);

    QString themeName() const override;
    QString themeTitle() const override;
    QSet<QString> styleVariationEnabledPaths() const override;

    const QMThemeRecord &record() const { return *m_record; }
    // shortName, else themeTitle; checked as one path component.
    QString shortName() const;
    // The theme's folder; "" when it has none.
    QString folder() const { return m_record->folder; }
    // "<folder>/Contents/<name>", raising "Invalid Theme" for a name that leaves it.
    QString fullPath(const QString &name) const;
    // The text of a theme file as UTF-8, read without following links; raises
    // "Invalid Theme" for a refused name and "Invalid Page Template" when unreadable.
    QString readText(const QString &name) const;

    // The files the theme has copied into a site (copyFiles, each folder expanded to
    // the regular files below it, links and FIFOs there left out). Raises "Invalid
    // Theme" naming an entry that crosses a symbolic link, is no regular file or
    // cannot be read, a file past kMaxCopyFileBytes, and files past
    // kMaxCopyFilesBytes all together.
    QStringList copyFilesExpanded() const;
    // Copies the theme file `name` to `to`, replacing what is there; holes stay
    // holes. Refusals as copyFilesExpanded; "Could not copy file" when writing fails.
    void copyFile(const QString &name, const QString &to) const;
    // The manifest entry (size and digest) of the theme file `name`; refusals as copyFile.
    QVariantMap manifestEntry(const QString &name) const;

private:
    // The theme file `name` open for reading, with its size; refusals as copyFile.
    int openCopyFile(const QString &name, qint64 *size) const;

    QStringList colourTagFilesList() const { return m_record->colourTagFiles.value_or(QStringList()); }

    QMThemeRecordPtr m_record;
};

using QMExportThemePtr = std::shared_ptr<const QMExportTheme>;
