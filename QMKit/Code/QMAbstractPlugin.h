#pragma once
// The base class of every page plug-in: neutral answers to the whole protocol and
// the services plug-ins use (notifications to the host, per-page temporary
// folders, per-class defaults and shared storage, copying settings between
// pages, the style block of plug-in-made sub-pages, paths to theme files and the
// content packages by which a plug-in hands the exporter files to write).
//
// A concrete plug-in declares Q_OBJECT, answers pluginClass() with
// QMPluginClassOf<itself>::shared(), and hides the static class calls below with
// its own. It is owned through QMPluginPtr and is never given a QObject parent.
// One made on the main thread is destroyed there too (its views are widgets): a
// worker lets go of its last reference on the main thread.
// Keyed archives: the base writes and reads nothing; subclasses code their own
// state (a constructor taking platform::KeyedUnarchiver & makes them decodable).

#include "Platform/Export.h"
#include "Platform/KeyedArchive.h"
#include "QMPluginProtocol.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>
#include <mutex>

class FHHTML;

// Content package keys.
namespace QMContentPackageKeys {
inline const QString kName = QStringLiteral("name");
inline const QString kSubstitutions = QStringLiteral("substitutions");
inline const QString kContent = QStringLiteral("content");
inline const QString kEntireHTML = QStringLiteral("entirehtml");
inline const QString kContentData = QStringLiteral("contentdata");
inline const QString kDestination = QStringLiteral("destination");
inline const QString kPath = QStringLiteral("path");
}  // namespace QMContentPackageKeys

// What all instances of one plug-in class share (for example a cache of parsed
// files). Take the lock around every use of the dictionary; it is recursive, and
// the object is BasicLockable (std::lock_guard works on it).
class TESSARINE_EXPORT QMSharedStorage {
public:
    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }
    QVariantMap &storage() { return m_storage; }

private:
    std::recursive_mutex m_lock;
    QVariantMap m_storage;
};

// A public class of the kit that nothing makes.
class TESSARINE_EXPORT QMPageError {
public:
    long level() const { return 0; }
    std::optional<QString> reason() const { return std::nullopt; }
};

class TESSARINE_EXPORT QMAbstractPlugin : public QObject, public QMPluginProtocol, public platform::Archivable {
    Q_OBJECT
public:
    QMAbstractPlugin();
    ~QMAbstractPlugin() override;

    // --- Class calls: the defaults a subclass hides with its own statics -------

    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle);  // false
    static std::optional<QString> pluginName();
    static std::optional<QString> pluginAuthor();
    static QImage pluginIcon();
    static std::optional<QString> pluginDescription();
    static bool hasHTMLDescription();  // false
    static std::optional<QVariantList> classExtraFilesNeededInExportFolder(const QVariantMap &params);

    // --- The protocol's required calls, answering nothing ----------------------

    // The window of document().
    QWidget *documentWindow() const override;
    void setDocumentWindow(QWidget *window) override;
    QString uniqueID() const override;
    void setUniqueID(const QString &uniqueID) override;
    QWidget *userInteractionAndEditingView() override;
    QWidget *optionsAndConfigurationView() override;
    QVariant valueForThemeSpecificOptionKey(const QString &key) const override;
    // An invalid value removes the key.
    void setValueForThemeSpecificOptionKey(const QVariant &value, const QString &key) override;
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override;
    QVariant contentHTML(const QVariantMap &params) override;
    std::optional<QString> sidebarHTML(const QVariantMap &params) override;
    std::optional<QString> pageContentHeaders(const QVariantMap &params) override;
    // None unless the plug-in answers populatePluginSettings(); else
    // {"uniqueID", "name" (the plug-in name), "settings" (what it populated)}.
    std::optional<QVariantMap> pluginSettings() override;
    // Applies every entry of "settings" whose "enabled" is true and that has a
    // "value", through pluginSettingSetters(). A key without a setter, or a setter
    // throwing platform::Exception, logs "Error applying plugin settings: <reason>"
    // and the next key is tried; other exceptions pass.
    void setPluginSettings(const QVariantMap &settings) override;
    // False for settings made by this very plug-in; else whether they were made by
    // a plug-in of the same name.
    bool acceptsPluginSettings(const QVariantMap &settings) const override;
    bool providesPluginSettings() const override;

    // Writes nothing.
    QString archiveClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

    // Keeps what an editor holds but has not handed to the plug-in yet. The
    // document calls it on the main thread before a save and before an export or
    // preview reads the page.
    virtual void commitPendingEdits() {}

    // --- Services ---------------------------------------------------------------

    // The document of the page recorded for this plug-in (QMDocumentForPlugin).
    QM40Document *document() const;
    // None without a document; else the document's fileNameOrSaveToFileName().
    std::optional<QString> documentPath() const;
    // The page an export call reads: off the main thread, this plug-in's page in
    // the document's export snapshot when one is set (the live page may change
    // or go meanwhile); else the page recorded for the plug-in.
    const QM40Page *pageForExport() const;

    // Post the plug-in notifications of QMPluginProtocol.h. A plug-in may do more
    // before its change is announced.
    virtual void broadcastPluginChanged();
    void broadcastPluginChangedInvert();
    void broadcastPluginExportStatus(const std::optional<QString> &message, float progress);
    void broadcastMediaChanged();
    void broadcastPluginSettingsRequest();

    // Full paths of the folder's entries, in the order the file system lists them;
    // empty for an empty or missing folder.
    static QStringList directoryContents(const QString &path);

    // The temporary tree, below the private per-process temporary root:
    //   <root>/Quillmere                                 qmTempFilesDirectory
    //   <root>/Quillmere/<pid>                           appTempFilesDirectory
    //   .../<pid>/document-0x<window address>/<unique ID>/<name>   tempFilesDirectory(name, plugin)
    //   .../<pid>/<unique ID>/<name>                     tempFilesDirectory(name, uniqueID)
    // Every level is made (0700) when missing. A name ending in "/" gives a path
    // ending in "/". None, with a logged reason, when a level cannot be made or
    // the unique ID or name is not one path component.
    static std::optional<QString> qmTempFilesDirectory();
    static std::optional<QString> appTempFilesDirectory();
    static std::optional<QString> tempFilesDirectory(const QString &name, const QMPluginProtocol &plugin);
    static std::optional<QString> tempFilesDirectory(const QString &name, const QString &uniqueID);
    std::optional<QString> tempFilesDirectory(const QString &name) const;
    // Makes the folder when nothing is there. True when a folder (not a link to
    // one) is there afterwards; otherwise logs and answers false.
    static bool _createFolder(const QString &path);

    // {"value", "display", "enabled": true}.
    static QVariantMap pluginSettingsValueForDisplay(const QString &display, const QVariant &value);

    // Replaces every "%plugin_page_style_sheets%" (any letter case) in the template
    // with the page's style sheet and script block, paths made for a page `depth`
    // folders further down; answers the template. The parameter "theme" is a QObject
    // whose property "colourTagFiles" lists its colour-tag style sheets. Theme file
    // names that pathToThemeFile() refuses give no element; paths are escaped for
    // their attributes.
    static QString &updatePageTemplate(QString &pageTemplate, const QVariantMap &params, qint64 depth);
    // A new styled-text converter whose files, assets and images folder names are
    // the parameters "filesfoldername", "assetsfoldername" and "imagesfoldername"
    // (the converter's own defaults for those that are missing).
    static FHHTML exporterWithParams(const QVariantMap &params);

    // The path of a theme file as seen from the page. A file name that is not a
    // relative path inside the theme ("", "/x", "../x", "a//b") logs a warning and
    // gives the empty string.
    static QString pathToThemeFile(const QString &file, const QVariantMap &params, qint64 correction);

    // Content packages; a none argument leaves its key out (all none gives {}).
    static QVariantMap contentOnlySubpageWithHTML(const std::optional<QString> &html,
                                                  const std::optional<QString> &name);
    static QVariantMap contentOnlySubpageWithEntireHTML(const std::optional<QString> &html,
                                                        const std::optional<QString> &name);
    static QVariantMap contentOnlySubpageWithData(const std::optional<QByteArray> &data,
                                                  const std::optional<QString> &name);
    static QVariantMap customSubpageWithData(const std::optional<QByteArray> &data, const std::optional<QString> &name,
                                             const std::optional<QString> &destination);

    // The class's dictionary under "Plugins" -> plugin name in the application's
    // user defaults; empty when none is stored. Setting none removes it. A failed
    // save logs "Failed to save plugin defaults for <name>".
    QVariantMap pluginDefaults() const;
    void setPluginDefaults(const std::optional<QVariantMap> &defaults);

    // One storage per plug-in name (per class name for a class without one), for
    // the whole process.
    std::shared_ptr<QMSharedStorage> sharedPluginStorage() const;

protected:
    using PluginSettingSetter = std::function<void(const QVariant &value)>;
    // The keys settings may set on this plug-in, each with its setter.
    virtual QHash<QString, PluginSettingSetter> pluginSettingSetters();

private:
    // The name that keys defaults, storage and settings: pluginClass().pluginName().
    std::optional<QString> ownPluginName() const;

    mutable std::mutex m_lock;
    QString m_uniqueID;
    QVariantMap m_themeSpecificOptions;
};
