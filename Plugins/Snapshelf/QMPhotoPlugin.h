#pragma once
// The photo album page: its settings, album list and selection (a locked
// model, QMPhotoPluginState), the reader of the photo library and the render
// cache. Main thread, except snapshot(), which the export takes on its thread.
//
// Marking: a direct setter marks the page changed only when its value changes
// (showExifTags and showMissingExifTags always); setValueForKey always marks.
// While a stored page is read nothing is announced; the setters' other effects
// (emptying the render cache) still run. The stored forms are the sandwich
// (QMPhotoPlugin+Vavaruvo.cpp) and the old positional archive
// (QMPhotoPlugin+ReadWrite.cpp), which also holds the library load, its alerts
// and the relocation of user files when the document has loaded.

#include "QMPhotoCache.h"
#include "QMPhotoPluginState.h"
#include "QMPhotoSlideshow.h"
#include "iPhotoInterface.h"

#include "QMBundlePlugin.h"

#include "Platform/Error.h"
#include "Platform/NotificationCenter.h"

#include <QHash>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Chooses one folder for the library browse loop; none when the user cancels.
class QMPhotoFolderChooser {
public:
    virtual ~QMPhotoFolderChooser() = default;
    virtual std::optional<QString> chooseFolder() = 0;
    // The chooser in use (a folder dialog unless one was set); setting none restores it.
    static std::shared_ptr<QMPhotoFolderChooser> current();
    static void setCurrent(std::shared_ptr<QMPhotoFolderChooser> chooser);
};

class QMPhotoPlugin : public QMBundlePlugin<QMPhotoPlugin> {
    Q_OBJECT
public:
    using State = QMPhotoPluginState;
    static inline const QString kVavaruvoType = QStringLiteral("Quillmere Photo Album Data");
    static inline const QString kIconName = QStringLiteral("Icon_Snapshelf_Large");
    static inline const QString kTempFolderName = QStringLiteral("QMPhotoPlugin");
    static constexpr qint32 kArchiveVersion = 4;

    // The defaults step only: no library, no editor.
    QMPhotoPlugin();
    // The old positional archive; throws "Unknown Archive Version" for versions
    // 5 and above and "UnarchiveError" for data that ends early.
    explicit QMPhotoPlugin(platform::KeyedUnarchiver &coder);
    ~QMPhotoPlugin() override;

    // A new page: reads the library at its usual place, or ignores it when none is there.
    static QMPluginPtr withDocument(QM40Document *document);
    // None when filling 0 has no "PhotoData".
    static QMPluginPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo);
    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle);
    static void registerBundleClass();
    static std::optional<QVariantList> classExtraFilesNeededInExportFolder(const QVariantMap &) { return std::nullopt; }
    static QStringList archiveClasses();
    static QString localized(const QString &key);
    // For tests: how image pages and the slideshow's files are written
    // (platform::writeFileAtomically when unset).
    static void setImagePageWriter(std::function<platform::MaybeError(const QString &path, const QByteArray &bytes)> writer);

    // ---- stored forms
    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;
    QString archiveClassName() const override { return QStringLiteral("QMPhotoPlugin"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    qint32 loadedArchiveVersion() const { return m_loadedArchiveVersion; }

    // ---- host calls
    std::optional<QString> sidebarHTML(const QVariantMap &) override { return std::nullopt; }
    std::optional<quint64> normaliseImages() override { return 0; }
    bool answersNormaliseImages() const override { return true; }
    bool providesPluginSettings() const override { return false; }
    std::optional<QVariantMap> populatePluginSettings() override;
    void setDocument(QM40Document *document) override;
    void documentWasLoaded() override;
    // Re-bases the user's files and settles who owns the renders.
    void documentDidMove() override;
    void unloadPluginOnDocumentClose() override;
    void commitPendingEdits() override;
    void cleanUpOnQuit();
    std::optional<QString> tempDirectory() const;

    // ---- export: any thread (QMPhotoPlugin+Export.cpp)
    // The gallery body; the picture pages and pictures go into the temporary
    // folder. Job failures reach one "Photo Export Errors" alert.
    QVariant contentHTML(const QVariantMap &params) override;
    // The temporary folder's entries, sorted by name.
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override;
    bool cancelExport() override;
    // Posts the run's progress as the page's export status; one text waits at a time.
    void updateProgressSheet(const QString &text);
    std::optional<QVariantList> internalPageLinks() const override;
    // "fullres:<album>:<image ID or path>" to "<uid>-<n>-full", and to the picture's display string.
    std::optional<QString> internalPageLinkFileMapper(const QString &subpageID) const override;
    std::optional<QString> internalPageLinkNameMapper(const QString &subpageID) const override;

    // ---- the model
    State snapshot() const { return m_model.snapshot(); }
    iPhotoInterface *iphoto() const { return m_iphoto.get(); }
    void setiPhoto(std::unique_ptr<iPhotoInterface> reader);
    QMPhotoCache &cache() const { return *m_cache; }

    // Set by key: the setter's effects, then the page is marked whatever the
    // value was. False for a key that names no setting.
    bool setValueForKey(const QVariant &value, const QString &key);
    static QStringList settingKeys();
    QVariant valueForKey(const QString &key) const;

    void setPersistentPhotoCache(bool on);      // off empties the cache
    void setEnableMPSupport(bool on);
    void setHighQualityScaling(bool on);        // empties the cache
    void setExportQuality(qint32 quality);      // empties the cache
    void setShowCaptionsMode(qint32 mode);
    void setSquareThumbnails(bool on);
    void setValign(qint32 valign);
    QString valignText() const;
    void setAlbumOutputSyle(qint32 style);
    void setMaxSizeEnabled(bool on);
    void setMaxSizeWidth(qint32 width);
    void setMaxSizeHeight(qint32 height);
    // None or empty: the bundle's default text, without marking.
    void setHomeLink(const std::optional<QString> &text);
    void setNextLink(const std::optional<QString> &text);
    void setPreviousLink(const std::optional<QString> &text);
    void setHomeLinkIsParentsName(bool on);
    QString exportQualityString() const;
    // Unknown text gives 0, none or empty 1; empties the cache and marks.
    void setExportQualityString(const std::optional<QString> &text);
    void setPhotoScale(float scale);
    void setPhotoSpacing(float spacing);
    void setNumberOfPhotoColumns(qint32 columns);  // no mark of its own
    void setShowExifTags(bool on);                 // always marks
    void setShowMissingExifTags(bool on);          // always marks
    void setExifKeys(const QMPhotoEXIFInfoList &keys);  // marks for another list
    void setIgnoreiPhoto(bool on);
    void setSlideshowDisplayControls(bool on);
    void setSlideshowDisplayInfo(bool on);
    void setSlideshowActivateOnRollover(bool on);
    void setSlideshowLinkToLargeImages(bool on);
    void setSlideshowShowLoadingIcon(bool on);
    void setSlideshowBackgroundColour(const std::optional<QColor> &colour);  // none is a change
    void setSlideshowTransition(qint32 index);
    void setSlideshowTransitionSpeed(float speed);
    void setSlideshowScaleIndex(qint32 index);
    void setSlideshowImagePause(float pause);
    void setSlideshowKenBurnsEffect(qint32 index);
    void setSlideshowKenBurnsInterval(float interval);
    void setSlideshowKenBurnsVariation(float variation);
    void setSlideshowWaitForSound(bool on);
    void setSlideshowMusicVolume(float volume);
    void setSlideshowUseFlickr(bool on);
    void setSlideshowFlickrURL(const std::optional<QString> &url);  // none is a change
    void setSlideshowWidth(qint32 width);
    void setSlideshowHeight(qint32 height);
    void setMusicFile(const QString &path);

    // The EXIF display defaults shared by every album page.
    void savePluginDefaults();
    void clearPluginDefaults();
    void revertToPluginDefaults();

    // ---- albums
    // Built on first use: one new user album, then the library's albums.
    QList<iPhotoLibraryAlbumPtr> albums();
    // Replaces the list (the selection stays when its album is still there).
    void setAlbums(const QList<iPhotoLibraryAlbumPtr> &albums);
    QList<iPhotoLibraryAlbumPtr> userAlbums();
    int countUserAlbums() { return int(userAlbums().size()); }
    iPhotoLibraryAlbumPtr selectedAlbum() const { return snapshot().selectedAlbum; }
    // Marks the page; a library album clears ignoreiPhoto and gets the library's
    // comments where its own are empty. The album's own order is shown.
    void selectAlbum(const iPhotoLibraryAlbumPtr &album);
    // The selected album's images as the editor shows them.
    QList<iPhotoImagePtr> arrangedImages() const;
    void setArrangedImages(const std::optional<QList<iPhotoImagePtr>> &images);
    // The enabled ones among them.
    QList<iPhotoImagePtr> selectedImages() const;
    // A number: the library album of that ID; a text: the first album of the list so named.
    iPhotoLibraryAlbumPtr findAlbumByID(const QVariant &identifier);
    // Adds the user's file to the selected album: at `index`, or at the end
    // (answering false) when the index is negative or past it.
    bool addImageToCurrentAlbumFromFile(const QString &path, qsizetype index);

    // ---- library load outcomes
    struct LoadOutcome {
        bool missing = false;
        bool empty = false;
        bool unreadable = false;
        std::optional<QString> failedPath;
        std::optional<QString> parseError;
    };
    // True when the library at `path` (none: the usual place) loaded without a problem.
    bool loadiPhotoFromPath(const std::optional<QString> &path);
    const LoadOutcome &loadOutcome() const { return m_outcome; }
    // Shows the alert for the last load's outcome; false without one or while
    // the library is ignored.
    bool showiPhotoLibraryAlbumAlerts();
    void iphotoMissingAlert(const std::optional<QString> &path, const std::optional<QString> &message);
    void invalidAlbumAlert(const QString &errorText, const std::optional<QString> &path);
    // Lets the user choose the library's folder until one loads or the user gives up.
    void browseForiPhotoLibraryAlbum();
    bool userImagesMissingOnLoad() const { return m_userImagesMissingOnLoad; }
    bool selectedAlbumMissingOnLoad() const { return m_selectedAlbumMissingOnLoad; }
    // The title of this page's alerts.
    QString alertTitle() const;

protected:
    QHash<QString, PluginSettingSetter> pluginSettingSetters() override;

private:
    // Nothing is announced while a stored page is read.
    class QuietReading {
    public:
        explicit QuietReading(QMPhotoPlugin &plugin) : m_plugin(plugin) { ++m_plugin.m_quiet; }
        ~QuietReading() { --m_plugin.m_quiet; }

    private:
        QMPhotoPlugin &m_plugin;
    };
    struct Setting;
    static const QList<Setting> &settings();
    // Stores the change; on a difference runs `effect` and marks (unless told not to).
    bool change(const std::function<void(State &)> &apply, const std::function<void()> &effect = {}, bool mark = true);
    void markAsChanged();
    void initDefaults();
    QString linkDefault(const QString &key) const;
    void setLink(QString State::*field, const QString &key, const std::optional<QString> &text);
    QList<iPhotoLibraryAlbumPtr> readerAlbums();
    // The library alert with OK, Cancel and "Ignore iPhoto"; true for OK.
    bool libraryAlert(const QString &message);
    void userImagesMissingAlert(const QString &title, bool searchForFiles);
    void selectedAlbumMissingAlert(const QString &title);
    bool rebaseUserFiles(const QString &documentPath);
    void settleCacheOwner();
    iPhotoImagePtr userImage(const QString &path, const std::optional<QMFileReference> &reference);
    void readUserAlbum(const QVariantMap &record, bool replaceFirst);
    QVariantMap userAlbumRecord(const iPhotoLibraryAlbumPtr &album, const State &state) const;

    struct ExportRun;
    static platform::MaybeError writeExportFile(const QString &path, const QByteArray &bytes);
    // The slideshow step (QMPhotoPlugin+Slideshow.cpp): "monoslideshow.xml",
    // "slideshow.swf" and the music into `folder`, and the page body; a failure
    // goes to `addError` and answers "".
    QString exportSlideshowAlbum(const State &state, const QVariantMap &params, const QString &folder,
                                 const std::vector<QMPhotoSlideshow::Image> &images,
                                 const std::function<void(const QString &)> &addError);
    static QList<iPhotoImagePtr> selectedImagesOf(const State &state);
    static iPhotoImagePtr imageFromFullResLink(const QString &subpageID, const State &state);

    QMPluginModel<State> m_model;
    std::atomic<bool> m_cancelExport{false};
    std::mutex m_progressLock;
    std::optional<QString> m_pendingProgress;
    std::unique_ptr<iPhotoInterface> m_iphoto;
    std::unique_ptr<QMPhotoCache> m_cache;
    LoadOutcome m_outcome;
    qint32 m_loadedArchiveVersion = 0;
    bool m_userImagesMissingOnLoad = false;
    bool m_selectedAlbumMissingOnLoad = false;
    bool m_documentWasLoaded = false;
    bool m_logging = false;
    int m_quiet = 0;  // > 0 while a stored page is read
    QString m_lastDocumentPath;
    QMetaObject::Connection m_quitConnection;
    platform::ObserverToken m_readerToken;
    platform::ObserverToken m_exifToken;
};
