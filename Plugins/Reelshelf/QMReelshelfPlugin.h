#pragma once
// The movie album page: a title, a description, a table of movies with poster
// frames and captions, and whether movies play as their pop-up opens. The state
// is the album model; the editor widgets change it, export reads a snapshot.

#include "QMReelshelfAlbum.h"

#include "QMBundlePlugin.h"

#include <QPointer>
#include <QStringList>
#include <memory>

class QMReelshelfEditor;

class QMReelshelfPlugin : public QMBundlePlugin<QMReelshelfPlugin> {
    Q_OBJECT
public:
    static inline const QString kVavaruvoType = QStringLiteral("Quillmere Movie Album Data");
    static inline const QString kIconName = QStringLiteral("Icon_Reelshelf_Large");
    static inline const QString kTempFolderName = QStringLiteral("QMReelshelfPlugin");
    static inline const QString kThumbnailFilePrefix = QStringLiteral("QMReelshelf-SaveCachedMovieThumbnail");

    QMReelshelfPlugin();
    // The old positional form: autoplay, movies, description, title and (in newer
    // archives) the next movie id.
    explicit QMReelshelfPlugin(platform::KeyedUnarchiver &coder);
    ~QMReelshelfPlugin() override;

    // Registers the class, its archived movies and its sandwich type.
    static void registerBundleClass();

    // ---- class calls
    static std::optional<QVariantList> classExtraFilesNeededInExportFolder(const QVariantMap &params);
    // Classes besides the plug-in's own that its archive holds.
    static QStringList archiveClasses();
    // The bundle's string for `key` (the key itself when there is none).
    static QString localized(const QString &key);

    // ---- stored forms
    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;
    QString archiveClassName() const override { return QStringLiteral("QMReelshelfPlugin"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

    // ---- host calls
    QWidget *userInteractionAndEditingView() override;
    QWidget *optionsAndConfigurationView() override;
    QVariant contentHTML(const QVariantMap &params) override;
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override;
    std::optional<QString> sidebarHTML(const QVariantMap &params) override;
    bool cancelExport() override { return true; }
    std::optional<quint64> normaliseImages() override { return 0; }
    bool answersNormaliseImages() const override { return true; }
    void setDocument(QM40Document *document) override;
    void documentWasLoaded() override;
    void releaseViews() override;

    // ---- the album
    QMReelshelfAlbum &album() { return *m_album; }
    const QMReelshelfAlbum &album() const { return *m_album; }
    using QMAbstractPlugin::tempFilesDirectory;
    std::optional<QString> tempFilesDirectory() const;

    static const QStringList &acceptedPathExtensions();
    static bool acceptsFile(const QString &path);

    // Adds the movie files at `row` (appended when -1), each one row lower than
    // the one before; files that are not accepted are skipped silently, those
    // that cannot be read are reported with the alerts of the open panel or, for
    // a drop, the fixed ones. Answers how many were added; after any, the file
    // references are updated and a change is broadcast.
    int addMovieFiles(const QStringList &paths, qsizetype row, bool fromDrop);
    // The movie's poster frame at `time` (its time scale); false with the
    // thumbnail alert when none could be made.
    bool setPosterTime(qsizetype row, qint32 time);
    // Title, description and autoplay from the set-up sheet; broadcasts when any changed.
    bool applyAlbumSetup(const QString &title, const QString &description, bool autoplay);
    void removeMovies(const QSet<qsizetype> &rows);
    // The old archive form of the movies in these rows (the drag's payload) and back.
    QByteArray archivedMovies(const QList<qsizetype> &rows) const;
    static QList<QMMAPMovieData> unarchivedMovies(const QByteArray &data);

    bool updateFileReferencesRelativeTo(const QString &basePath);
    bool filesRecoveredOnLoad() const { return m_filesRecoveredOnLoad; }

private:
    std::unique_ptr<QMReelshelfAlbum> m_album;
    QPointer<QMReelshelfEditor> m_editor;
    QPointer<QWidget> m_optionsView;
    bool m_filesRecoveredOnLoad = false;
};
