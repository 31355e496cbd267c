/*
 * Holds the settings, albums and image order of a photo page in one model, and turns changes to
 * them into cache clearing and a change broadcast. Setters store a value through the model, clear
 * renders that no longer fit and call markAsChanged(), which stays silent while a QuietReading
 * guard is alive. Access by key goes through a table that calls these same setters. The album list
 * is built on first use from the library reader, with user albums ahead of library albums, and
 * several methods rely on that order. The render cache is tied to one document path and is settled
 * again when the document moves.
 */
#include "QMPhotoPlugin.h"

#include "QMPhotoPluginValues_p.h"
#include "QMPhotoResources.h"

#include "QM40Document.h"
#include "QM40Page.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Keys of this plugin's entries in pluginDefaults(). savePluginDefaults() writes them and
// revertToPluginDefaults() reads them, so changing a text loses the defaults a user has saved.
const QString kDefaultExifSettings = QStringLiteral("DefaultExifSettings");
const QString kDefaultShowExifFlag = QStringLiteral("DefaultShowExifFlag");
const QString kDefaultShowMissingExifFlag = QStringLiteral("DefaultShowMissingExifFlag");

// Read once per page, in initDefaults(), and kept in m_logging. Switching the preference on later
// affects pages created from then on.
bool initLogging()
{
    return platform::UserDefaults::standard().boolForKey(QStringLiteral("SnapshelfInitLog"));
}

// Each entry its own, so enabling a tag on one page leaves every other page alone.
QMPhotoEXIFInfoList ownCopies(const QMPhotoEXIFInfoList &list)
{
    QMPhotoEXIFInfoList copies;
    for (const auto &entry : list)
        copies.append(entry->copy());
    return copies;
}

}  // namespace

// ---- the folder chooser -----------------------------------------------------------------

namespace {

// The mutex is created on first use, so it is ready even for a caller that runs during static
// initialization.
std::mutex &chooserLock()
{
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the shared slot itself, so a caller must hold chooserLock() for as long
// as it uses the result.
std::shared_ptr<QMPhotoFolderChooser> &chooser()
{
    static std::shared_ptr<QMPhotoFolderChooser> held;
    return held;
}

}  // namespace

// ---- the page ---------------------------------------------------------------------------

QMPhotoPlugin::QMPhotoPlugin() : m_cache(std::make_unique<QMPhotoCache>())
{
    // The cache is made in the initializer list because setters and the quit handler use m_cache
    // without checking it.
    initDefaults();
}

// Brings a new page to its starting state: the model first, then the quit handler and the EXIF
// observer, and at the end the user's saved defaults on top of the built-in ones.
void QMPhotoPlugin::initDefaults()
{
    m_logging = initLogging();
    if (m_logging)
        platform::log(QStringLiteral("Photo Album -init logging enabled"));
    m_model.update([this](State &state) {
        state = State();
        state.homeLink = linkDefault(QStringLiteral("Home"));
        state.nextLink = linkDefault(QStringLiteral("Next"));
        state.previousLink = linkDefault(QStringLiteral("Previous"));
        state.exifKeys = ownCopies(QMPhotoEXIF::factoryDefaultExifKeys());
    });
    // Without an application object there is no quit signal to wait for; the destructor still
    // clears a cache that isn't persistent.
    if (QCoreApplication *app = QCoreApplication::instance())
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { cleanUpOnQuit(); });
    // Changes of the library's albums and images, and of this page's EXIF entries, mark the page.
    m_exifToken = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPhotoEXIFInfoChangedNotification, QVariant(), [this](const platform::Notification &notification) {
            // The observer isn't limited to one sender, so it also hears about entries of other
            // pages. Comparing addresses with this page's own entries filters them out, which
            // works because the page holds copies rather than shared entries.
            const auto *entry = notification.object.value<QObject *>();
            for (const auto &key : m_model.snapshot().exifKeys) {
                if (key.get() == entry) {
                    markAsChanged();
                    return;
                }
            }
        });
    {
        // The setters used by the revert would otherwise announce a change on a page that has only
        // just been made.
        QuietReading quiet(*this);
        revertToPluginDefaults();
    }
    if (m_logging)
        platform::log(QStringLiteral("-initWithoutLoadingPhotosOrNib finished"));
}

// The quit handler uses m_cache, so it is disconnected here, before the members are destroyed.
// QObject would cut the connection too, but not until its own destructor, after they are gone.
QMPhotoPlugin::~QMPhotoPlugin()
{
    QObject::disconnect(m_quitConnection);
    if (!m_model.snapshot().persistentPhotoCache)
        m_cache->clear();
}

// Makes a new page for a document and reads the library at once. The result is a page even when
// the library can't be read or parsed; the first case switches on ignoreiPhoto, the second shows
// an alert.
QMPluginPtr QMPhotoPlugin::withDocument(QM40Document *document)
{
    auto plugin = std::make_shared<QMPhotoPlugin>();
    // The document is set before the reader is made, so the shared storage is asked for with the
    // document known. setDocument() has no reader to update at this point.
    plugin->setDocument(document);
    platform::log(QStringLiteral("Creating shared storage..."));
    plugin->setiPhoto(iPhotoInterface::createWithStorage(plugin->sharedPluginStorage()));
    const QString path = plugin->m_iphoto->libraryFilePath();
    // An unreadable library isn't an error for the user: the page is returned without an alert,
    // and user albums still work. selectAlbum() switches ignoreiPhoto off again when a library
    // album is chosen.
    if (!QFileInfo(path).isReadable()) {
        if (plugin->m_logging)
            platform::log(QStringLiteral("iPhoto library doesn't exist"));
        QuietReading quiet(*plugin);
        plugin->setIgnoreiPhoto(true);
        return plugin;
    }
    platform::log(QStringLiteral("Photo Album: Using iPhoto library at %1").arg(path));
    // Called for its effect, not its result: it makes the reader go through the library now, so
    // that error() below has something to report. An exception from the parser is caught inside.
    plugin->readerAlbums();
    if (plugin->m_logging)
        platform::log(QStringLiteral("Returned from _iphoto -albums"));
    if (const std::optional<QString> error = plugin->m_iphoto->error(); error && !error->isEmpty())
        plugin->invalidAlbumAlert(*error, path);
    return plugin;
}

bool QMPhotoPlugin::initializeClass(const std::shared_ptr<const platform::Bundle> &bundle)
{
    // The resources take their bundle only when the base class reports true, so a repeated call
    // doesn't replace it.
    const bool first = QMBundlePlugin::initializeClass(bundle);
    if (first)
        QMPhotoResources::setBundle(bundle);
    return first;
}

void QMPhotoPlugin::registerBundleClass()
{
    QMPhotoEXIF::registerArchiving();
    QMFileReference::registerArchiving();
    // A bundle that is already set is kept; this path fills it in when registration comes first.
    if (!QMPhotoResources::bundle()) {
        if (auto bundle = pluginBundle())
            QMPhotoResources::setBundle(bundle);
    }
    QMBundlePlugin::registerBundleClass();
}

QString QMPhotoPlugin::localized(const QString &key)
{
    return QMPhotoResources::localizedString(key);
}

QString QMPhotoPlugin::linkDefault(const QString &key) const
{
    return localized(key);
}

// Takes ownership of a reader, or of null, which leaves the page without one. The old observer is
// dropped and the new one listens to this reader object alone, so changes in another page's
// library don't mark this page.
void QMPhotoPlugin::setiPhoto(std::unique_ptr<iPhotoInterface> reader)
{
    m_iphoto = std::move(reader);
    m_readerToken.reset();
    if (m_iphoto)
        m_readerToken = platform::NotificationCenter::defaultCenter().addObserver(
            kiPhotoInterfaceChanged, QVariant::fromValue(static_cast<QObject *>(m_iphoto.get())),
            [this](const platform::Notification &) { markAsChanged(); });
}

// ---- marking ----------------------------------------------------------------------------

void QMPhotoPlugin::markAsChanged()
{
    // QuietReading guards keep m_quiet away from 0 during loading, defaults and keyed changes.
    // Setters can therefore call this without knowing who called them.
    if (m_quiet == 0)
        broadcastPluginChanged();
}

// The common path of the setters. When update() returns false, neither the effect nor the mark
// happens, so setting the same value again doesn't cost the cached renders. The effect runs after
// the value is stored and before the broadcast, so a listener finds the cache already cleared.
// Pass false for mark when the change shouldn't be announced.
bool QMPhotoPlugin::change(const std::function<void(State &)> &apply, const std::function<void()> &effect, bool mark)
{
    if (!m_model.update(apply))
        return false;
    if (effect)
        effect();
    if (mark)
        markAsChanged();
    return true;
}

// Switching the flag off clears the cache at once instead of waiting for the page to close.
// Switching it on leaves the renders in place.
void QMPhotoPlugin::setPersistentPhotoCache(bool on)
{
    change([on](State &s) { s.persistentPhotoCache = on; }, [this, on] {
        if (!on)
            m_cache->clear();
    });
}
void QMPhotoPlugin::setEnableMPSupport(bool on) { change([on](State &s) { s.enableMPSupport = on; }); }
// Cached renders were made with the former scaling, so they are dropped when the setting changes.
// The export quality below is handled the same way.
void QMPhotoPlugin::setHighQualityScaling(bool on)
{
    change([on](State &s) { s.highQualityScaling = on; }, [this] { m_cache->clear(); });
}
void QMPhotoPlugin::setExportQuality(qint32 quality)
{
    change([quality](State &s) { s.exportQuality = quality; }, [this] { m_cache->clear(); });
}
void QMPhotoPlugin::setShowCaptionsMode(qint32 mode)
{
    change([mode](State &s) { s.showCaptionsMode = mode; });
}
void QMPhotoPlugin::setSquareThumbnails(bool on) { change([on](State &s) { s.squareThumbnails = on; }); }
void QMPhotoPlugin::setValign(qint32 valign) { change([valign](State &s) { s.valign = valign; }); }
// Zero means top, and other values mean bottom.
QString QMPhotoPlugin::valignText() const
{
    return snapshot().valign == 0 ? QStringLiteral("top") : QStringLiteral("bottom");
}
void QMPhotoPlugin::setAlbumOutputSyle(qint32 style) { change([style](State &s) { s.albumOutputSyle = style; }); }
void QMPhotoPlugin::setMaxSizeEnabled(bool on) { change([on](State &s) { s.maxSizeEnabled = on; }); }
void QMPhotoPlugin::setMaxSizeWidth(qint32 width) { change([width](State &s) { s.maxSizeWidth = width; }); }
void QMPhotoPlugin::setMaxSizeHeight(qint32 height) { change([height](State &s) { s.maxSizeHeight = height; }); }

// Shared by the three link setters, with field naming the text to set. Missing or empty text
// stores the localized default for key and doesn't mark the page, so a link can't be left blank
// this way: setHomeLink() with empty text stores the default for "Home".
void QMPhotoPlugin::setLink(QString State::*field, const QString &key, const std::optional<QString> &text)
{
    if (!text || text->isEmpty()) {
        const QString fallback = linkDefault(key);
        change([&](State &s) { s.*field = fallback; }, {}, false);
        return;
    }
    change([&](State &s) { s.*field = *text; });
}
void QMPhotoPlugin::setHomeLink(const std::optional<QString> &text) { setLink(&State::homeLink, QStringLiteral("Home"), text); }
void QMPhotoPlugin::setNextLink(const std::optional<QString> &text) { setLink(&State::nextLink, QStringLiteral("Next"), text); }
void QMPhotoPlugin::setPreviousLink(const std::optional<QString> &text)
{
    setLink(&State::previousLink, QStringLiteral("Previous"), text);
}
void QMPhotoPlugin::setHomeLinkIsParentsName(bool on) { change([on](State &s) { s.homeLinkIsParentsName = on; }); }

// Names the quality for the exported page: 0 is Best, 2 is Medium and 3 is Low, while 1 and
// numbers outside the range give High.
QString QMPhotoPlugin::exportQualityString() const
{
    switch (snapshot().exportQuality) {
    case 0:
        return QStringLiteral("Best");
    case 2:
        return QStringLiteral("Medium");
    case 3:
        return QStringLiteral("Low");
    default:
        return QStringLiteral("High");
    }
}

// The reverse of exportQualityString(): the position in names is the stored number, so the order
// of the list must not change. "Medium" gives 2, and missing or empty text counts as "High", which
// gives 1. An unknown name makes indexOf() return -1, which is raised to 0, the number for "Best".
void QMPhotoPlugin::setExportQualityString(const std::optional<QString> &text)
{
    const QString name = text && !text->isEmpty() ? *text : QStringLiteral("High");
    static const QStringList names{QStringLiteral("Best"), QStringLiteral("High"), QStringLiteral("Medium"), QStringLiteral("Low")};
    setExportQuality(qint32(std::max<qsizetype>(0, names.indexOf(name))));
    // setExportQuality() does nothing for an unchanged number, so the clearing and the mark are
    // repeated here and happen for the same name too.
    m_cache->clear();
    markAsChanged();
}

void QMPhotoPlugin::setPhotoScale(float scale) { change([scale](State &s) { s.scale = scale; }); }
// Both directions get the same value. The spacing key and the settings panel read back hspacing
// alone, so the two have to stay equal.
void QMPhotoPlugin::setPhotoSpacing(float spacing)
{
    change([spacing](State &s) {
        s.hspacing = spacing;
        s.vspacing = spacing;
    });
}
// Doesn't mark the page by itself. A change through setValueForKey() does, since that method marks
// afterwards.
void QMPhotoPlugin::setNumberOfPhotoColumns(qint32 columns)
{
    change([columns](State &s) { s.columns = columns; }, {}, false);
}
// Goes past change(), so the page is marked even when the flag already had this value. The flag
// for missing tags does the same.
void QMPhotoPlugin::setShowExifTags(bool on)
{
    m_model.update([on](State &s) { s.showExifTags = on; });
    markAsChanged();
}
void QMPhotoPlugin::setShowMissingExifTags(bool on)
{
    m_model.update([on](State &s) { s.showMissingExifTags = on; });
    markAsChanged();
}
// Stores the entries it is given without copying them. Pass entries that belong to this page, as
// revertToPluginDefaults() does, or switching a tag would show on other pages as well.
void QMPhotoPlugin::setExifKeys(const QMPhotoEXIFInfoList &keys) { change([&keys](State &s) { s.exifKeys = keys; }); }
void QMPhotoPlugin::setIgnoreiPhoto(bool on) { change([on](State &s) { s.ignoreiPhoto = on; }); }
void QMPhotoPlugin::setSlideshowDisplayControls(bool on) { change([on](State &s) { s.slideshowDisplayControls = on; }); }
void QMPhotoPlugin::setSlideshowDisplayInfo(bool on) { change([on](State &s) { s.slideshowDisplayInfo = on; }); }
void QMPhotoPlugin::setSlideshowActivateOnRollover(bool on)
{
    change([on](State &s) { s.slideshowActivateOnRollover = on; });
}
void QMPhotoPlugin::setSlideshowLinkToLargeImages(bool on)
{
    change([on](State &s) { s.slideshowLinkToLargeImages = on; });
}
void QMPhotoPlugin::setSlideshowShowLoadingIcon(bool on) { change([on](State &s) { s.slideshowShowLoadingIcon = on; }); }
// An empty colour removes the setting and marks the page even if there was none. An actual colour
// goes through change(), which marks on a difference.
void QMPhotoPlugin::setSlideshowBackgroundColour(const std::optional<QColor> &colour)
{
    if (!colour) {
        m_model.update([](State &s) { s.slideshowBackgroundColour.reset(); });
        markAsChanged();
        return;
    }
    change([&colour](State &s) { s.slideshowBackgroundColour = colour; });
}
void QMPhotoPlugin::setSlideshowTransition(qint32 index) { change([index](State &s) { s.slideshowTransition = index; }); }
void QMPhotoPlugin::setSlideshowTransitionSpeed(float speed)
{
    change([speed](State &s) { s.slideshowTransitionSpeed = speed; });
}
void QMPhotoPlugin::setSlideshowScaleIndex(qint32 index) { change([index](State &s) { s.slideshowScaleIndex = index; }); }
void QMPhotoPlugin::setSlideshowImagePause(float pause) { change([pause](State &s) { s.slideshowImagePause = pause; }); }
void QMPhotoPlugin::setSlideshowKenBurnsEffect(qint32 index)
{
    change([index](State &s) { s.slideshowKenBurnsEffect = index; });
}
void QMPhotoPlugin::setSlideshowKenBurnsInterval(float interval)
{
    change([interval](State &s) { s.slideshowKenBurnsInterval = interval; });
}
void QMPhotoPlugin::setSlideshowKenBurnsVariation(float variation)
{
    change([variation](State &s) { s.slideshowKenBurnsVariation = variation; });
}
void QMPhotoPlugin::setSlideshowWaitForSound(bool on) { change([on](State &s) { s.slideshowWaitForSound = on; }); }
void QMPhotoPlugin::setSlideshowMusicVolume(float volume)
{
    change([volume](State &s) { s.slideshowMusicVolume = volume; });
}
void QMPhotoPlugin::setSlideshowUseFlickr(bool on) { change([on](State &s) { s.slideshowUseFlickr = on; }); }
// Works like the background colour: a missing address resets the setting and marks the page, and a
// given one marks on a difference.
void QMPhotoPlugin::setSlideshowFlickrURL(const std::optional<QString> &url)
{
    if (!url) {
        m_model.update([](State &s) { s.slideshowFlickrURL.reset(); });
        markAsChanged();
        return;
    }
    change([&url](State &s) { s.slideshowFlickrURL = url; });
}
void QMPhotoPlugin::setSlideshowWidth(qint32 width) { change([width](State &s) { s.slideshowWidth = width; }); }
void QMPhotoPlugin::setSlideshowHeight(qint32 height) { change([height](State &s) { s.slideshowHeight = height; }); }
void QMPhotoPlugin::setMusicFile(const QString &path) { change([&path](State &s) { s.musicFile = path; }); }

// ---- set by key -------------------------------------------------------------------------

struct QMPhotoPlugin::Setting {
    QString key;
    // Returns an invalid value for the keys that can be set but not read, exportQualityString and
    // albums, and also for an optional setting that isn't set.
    std::function<QVariant(const State &)> get;
    // False when the value has the wrong type.
    std::function<bool(QMPhotoPlugin &, const QVariant &)> set;
};

// The table behind access by key. Each entry joins a key to a field for reading and to the page's
// own setter for writing, so a value set by key has the same effects on the cache as a direct
// call. The builders below cover the plain types; settings with optional or converted values have
// an entry of their own.
const QList<QMPhotoPlugin::Setting> &QMPhotoPlugin::settings()
{
    using P = QMPhotoPlugin;
    auto boolean = [](const char *key, bool State::*field, void (P::*setter)(bool)) {
        return Setting{QLatin1String(key), [field](const State &s) { return QVariant(s.*field); },
                       [setter](P &p, const QVariant &v) {
                           // The full name is needed because the builder being defined is itself
                           // called boolean. The optional tells a wrong type, which is refused,
                           // from a valid false.
                           const auto value = QMPhotoStored::boolean(v);
                           if (value)
                               (p.*setter)(*value);
                           return bool(value);
                       }};
    };
    // Reading widens the number to qint64, and the builder for fractions widens to double, the
    // same types that go into the stored dictionary.
    auto integer = [](const char *key, qint32 State::*field, void (P::*setter)(qint32)) {
        return Setting{QLatin1String(key), [field](const State &s) { return QVariant(qint64(s.*field)); },
                       [setter](P &p, const QVariant &v) {
                           const auto value = QMPhotoStored::integer(v);
                           if (value)
                               (p.*setter)(*value);
                           return bool(value);
                       }};
    };
    auto real = [](const char *key, float State::*field, void (P::*setter)(float)) {
        return Setting{QLatin1String(key), [field](const State &s) { return QVariant(double(s.*field)); },
                       [setter](P &p, const QVariant &v) {
                           const auto value = QMPhotoStored::real(v);
                           if (value)
                               (p.*setter)(*value);
                           return bool(value);
                       }};
    };
    auto text = [](const char *key, QString State::*field, void (P::*setter)(const std::optional<QString> &)) {
        return Setting{QLatin1String(key), [field](const State &s) { return QVariant(s.*field); },
                       [setter](P &p, const QVariant &v) {
                           // An invalid value is accepted and means no text, which makes setLink()
                           // fall back to the default. Other types are refused without being
                           // converted, so the number 5 doesn't become "5".
                           if (v.isValid() && v.typeId() != QMetaType::QString)
                               return false;
                           (p.*setter)(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
                           return true;
                       }};
    };
    // Built once, on the first call, and shared by the pages. That works because the entries hold
    // member pointers and receive the page as an argument, not a captured pointer.
    static const QList<Setting> table{
        boolean("persistentPhotoCache", &State::persistentPhotoCache, &P::setPersistentPhotoCache),
        boolean("enableMPSupport", &State::enableMPSupport, &P::setEnableMPSupport),
        boolean("highQualityScaling", &State::highQualityScaling, &P::setHighQualityScaling),
        integer("exportQuality", &State::exportQuality, &P::setExportQuality),
        integer("showCaptionsMode", &State::showCaptionsMode, &P::setShowCaptionsMode),
        boolean("squareThumbnails", &State::squareThumbnails, &P::setSquareThumbnails),
        integer("valign", &State::valign, &P::setValign),
        integer("albumOutputSyle", &State::albumOutputSyle, &P::setAlbumOutputSyle),
        boolean("maxSizeEnabled", &State::maxSizeEnabled, &P::setMaxSizeEnabled),
        integer("maxSizeWidth", &State::maxSizeWidth, &P::setMaxSizeWidth),
        integer("maxSizeHeight", &State::maxSizeHeight, &P::setMaxSizeHeight),
        text("homeLink", &State::homeLink, &P::setHomeLink),
        text("nextLink", &State::nextLink, &P::setNextLink),
        text("previousLink", &State::previousLink, &P::setPreviousLink),
        boolean("homeLinkIsParentsName", &State::homeLinkIsParentsName, &P::setHomeLinkIsParentsName),
        Setting{QStringLiteral("exportQualityString"), [](const State &) { return QVariant(); },
                [](P &p, const QVariant &v) {
                    // An invalid value is passed on as no name, which the setter treats as "High".
                    if (v.isValid() && v.typeId() != QMetaType::QString)
                        return false;
                    p.setExportQualityString(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
                    return true;
                }},
        real("scale", &State::scale, &P::setPhotoScale),
        real("spacing", &State::hspacing, &P::setPhotoSpacing),
        integer("columns", &State::columns, &P::setNumberOfPhotoColumns),
        boolean("showExifTags", &State::showExifTags, &P::setShowExifTags),
        boolean("showMissingExifTags", &State::showMissingExifTags, &P::setShowMissingExifTags),
        boolean("ignoreiPhoto", &State::ignoreiPhoto, &P::setIgnoreiPhoto),
        boolean("slideshowDisplayControls", &State::slideshowDisplayControls, &P::setSlideshowDisplayControls),
        boolean("slideshowDisplayInfo", &State::slideshowDisplayInfo, &P::setSlideshowDisplayInfo),
        boolean("slideshowActivateOnRollover", &State::slideshowActivateOnRollover, &P::setSlideshowActivateOnRollover),
        boolean("slideshowLinkToLargeImages", &State::slideshowLinkToLargeImages, &P::setSlideshowLinkToLargeImages),
        boolean("slideshowShowLoadingIcon", &State::slideshowShowLoadingIcon, &P::setSlideshowShowLoadingIcon),
        Setting{QStringLiteral("slideshowBackgroundColour"),
                [](const State &s) { return s.slideshowBackgroundColour ? QVariant(*s.slideshowBackgroundColour) : QVariant(); },
                [](P &p, const QVariant &v) {
                    // Takes a QColor or an invalid value, which removes the colour. A colour
                    // written as text is refused here.
                    if (v.isValid() && v.typeId() != QMetaType::QColor)
                        return false;
                    p.setSlideshowBackgroundColour(v.isValid() ? std::optional<QColor>(v.value<QColor>()) : std::nullopt);
                    return true;
                }},
        integer("slideshowTransition", &State::slideshowTransition, &P::setSlideshowTransition),
        real("slideshowTransitionSpeed", &State::slideshowTransitionSpeed, &P::setSlideshowTransitionSpeed),
        integer("slideshowScaleIndex", &State::slideshowScaleIndex, &P::setSlideshowScaleIndex),
        real("slideshowImagePause", &State::slideshowImagePause, &P::setSlideshowImagePause),
        integer("slideshowKenBurnsEffect", &State::slideshowKenBurnsEffect, &P::setSlideshowKenBurnsEffect),
        real("slideshowKenBurnsInterval", &State::slideshowKenBurnsInterval, &P::setSlideshowKenBurnsInterval),
        real("slideshowKenBurnsVariation", &State::slideshowKenBurnsVariation, &P::setSlideshowKenBurnsVariation),
        boolean("slideshowWaitForSound", &State::slideshowWaitForSound, &P::setSlideshowWaitForSound),
        real("slideshowMusicVolume", &State::slideshowMusicVolume, &P::setSlideshowMusicVolume),
        boolean("slideshowUseFlickr", &State::slideshowUseFlickr, &P::setSlideshowUseFlickr),
        Setting{QStringLiteral("slideshowFlickrURL"),
                [](const State &s) { return s.slideshowFlickrURL ? QVariant(*s.slideshowFlickrURL) : QVariant(); },
                [](P &p, const QVariant &v) {
                    // An invalid value removes the address, and types other than a string are
                    // refused.
                    if (v.isValid() && v.typeId() != QMetaType::QString)
                        return false;
                    p.setSlideshowFlickrURL(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
                    return true;
                }},
        integer("slideshowWidth", &State::slideshowWidth, &P::setSlideshowWidth),
        integer("slideshowHeight", &State::slideshowHeight, &P::setSlideshowHeight),
        Setting{QStringLiteral("albums"), [](const State &) { return QVariant(); },
                [](P &p, const QVariant &v) {
                    // The list replaces the page's albums as a whole. setAlbums() drops a
                    // selection that isn't in it.
                    if (!v.canConvert<QList<iPhotoLibraryAlbumPtr>>())
                        return false;
                    p.setAlbums(v.value<QList<iPhotoLibraryAlbumPtr>>());
                    return true;
                }},
    };
    return table;
}

// Gives the keys in table order, including the two that can be set but not read.
QStringList QMPhotoPlugin::settingKeys()
{
    QStringList keys;
    for (const Setting &setting : settings())
        keys.append(setting.key);
    return keys;
}

// An unknown key, an unset optional and a key that can't be read give the same invalid value, so
// the result alone doesn't tell whether a key exists.
QVariant QMPhotoPlugin::valueForKey(const QString &key) const
{
    const State state = snapshot();
    for (const Setting &setting : settings()) {
        if (setting.key == key)
            return setting.get(state);
    }
    return QVariant();
}

// Sets one value and returns whether its type was accepted. An unknown key returns false and
// leaves the page unmarked, while a known key marks the page even if the value was refused or
// equal to the old one.
bool QMPhotoPlugin::setValueForKey(const QVariant &value, const QString &key)
{
    for (const Setting &setting : settings()) {
        if (setting.key != key)
            continue;
        bool accepted;
        {
            // The guard silences the marks made inside the setter, so one keyed change gives one
            // broadcast. Its block must end before markAsChanged() below, or that call would be
            // silent as well.
            QuietReading quiet(*this);
            accepted = setting.set(*this, value);
        }
        markAsChanged();
        return accepted;
    }
    return false;
}

// Offers the three layout values to the host's settings panel under the keys that
// populatePluginSettings() uses. The functions capture this, so they must not be called once the
// page is gone. The captured key points to a string literal and stays valid.
QHash<QString, QMAbstractPlugin::PluginSettingSetter> QMPhotoPlugin::pluginSettingSetters()
{
    QHash<QString, PluginSettingSetter> setters;
    for (const char *key : {"scale", "spacing", "columns"})
        setters.insert(QLatin1String(key), [this, key](const QVariant &value) { setValueForKey(value, QLatin1String(key)); });
    return setters;
}

// Supplies the panel's present values with their labels. The three keys must match those in
// pluginSettingSetters(), or an edit in the panel would find no setter.
std::optional<QVariantMap> QMPhotoPlugin::populatePluginSettings()
{
    const State state = snapshot();
    return QVariantMap{
        {QStringLiteral("scale"), pluginSettingsValueForDisplay(QStringLiteral("Photo Scale"), double(state.scale))},
        {QStringLiteral("spacing"), pluginSettingsValueForDisplay(QStringLiteral("Photo Spacing"), double(state.hspacing))},
        {QStringLiteral("columns"), pluginSettingsValueForDisplay(QStringLiteral("Number of Columns"), qint64(state.columns))}};
}

// ---- EXIF defaults ----------------------------------------------------------------------

void QMPhotoPlugin::savePluginDefaults()
{
    // Starts from the stored defaults, so entries under other keys survive the save.
    QVariantMap defaults = pluginDefaults();
    const State state = snapshot();
    defaults.insert(kDefaultExifSettings, QMPhotoEXIF::exifKeysInPropertyListForm(state.exifKeys));
    defaults.insert(kDefaultShowExifFlag, state.showExifTags);
    defaults.insert(kDefaultShowMissingExifFlag, state.showMissingExifTags);
    setPluginDefaults(defaults);
}

// Removes the saved defaults as a whole, not just the EXIF entries. The page itself keeps its
// settings until revertToPluginDefaults() is called.
void QMPhotoPlugin::clearPluginDefaults()
{
    setPluginDefaults(std::nullopt);
}

// Loads the saved EXIF choices into this page. Without defaults, or with a tag list that is
// missing, mistyped or empty, the factory list is used, and a missing flag reads as false.
void QMPhotoPlugin::revertToPluginDefaults()
{
    const QVariantMap defaults = pluginDefaults();
    QMPhotoEXIFInfoList list;
    if (!defaults.isEmpty()) {
        const QVariant stored = defaults.value(kDefaultExifSettings);
        if (stored.typeId() == QMetaType::QVariantList)
            list = QMPhotoEXIF::exifKeysFromPropertyListForm(stored.toList());
    }
    // The factory entries are copied because the page later switches its entries in place.
    setExifKeys(list.isEmpty() ? ownCopies(QMPhotoEXIF::factoryDefaultExifKeys()) : list);
    setShowExifTags(defaults.value(kDefaultShowExifFlag).toBool());
    setShowMissingExifTags(defaults.value(kDefaultShowMissingExifFlag).toBool());
}

// ---- albums -----------------------------------------------------------------------------

QList<iPhotoLibraryAlbumPtr> QMPhotoPlugin::readerAlbums()
{
    // Gives the library's albums, or an empty list when there is no reader, no result or a parser
    // exception. Callers that need the reason have to ask the reader's error().
    if (!m_iphoto)
        return {};
    try {
        return m_iphoto->albums().value_or(QList<iPhotoLibraryAlbumPtr>());
    } catch (const platform::Exception &) {
        // The reader keeps the parser's text in error().
        return {};
    }
}

// Returns the page's album list and builds it on first use, creating a reader if there is none. An
// empty user album goes in front of the library's albums, so a library with A and B gives user
// album, A, B, and a list built here has at least one album.
QList<iPhotoLibraryAlbumPtr> QMPhotoPlugin::albums()
{
    if (const State state = snapshot(); state.albums)
        return *state.albums;
    if (!m_iphoto)
        setiPhoto(iPhotoInterface::createWithStorage(sharedPluginStorage()));
    QList<iPhotoLibraryAlbumPtr> list = readerAlbums();
    list.prepend(m_iphoto->createUserAlbum());
    // The model is checked again inside the update, since a list may have been set while the
    // library was being read. The first list wins, and the result is read back from the model so
    // that callers share the same album objects.
    m_model.update([&list](State &s) {
        if (!s.albums)
            s.albums = list;
    });
    return *snapshot().albums;
}

// Replaces the list without marking the page. If the selected album isn't in the new list, the
// selection goes, and the arrangement with it, since it holds that album's images. Albums are
// compared as objects, so a new album with the same name doesn't keep the selection.
void QMPhotoPlugin::setAlbums(const QList<iPhotoLibraryAlbumPtr> &albums)
{
    change([&albums](State &s) {
        s.albums = albums;
        if (s.selectedAlbum && !albums.contains(s.selectedAlbum)) {
            s.selectedAlbum.reset();
            s.arrangedImages.reset();
        }
    }, {}, false);
}

// Collects the editable albums at the head of the list and stops at the first library album.
QList<iPhotoLibraryAlbumPtr> QMPhotoPlugin::userAlbums()
{
    QList<iPhotoLibraryAlbumPtr> users;
    for (const iPhotoLibraryAlbumPtr &album : albums()) {
        if (!album->editable())
            break;
        users.append(album);
    }
    return users;
}

// Handles a choice made by the user. The arrangement is reset together with the selection, because
// it lists images of the album selected before. Choosing the same album again changes nothing once
// there is no arrangement to reset.
void QMPhotoPlugin::selectAlbum(const iPhotoLibraryAlbumPtr &album)
{
    if (!change([&album](State &s) {
            s.selectedAlbum = album;
            s.arrangedImages.reset();
        }))
        return;
    // Choosing a library album shows that the library is wanted, so ignoreiPhoto is lifted and the
    // album's comments are fetched. A user album needs neither.
    if (album && !album->editable()) {
        setIgnoreiPhoto(false);
        if (m_iphoto)
            m_iphoto->importComments(*album, false);
    }
}

// An arrangement made on the page comes first; without one the selected album's own order is used.
// With no selection and no arrangement the list is empty.
QList<iPhotoImagePtr> QMPhotoPlugin::arrangedImages() const
{
    const State state = snapshot();
    if (state.arrangedImages)
        return *state.arrangedImages;
    return state.selectedAlbum ? state.selectedAlbum->images() : QList<iPhotoImagePtr>();
}

// Passing no list returns the page to the album's own order, whereas an empty list is an
// arrangement without images.
void QMPhotoPlugin::setArrangedImages(const std::optional<QList<iPhotoImagePtr>> &images)
{
    change([&images](State &s) { s.arrangedImages = images; });
}

QList<iPhotoImagePtr> QMPhotoPlugin::selectedImages() const
{
    return selectedImagesOf(snapshot());
}

// Looks a number up by ID in the library reader and a string by name in albums(). If names repeat,
// the first one in the list is found, so user albums come before library albums. Other types, such
// as an invalid value, give null.
iPhotoLibraryAlbumPtr QMPhotoPlugin::findAlbumByID(const QVariant &identifier)
{
    switch (identifier.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return m_iphoto ? m_iphoto->findAlbum(identifier.toULongLong()) : nullptr;
    case QMetaType::QString:
        for (const iPhotoLibraryAlbumPtr &album : albums()) {
            if (album->name() == identifier.toString())
                return album;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// Adds a file to the selected album and returns true only if it went in at index. An index outside
// the present images appends instead and returns false: with three images, 1 inserts, while 3 and
// -1 append. False is also the answer when no album is selected, and then nothing is added.
bool QMPhotoPlugin::addImageToCurrentAlbumFromFile(const QString &path, qsizetype index)
{
    const iPhotoLibraryAlbumPtr album = selectedAlbum();
    if (!album)
        return false;
    const iPhotoImagePtr image = userImage(path, std::nullopt);
    QList<iPhotoImagePtr> images = album->images();
    const bool inserted = index >= 0 && index < images.size();
    if (inserted)
        images.insert(index, image);
    else
        images.append(image);
    album->setImages(images);
    // An existing arrangement doesn't contain the new image and would hide it, so the page goes
    // back to the album's order.
    m_model.update([](State &s) { s.arrangedImages.reset(); });
    return inserted;
}

// Makes an image for a user album from a path, a stored reference or both. The order of the calls
// matters, because setPath() acts differently once a base path is set.
iPhotoImagePtr QMPhotoPlugin::userImage(const QString &path, const std::optional<QMFileReference> &reference)
{
    auto image = std::make_shared<iPhotoImage>();
    image->setSharedStorage(sharedPluginStorage());
    // The path first: with a base set it would replace a stored reference.
    image->setPath(path);
    image->setReference(reference);
    image->setReferencePath(documentPath().value_or(QString()));
    // With the base now in place, setting the path again lets the image make a reference of its
    // own. A stored reference is left alone.
    if (!reference && !path.isEmpty())
        image->setPath(path);
    // A missing file has no path to take a caption from, so the reference's file name is used
    // without its last extension: "beach.old.jpg" gives "beach.old".
    if (!path.isEmpty())
        image->setFilenameAndCaptionFromPath();
    else if (reference)
        image->setCaption(QFileInfo(reference->path()).completeBaseName());
    // Connected last, so that the setters above don't report changes while the image is being put
    // together.
    image->setNotify(m_iphoto.get());
    return image;
}

// ---- host calls -------------------------------------------------------------------------

void QMPhotoPlugin::commitPendingEdits()
{
    // The editor keeps nothing of its own yet: every change goes to the model at once.
}

std::optional<QString> QMPhotoPlugin::tempDirectory() const
{
    return QMAbstractPlugin::tempFilesDirectory(kTempFolderName);
}

// Runs on the application's quit signal and covers pages that are still alive then; pages closed
// earlier have dealt with their cache themselves.
void QMPhotoPlugin::cleanUpOnQuit()
{
    if (!snapshot().persistentPhotoCache) {
        platform::log(QStringLiteral("Photo Album: Clearing cache"));
        m_cache->clear();
    }
}

// Lets go of what the page holds for its document. A cache that isn't persistent is cleared before
// release(), while it still has its identifier.
void QMPhotoPlugin::unloadPluginOnDocumentClose()
{
    if (m_iphoto)
        m_iphoto->purgeCachedImages();
    // A document opened again in this run takes its identifier back.
    if (!snapshot().persistentPhotoCache)
        m_cache->clear();
    m_cache->release();
}

// Uses the page's title, and falls back to a fixed name if there is no document, no matching page
// or an empty title. The cast also yields null for a page that isn't a QObject.
QString QMPhotoPlugin::alertTitle() const
{
    QString title;
    if (QM40Document *doc = document()) {
        if (auto *page = dynamic_cast<QObject *>(doc->pageFromUniqueID(uniqueID())))
            title = page->property("title").toString();
    }
    return title.isEmpty() ? QStringLiteral("Photo Album") : title;
}

// The base class takes the document first, because the shared storage and the document path below
// are asked for afterwards. An existing reader is moved over to the storage of the new document.
void QMPhotoPlugin::setDocument(QM40Document *document)
{
    QMAbstractPlugin::setDocument(document);
    if (m_iphoto)
        m_iphoto->setSharedStorage(sharedPluginStorage());
    documentDidMove();
}

// Adjusts the page to the document's present path. It waits until the document is loaded and has a
// path, since references and cache ownership both depend on one.
void QMPhotoPlugin::documentDidMove()
{
    if (!m_documentWasLoaded)
        return;
    const QString path = documentPath().value_or(QString());
    if (path.isEmpty())
        return;
    // Marks the page only if a reference was actually rebuilt, so a repeated call for the same
    // path doesn't dirty the document.
    if (rebaseUserFiles(path))
        markAsChanged();
    // settleCacheOwner() remembers the path it handled, so an unchanged path skips the check of
    // the cache.
    if (path != m_lastDocumentPath)
        settleCacheOwner();
}

// Makes the user images' file references start from the document's new path, and returns whether
// an image was touched. Library albums are left out because userAlbums() stops before them.
bool QMPhotoPlugin::rebaseUserFiles(const QString &documentPath)
{
    bool changed = false;
    for (const iPhotoLibraryAlbumPtr &album : userAlbums()) {
        for (const iPhotoImagePtr &image : album->images()) {
            if (image->referencePath() == documentPath)
                continue;
            // The new base must be set before the path: setting the same path again is what
            // rebuilds the reference against that base.
            image->setReferencePath(documentPath);
            image->setPath(image->path());
            changed = true;
        }
    }
    return changed;
}

// The render cache belongs to one document: a copy of it (Save As, a copied
// folder) takes its own identifier and a copy of the renders.
void QMPhotoPlugin::settleCacheOwner()
{
    const QString path = documentPath().value_or(QString());
    m_lastDocumentPath = path;
    // The path is remembered even when there is no cache identifier yet and therefore nothing to
    // settle.
    if (path.isEmpty() || !m_cache->ID())
        return;
    // Tells a copy from a move by looking at the former owner. With owner /a/Site and the document
    // now at /b/Site, an /a/Site that still exists means this is a copy, which takes a fresh
    // identifier. If /a/Site is gone, the document was moved and keeps its renders. Paths are
    // compared in absolute form, so two spellings relative to the same folder don't count as
    // different owners.
    const std::optional<QString> owner = m_cache->ownerDocument();
    if (owner && !owner->isEmpty() && QFileInfo(*owner).absoluteFilePath() != QFileInfo(path).absoluteFilePath()
        && QFileInfo::exists(*owner))
        m_cache->adoptFreshID();
    // Recorded in both cases, so the next move is judged against this path.
    m_cache->setOwnerDocument(path);
}

// ---- the folder chooser -----------------------------------------------------------------

std::shared_ptr<QMPhotoFolderChooser> QMPhotoFolderChooser::current()
{
    // The pointer is copied under the lock, so the caller's chooser stays alive even if another
    // thread replaces it right after.
    std::lock_guard lock(chooserLock());
    return chooser();
}

// Replaces the shared chooser; null removes it. If the slot held the last reference, the old
// chooser is destroyed while the lock is held, so its destructor must not call current() or
// setCurrent(), as the mutex isn't recursive.
void QMPhotoFolderChooser::setCurrent(std::shared_ptr<QMPhotoFolderChooser> held)
{
    std::lock_guard lock(chooserLock());
    chooser() = std::move(held);
}
