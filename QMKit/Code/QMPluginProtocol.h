#pragma once
// The contract between the host and every page plug-in.
//
// A plug-in is an object (QMPluginProtocol; the program's own plug-ins derive
// from QMAbstractPlugin) plus its class (QMPluginClass): what the host asks
// before any instance exists, and how it makes instances. Plug-in objects are
// shared (QMPluginPtr) and never have a QObject parent.
//
// Calls the host makes only when a plug-in answers them are virtuals whose
// defaults answer nothing: std::nullopt, an invalid QVariant, a null pointer, or
// nothing done. Where "answers nothing" and "answers none" differ for the host,
// the answer is an optional around a value that can itself be none.
//
// Export calls (renderForPage, contentHTML, the extra-files calls, sidebarHTML,
// pageContentHeaders, pageContentPrefix, shortName) arrive on the exporter's
// worker thread; the others on the main thread.
//
// Also here: the plug-in notification names, the registry of plug-in classes by
// class name, and the process-wide map from a plug-in to the page that holds it.

#include "Platform/Export.h"
#include "FHVavaruvo.h"
#include "Platform/Bundle.h"
#include "Platform/KeyedArchive.h"
#include "QM40Document.h"
#include "QM40Page.h"
#include "QMExportParameters.h"

#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>

class FHHTMLPackage;
class QMPluginClass;
class QMPluginProtocol;
class QWidget;

using QMPluginPtr = std::shared_ptr<QMPluginProtocol>;

// What a plug-in library's entry function returns; the host refuses any other.
inline constexpr int kQMPluginInterfaceVersion = 1;

// Posted synchronously, on the calling thread, to the default notification center.
// Object: the plug-in (as QObject *); the host marks the plug-in's page and itself changed.
inline const QString kQMPluginChangedNotification = QStringLiteral("com.fernhollow.quillmere.plugin.changed");
// Object: the plug-in; the host marks every other page changed.
inline const QString kQMPluginChangedInvertNotification =
    QStringLiteral("com.fernhollow.quillmere.plugin.changed.invert");
// Object: {"plugin": the plug-in, "message": the text (left out when none), "progress": double}.
inline const QString kQMPluginExportStatusNotification =
    QStringLiteral("com.fernhollow.quillmere.plugin.exportstatus");
// Object: the plug-in's document (as QObject *), or a text attachment.
inline const QString kQMMediaChangedNotification = QStringLiteral("com.fernhollow.quillmere.media.changed");
// Object: the plug-in; the host selects its page and shows the page settings.
inline const QString kQMPluginPageSettingsRequestNotification =
    QStringLiteral("com.fernhollow.quillmere.plugin.pagesettingsrequest");
// Object: the document; user info {kQMDocumentViewDidSwitchTabsUserInfoKeyMode:
// the new view mode, 0 edit, 1 preview, 2 code}. Posted once per switch.
inline const QString kQMDocumentViewDidSwitchTabs = QStringLiteral("QMDocumentViewDidSwitchTabs");
inline const QString kQMDocumentViewDidSwitchTabsUserInfoKeyMode = QStringLiteral("QMDocumentViewDidSwitchTabsUserInfoKeyMode");
// Object: the media attributes of the double-clicked attachment.
inline const QString kQMPluginDoubleClickedMediaNotification =
    QStringLiteral("com.fernhollow.quillmere.plugin.doubleclickedmedia");

// The plug-in object. Export parameter dictionaries are those of QMExportParameters.h.
class TESSARINE_EXPORT QMPluginProtocol {
public:
    virtual ~QMPluginProtocol() = default;

    // The object's class (what the platform called [self class]).
    virtual const QMPluginClass &pluginClass() const = 0;

    // --- Required -------------------------------------------------------------

    // Parent window of the plug-in's sheets; also names its temporary folders.
    virtual QWidget *documentWindow() const = 0;
    // Sent with the document's window whenever the page's document is set.
    virtual void setDocumentWindow(QWidget *window) = 0;
    virtual QString uniqueID() const = 0;
    virtual void setUniqueID(const QString &uniqueID) = 0;
    // Shown in the document window's edit area; owned by the plug-in.
    virtual QWidget *userInteractionAndEditingView() = 0;
    // Shown in the page inspector's plug-in options pane when not none.
    virtual QWidget *optionsAndConfigurationView() = 0;
    virtual QVariant valueForThemeSpecificOptionKey(const QString &key) const = 0;
    virtual void setValueForThemeSpecificOptionKey(const QVariant &value, const QString &key) = 0;
    // Files to put beside the page: absolute paths, {"name", "path"} and content packages.
    virtual std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) = 0;
    // The page body: a string or a content package (QVariantMap); invalid for none.
    virtual QVariant contentHTML(const QVariantMap &params) = 0;
    virtual std::optional<QString> sidebarHTML(const QVariantMap &params) = 0;
    virtual std::optional<QString> pageContentHeaders(const QVariantMap &params) = 0;
    // {"uniqueID", "name", "settings": {key: {"value", "display", "enabled"}}}.
    virtual std::optional<QVariantMap> pluginSettings() = 0;
    virtual void setPluginSettings(const QVariantMap &settings) = 0;
    virtual bool acceptsPluginSettings(const QVariantMap &settings) const = 0;
    virtual bool providesPluginSettings() const = 0;

    // --- Optional -------------------------------------------------------------

    // Text put in front of the finished page file.
    virtual std::optional<QString> pageContentPrefix(const QVariantMap &params)
    {
        (void)params;
        return std::nullopt;
    }
    // The user cancelled an export (main thread; the plug-in only records it).
    // Answers whether the plug-in handles this; the host logs for those that don't.
    virtual bool cancelExport() { return false; }
    // Re-encodes oversized images of the page; answers their count.
    virtual std::optional<quint64> normaliseImages() { return std::nullopt; }
    // Whether normaliseImages is answered, asked without normalising (the host
    // lists the page types that cannot be normalised). Overridden with it.
    virtual bool answersNormaliseImages() const { return false; }
    // Sent after setDocumentWindow() whenever the page's document is set.
    virtual void setDocument(QM40Document *document) { (void)document; }
    virtual void pluginWasDeselected() {}
    virtual void pluginWasSelected() {}
    // The page through a package instead of contentHTML(). Outer none: the plug-in
    // doesn't render this way; inner null: it rendered nothing.
    virtual std::optional<std::shared_ptr<FHHTMLPackage>> renderForPage(const QMExportParameters &params)
    {
        (void)params;
        return std::nullopt;
    }
    // The plug-in's data as a sandwich, stored as the page's "Data".
    virtual FHVavaruvoPtr vavaruvo() const { return nullptr; }
    // Replacements for the class's name, author, homepage and class name and for
    // the keyed archive of the plug-in in the page's stored plug-in record.
    virtual std::optional<QString> archivingName() const { return std::nullopt; }
    virtual std::optional<QString> archivingAuthor() const { return std::nullopt; }
    virtual QUrl archivingHomepageURL() const { return QUrl(); }
    virtual std::optional<QString> archivingClassName() const { return std::nullopt; }
    virtual std::optional<QByteArray> archivingData() const { return std::nullopt; }
    // Names the plug-in's folder in the site's common plug-in files folder when not empty.
    virtual std::optional<QString> shortName() const { return std::nullopt; }
    // Replaces the extension of the page's file name ("php").
    virtual std::optional<QString> overrideFileExtension() const { return std::nullopt; }
    // {"url", "target"}: the page is a link to "url"; none keeps a normal page.
    virtual std::optional<QVariantMap> contentURL() const { return std::nullopt; }
    // Link targets inside the page: {"title", "pageID", "subpageID", "anchorID", "children"}.
    virtual std::optional<QVariantList> internalPageLinks() const { return std::nullopt; }
    // The file (inside the page's files folder) and the display name of a sub-page.
    // Outer none: the plug-in doesn't map sub-pages; a null QString: it knows none.
    virtual std::optional<QString> internalPageLinkFileMapper(const QString &subpageID) const
    {
        (void)subpageID;
        return std::nullopt;
    }
    virtual std::optional<QString> internalPageLinkNameMapper(const QString &subpageID) const
    {
        (void)subpageID;
        return std::nullopt;
    }
    virtual void documentWasLoaded() {}
    // The document was saved under another path (Save As) and now lives there.
    virtual void documentDidMove() {}
    virtual void postPublishActions() {}
    virtual void unloadPluginOnDocumentClose() {}
    virtual void releaseViews() {}
    // Source of pluginSettings(): settingKey -> settings entry.
    virtual std::optional<QVariantMap> populatePluginSettings() { return std::nullopt; }
    // The plug-in's own objects below its page in object paths.
    virtual QVariant objectForPathComponent(const QString &component) const
    {
        (void)component;
        return QVariant();
    }
    virtual std::optional<bool> wantsAsyncExport() const { return std::nullopt; }
    // Regenerate media output (the publishing cache was cleared).
    virtual void allMediaAttributesChanged() {}
    // The media attributes the host's media inspector edits in place (main thread)
    // when no attachment is current; none by default.
    virtual QVariantMap *currentMediaAttributes() { return nullptr; }
    virtual void currentMediaAttributesChanged() {}
};

Q_DECLARE_METATYPE(QMPluginPtr)

// The class of a plug-in: its class calls and how instances are made.
class TESSARINE_EXPORT QMPluginClass {
public:
    virtual ~QMPluginClass() = default;

    virtual QString className() const = 0;
    // Its superclasses, nearest first (for keyed archives).
    virtual QStringList superclassNames() const = 0;

    // Sent once at activation; false keeps the plug-in from being used.
    virtual bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle) const = 0;
    virtual std::optional<QString> pluginName() const = 0;
    virtual std::optional<QString> pluginAuthor() const = 0;
    // A new image at every call; null for none.
    virtual QImage pluginIcon() const = 0;
    virtual std::optional<QString> pluginDescription() const = 0;
    // True: the add-page sheet shows "PluginDescription/index.html" of the bundle.
    virtual bool hasHTMLDescription() const = 0;
    // Files shared by all pages of the plug-in.
    virtual std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) const = 0;
    // A new instance for a page of `document` (made with the document when the
    // class can, else without).
    virtual QMPluginPtr create(QM40Document *document) const = 0;

    // Optional.
    virtual QMPluginPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo) const
    {
        (void)vavaruvo;
        return nullptr;
    }
    virtual QUrl pluginHomepageURL() const { return QUrl(); }
    // Any valid answer: an activated class that is kept but not listed as a page type.
    virtual QVariant pluginType() const { return QVariant(); }
    // The classes besides its own that the class's archives hold, which readers
    // of stored pages allow while decoding it.
    virtual QStringList archiveClasses() const { return {}; }

    // Classes by name. Registering a name again replaces it; classes live as long
    // as the process (plug-in libraries are never unloaded).
    static void registerPluginClass(const QMPluginClass &pluginClass);
    static const QMPluginClass *pluginClassNamed(const QString &className);
    // The archiveClasses() of every registered class, for readers of archives that
    // may hold any installed plug-in.
    static QStringList registeredArchiveClasses();
};

// The class of T, from T's static class calls. T is a QObject with Q_OBJECT (its
// meta-object gives the class name and superclasses) and implements
// QMPluginProtocol, normally through QMAbstractPlugin, whose static defaults T
// hides with its own: initializeClass, pluginName, pluginAuthor, pluginIcon,
// pluginDescription, hasHTMLDescription, classExtraFilesNeededInExportFolder.
// Optional statics, used when T declares them: withDocument(QM40Document *)
// (otherwise instances are default-constructed), createWithVavaruvo,
// pluginHomepageURL, pluginType, archiveClasses. A constructor T(platform::KeyedUnarchiver &)
// makes the class decodable from keyed archives.
template <class T>
class QMPluginClassOf final : public QMPluginClass {
    static_assert(QtPrivate::HasQ_OBJECT_Macro<T>::Value, "a plug-in class declares Q_OBJECT");
    static_assert(std::is_base_of_v<QMPluginProtocol, T>, "a plug-in class implements QMPluginProtocol");

public:
    static const QMPluginClassOf &shared()
    {
        static const QMPluginClassOf instance;
        return instance;
    }

    // Registers the class by name and, when it decodes from keyed archives, with
    // the shared archive class registry.
    static void registerClass()
    {
        const QMPluginClassOf &self = shared();
        QMPluginClass::registerPluginClass(self);
        if constexpr (std::is_base_of_v<platform::Archivable, T>
                      && std::is_constructible_v<T, platform::KeyedUnarchiver &>) {
            platform::ClassRegistry::shared().registerClass(
                self.className(), self.superclassNames(),
                [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr { return std::make_shared<T>(coder); });
        }
    }

    QString className() const override { return QString::fromLatin1(T::staticMetaObject.className()); }
    QStringList superclassNames() const override
    {
        QStringList names;
        for (const QMetaObject *meta = T::staticMetaObject.superClass(); meta && meta != &QObject::staticMetaObject;
             meta = meta->superClass())
            names.append(QString::fromLatin1(meta->className()));
        return names;
    }

    bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle) const override
    {
        return T::initializeClass(bundle);
    }
    std::optional<QString> pluginName() const override { return T::pluginName(); }
    std::optional<QString> pluginAuthor() const override { return T::pluginAuthor(); }
    QImage pluginIcon() const override { return T::pluginIcon(); }
    std::optional<QString> pluginDescription() const override { return T::pluginDescription(); }
    bool hasHTMLDescription() const override { return T::hasHTMLDescription(); }
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) const override
    {
        return T::classExtraFilesNeededInExportFolder(params);
    }
    QMPluginPtr create(QM40Document *document) const override
    {
        if constexpr (requires { { T::withDocument(document) } -> std::convertible_to<QMPluginPtr>; }) {
            return T::withDocument(document);
        } else if constexpr (std::is_default_constructible_v<T>) {
            (void)document;
            return std::make_shared<T>();
        } else {
            (void)document;
            return nullptr;
        }
    }
    QMPluginPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo) const override
    {
        if constexpr (requires { { T::createWithVavaruvo(vavaruvo) } -> std::convertible_to<QMPluginPtr>; })
            return T::createWithVavaruvo(vavaruvo);
        else
            return QMPluginClass::createWithVavaruvo(vavaruvo);
    }
    QUrl pluginHomepageURL() const override
    {
        if constexpr (requires { { T::pluginHomepageURL() } -> std::convertible_to<QUrl>; })
            return T::pluginHomepageURL();
        else
            return QMPluginClass::pluginHomepageURL();
    }
    QVariant pluginType() const override
    {
        if constexpr (requires { { T::pluginType() } -> std::convertible_to<QVariant>; })
            return T::pluginType();
        else
            return QMPluginClass::pluginType();
    }
    QStringList archiveClasses() const override
    {
        if constexpr (requires { { T::archiveClasses() } -> std::convertible_to<QStringList>; })
            return T::archiveClasses();
        else
            return QMPluginClass::archiveClasses();
    }

private:
    QMPluginClassOf() = default;
};

// The process-wide map from a plug-in to the page that holds it. The map keeps
// the plug-in alive while it is recorded and holds the page weakly: a page that
// is gone answers none. The page must be a QObject. Safe from any thread; the
// host changes it on the main thread.

// Records plugin -> page, replacing an earlier entry. A none plug-in, or a page
// that is not a QObject, records nothing and fails the soft check; a none page
// removes the plug-in's entry.
TESSARINE_EXPORT void SetQMPageForPlugin(QM40Page *page, const QMPluginPtr &plugin);
TESSARINE_EXPORT QM40Page *QMPageForPlugin(const QMPluginProtocol *plugin);
TESSARINE_EXPORT void QMRemovePageForPlugin(const QMPluginProtocol *plugin);
// The recorded page's document; none when no page is recorded.
TESSARINE_EXPORT QM40Document *QMDocumentForPlugin(const QMPluginProtocol *plugin);
