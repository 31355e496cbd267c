// The page's sandwich: one dictionary, read in the fixed order the stored
// settings depend on (the cache takes its identifier after the settings that
// empty it, and before the persistent flag that may).

#include "QMPhotoPlugin.h"
#include "QMPhotoPluginValues_p.h"

#include "FHHTMLColor.h"
#include "FHVavaruvo.h"
#include "QMFileReference.h"

#include "Platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

using namespace QMPhotoStored;

namespace {

// These three texts name the sub-dictionaries of the stored page. createWithVavaruvo() refuses a
// page without the first, while a missing settings dictionary reads as an empty map and leaves
// defaults in place.
const QString kPhotoData = QStringLiteral("PhotoData");
const QString kHTMLSettings = QStringLiteral("HTMLSlideshowSettings");
const QString kFlashSettings = QStringLiteral("FlashSlideshowSettings");

// Turns an album ID into the text used as a key in the albums' metadata. A string, the name of an
// album without a number, stays as it is, and a number becomes decimal text, so 42 gives "42". The
// reader and the writer share it, so a selected ID can be compared with the stored keys.
QVariant albumKeyText(const QVariant &albumID)
{
    return albumID.typeId() == QMetaType::QString ? albumID : QVariant(QString::number(albumID.toULongLong()));
}

}  // namespace

// Makes a page from a stored sandwich, or returns null when there is nothing usable in it. A null
// sandwich, a missing filling and a dictionary without a PhotoData map end in the same refusal,
// because the first two are turned into an empty dictionary. That check also guarantees that
// filling is not null when files() is called on it.
QMPluginPtr QMPhotoPlugin::createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
{
    const FHVavaruvoFillingPtr filling = vavaruvo ? vavaruvo->vavaruvoFillingForVersion(0) : nullptr;
    const QVariantMap dictionary = filling ? filling->dictionary() : QVariantMap();
    if (dictionary.value(kPhotoData).typeId() != QMetaType::QVariantMap) {
        platform::log(QStringLiteral("Couldn't load photo data from sandwich"));
        return nullptr;
    }
    // The constructor has already put the plugin defaults into the model, so a key that the
    // dictionary lacks can simply be skipped while reading.
    auto plugin = std::make_shared<QMPhotoPlugin>();
    plugin->readVavaruvoFilling(dictionary, filling->files());
    return plugin;
}

// Builds one user album from its record and puts it into the page's list. With replaceFirst it
// takes the place of the album at index 0, which in a freshly built list is the empty user album
// that albums() puts in front; otherwise it goes in at countUserAlbums(). m_iphoto must be set
// before this is called, as it is used here without a check.
void QMPhotoPlugin::readUserAlbum(const QVariantMap &record, bool replaceFirst)
{
    const iPhotoLibraryAlbumPtr album = m_iphoto->createUserAlbum();
    if (const auto name = string(record.value(QStringLiteral("Name"))))
        album->setName(*name);
    album->setComments(string(record.value(QStringLiteral("Description"))).value_or(QString()));
    QList<iPhotoImagePtr> images;
    // A missing or mistyped list gives no rounds of the loop, so the record becomes an album
    // without images rather than an error.
    for (const QVariant &entry : list(record.value(QStringLiteral("Images"))).value_or(QVariantList())) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap imageRecord = entry.toMap();
        // An entry without a usable reference gets an empty path and is then treated like one
        // whose file is gone.
        const std::optional<QMFileReference> reference =
            QMFileReference::referenceWithDictionary(map(imageRecord.value(QStringLiteral("FileReference"))));
        const QString path = reference ? reference->path() : QString();
        const bool exists = !path.isEmpty() && QFileInfo::exists(path);
        if (!exists) {
            // Kept without a file; the reference may find it once the document has loaded.
            m_userImagesMissingOnLoad = true;
            platform::log(QStringLiteral("Photo Album 4: Couldn't locate photo at %1").arg(path));
        }
        // The path is passed only when the file is there. For a missing file the stored reference
        // goes along alone, and userImage() takes the caption from the reference's file name,
        // which the stored caption below may then replace.
        const iPhotoImagePtr image = userImage(exists ? path : QString(), reference);
        if (const auto comment = string(imageRecord.value(QStringLiteral("Caption"))))
            image->setComment(*comment);
        // A record without this key comes back disabled, which is why userAlbumRecord() writes the
        // key for enabled and disabled images alike.
        image->setEnabled(boolean(imageRecord.value(QStringLiteral("Enabled"))).value_or(false));
        images.append(image);
    }
    album->setImages(images);
    // From here on the local list hides the list() reader used in the loop above.
    QList<iPhotoLibraryAlbumPtr> list = albums();
    if (replaceFirst && !list.isEmpty())
        list[0] = album;
    else
        list.insert(countUserAlbums(), album);
    // setAlbums() doesn't mark the page, and it drops the selection if the selected album is no
    // longer in the list. The stored selection is therefore read after the user albums.
    setAlbums(list);
}

// Fills a new page from its dictionary. Later steps lean on earlier ones: the library reader makes
// the user albums, the metadata and the selection look albums up in the finished list, and the
// stored image order needs the selected album.
void QMPhotoPlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &)
{
    // The setters below call markAsChanged(), which broadcasts nothing while this guard holds, so
    // opening a page doesn't make its document look edited.
    QuietReading quiet(*this);
    const QVariantMap html = map(dictionary.value(kHTMLSettings));
    const QVariantMap photoData = map(dictionary.value(kPhotoData));

    // The reader has to exist before the first album is touched, and the library is loaded right
    // after it because albums() keeps the list it builds on first use.
    setiPhoto(iPhotoInterface::createWithStorage(sharedPluginStorage()));
    // Stays empty when no library reference was stored or it can't be read; loadiPhotoFromPath()
    // is then called without a path.
    std::optional<QString> libraryPath;
    if (const auto reference = QMFileReference::referenceWithDictionary(map(photoData.value(QStringLiteral("iPhotoPathReference")))))
        libraryPath = reference->path();
    loadiPhotoFromPath(libraryPath);

    // Settings read in this form keep their present value when the key is missing or has the wrong
    // type. Those read with value_or() further down are overwritten with a fixed fallback instead.
    if (const auto mode = integer(html.value(QStringLiteral("CaptionsDisplayMode"))))
        setShowCaptionsMode(*mode);
    // A missing or non-positive scale would make empty thumbnails.
    if (const auto scale = real(html.value(QStringLiteral("ThumbnailScaleFactor"))); scale && *scale > 0)
        setPhotoScale(*scale);

    // The custom album must be read first, since it replaces index 0. If an additional album came
    // before it, the order of the user albums would change.
    if (photoData.value(QStringLiteral("CustomAlbum")).typeId() == QMetaType::QVariantMap)
        readUserAlbum(photoData.value(QStringLiteral("CustomAlbum")).toMap(), true);
    for (const QVariant &record : list(photoData.value(QStringLiteral("AdditionalCustomAlbums"))).value_or(QVariantList())) {
        if (record.typeId() == QMetaType::QVariantMap)
            readUserAlbum(record.toMap(), false);
    }

    // Keeps the metadata keys that found no library album, for the check of the selected album
    // further down.
    QSet<QString> missingAlbums;
    const QVariantMap metadata = map(photoData.value(QStringLiteral("iPhotoLibraryAlbumsMetadata")));
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        // A key that is a whole number is looked up by ID, other text by name: "42" asks the
        // reader for album 42, while "Holiday" is compared with the names in albums().
        bool isNumber = false;
        const quint64 number = it.key().toULongLong(&isNumber);
        // Albums without an ID in the library are stored under their names.
        const iPhotoLibraryAlbumPtr album = findAlbumByID(isNumber ? QVariant(number) : QVariant(it.key()));
        // An editable match is a user album, which has its own record with images and captions.
        // Metadata belongs to library albums, so such a match counts as not found.
        if (!album || album->editable()) {
            missingAlbums.insert(it.key());
            platform::log(QStringLiteral("Photo Album 4: Could not locate iPhoto album with ID %1").arg(it.key()));
            continue;
        }
        const QVariantMap record = map(it.value());
        album->setComments(string(record.value(QStringLiteral("Description"))).value_or(QString()));
        // The record lists just the disabled photos, so a photo that isn't named here keeps the
        // state the library gave it. IDs whose photo has left the album are passed over.
        for (const QVariant &id : list(record.value(QStringLiteral("DisabledImages"))).value_or(QVariantList())) {
            if (isInteger(id)) {
                if (const iPhotoImagePtr image = album->findImage(id.toULongLong()))
                    image->setEnabled(false);
            }
        }
        // Map keys are text, so the image IDs are stored as decimal digits here, unlike the
        // numbers in the list of disabled images.
        const QVariantMap captions = map(record.value(QStringLiteral("Captions")));
        for (auto caption = captions.cbegin(); caption != captions.cend(); ++caption) {
            const auto text = string(caption.value());
            const iPhotoImagePtr image = album->findImage(caption.key().toULongLong());
            if (text && image)
                image->setComment(*text);
        }
    }

    // A missing side reads as 0. With scaling on, a width of 800 and no height, the limit ends up
    // off, while 800 and 0 still go into the model.
    bool maxEnabled = boolean(html.value(QStringLiteral("ImageExportScalingEnabled"))).value_or(false);
    const qint32 maxWidth = integer(html.value(QStringLiteral("ImageExportScalingWidth"))).value_or(0);
    const qint32 maxHeight = integer(html.value(QStringLiteral("ImageExportScalingHeight"))).value_or(0);
    // A side of 0 or less would make empty images.
    if (maxWidth <= 0 || maxHeight <= 0)
        maxEnabled = false;
    setMaxSizeEnabled(maxEnabled);
    setMaxSizeWidth(maxWidth);
    setMaxSizeHeight(maxHeight);

    // The stored ID is a number or, for an album without one, its name. If it leads nowhere the
    // first album of the list is selected, so selected stays null only for an empty list.
    const QVariant selectedID = photoData.value(QStringLiteral("SelectedAlbumID"));
    iPhotoLibraryAlbumPtr selected;
    if (isInteger(selectedID) || selectedID.typeId() == QMetaType::QString)
        selected = findAlbumByID(selectedID);
    if (!selected && !albums().isEmpty())
        selected = albums().first();
    // The stored selection, without the effects of a user's choice.
    m_model.update([&selected](State &s) { s.selectedAlbum = selected; });
    // Compares by text, so the number 42 matches the metadata key "42". The flag is raised for a
    // selection whose metadata record found no album; by then the fallback album is already
    // selected.
    if (isInteger(selectedID) || selectedID.typeId() == QMetaType::QString) {
        if (missingAlbums.contains(albumKeyText(selectedID).toString())) {
            m_selectedAlbumMissingOnLoad = true;
            platform::log(QStringLiteral("Photo Album 4: Could not locate user's selected iPhoto album with ID %1")
                              .arg(albumKeyText(selectedID).toString()));
        }
    }

    // An absent or empty link text ends as the localized default, which setLink() puts in.
    setHomeLink(string(html.value(QStringLiteral("NavigationHomeLinkText"))));
    setPreviousLink(string(html.value(QStringLiteral("NavigationPreviousLinkText"))));
    setNextLink(string(html.value(QStringLiteral("NavigationNextLinkText"))));
    setHomeLinkIsParentsName(boolean(html.value(QStringLiteral("NavigationHomeLinkTextDerivedFromPageTitle"))).value_or(false));
    // A missing quality becomes 0, the value that exportQualityString() calls "Best".
    setExportQuality(integer(html.value(QStringLiteral("ImageExportQuality"))).value_or(0));

    // Applies to library albums alone. The images of a user album are stored in the order they are
    // shown, so they need no separate list.
    if (const auto ordering = list(photoData.value(QStringLiteral("SelectedAlbumImageOrdering"))); ordering && selected
        && !selected->editable()) {
        QList<iPhotoImagePtr> arranged = selected->images();
        // Counts the places already settled at the front. With library images 1, 2, 3, 4 and a
        // stored order of 3, 1, image 3 moves to place 0 and image 1 stays at place 1, giving 3,
        // 1, 2, 4. Photos added to the library since then stay behind, in library order.
        qsizetype next = 0;
        for (const QVariant &id : *ordering) {
            if (!isInteger(id))
                continue;
            const qsizetype at = std::find_if(arranged.cbegin(), arranged.cend(),
                                              [&id](const iPhotoImagePtr &image) { return image->imageID() == id.toULongLong(); })
                                 - arranged.cbegin();
            // An ID without a photo gives at equal to the size and is skipped. A repeated ID is
            // found before next and is skipped too, so it can't pull a settled photo out of its
            // place.
            if (at < arranged.size() && at >= next)
                arranged.move(at, next++);
        }
        setArrangedImages(arranged);
    }

    setEnableMPSupport(boolean(dictionary.value(QStringLiteral("MultiThreadedExport"))).value_or(true));
    setHighQualityScaling(boolean(html.value(QStringLiteral("ImageExportUsesHighQualityScaling"))).value_or(true));
    // setExportQuality() and setHighQualityScaling() clear m_cache when they change something. Had
    // the stored identifier been set before them, opening the page could throw away the renders
    // kept under it. A page without an identifier leaves the cache as it was created.
    if (const auto identifier = string(photoData.value(QStringLiteral("PhotoCacheID"))); identifier && !identifier->isEmpty())
        m_cache->setID(*identifier);
    setPersistentPhotoCache(boolean(dictionary.value(QStringLiteral("UsePersistentPhotoCache"))).value_or(true));
    setAlbumOutputSyle(integer(dictionary.value(QStringLiteral("SlideshowMode"))).value_or(0));

    // Without this key the page keeps the flag that revertToPluginDefaults() took from the saved
    // defaults; the tag list and the flag for missing tags work the same way.
    if (const auto on = boolean(html.value(QStringLiteral("ShowEXIFTags"))))
        setShowExifTags(*on);
    if (const auto shown = list(html.value(QStringLiteral("EXIFTagsShown")))) {
        // An empty list is a page with every tag off.
        QSet<QString> keys;
        for (const QVariant &key : *shown)
            keys.insert(key.toString());
        // The entries in the snapshot are shared with the model, so switching them here changes
        // the page itself. A tag that isn't listed is switched off, and a listed key without an
        // entry has no effect.
        for (const auto &entry : snapshot().exifKeys)
            entry->setExifEnabled(keys.contains(entry->exifKey()));
    }
    if (const auto on = boolean(html.value(QStringLiteral("ShowMissingEXIFTags"))))
        setShowMissingExifTags(*on);

    const QVariantMap flash = map(dictionary.value(kFlashSettings));
    // These three helpers pair a stored key with a setter and do nothing when the key is missing
    // or has the wrong type, so the default in the model stands.
    auto flag = [&flash](const char *key, void (QMPhotoPlugin::*setter)(bool), QMPhotoPlugin *self) {
        if (const auto on = boolean(flash.value(QLatin1String(key))))
            (self->*setter)(*on);
    };
    auto number = [&flash](const char *key, void (QMPhotoPlugin::*setter)(qint32), QMPhotoPlugin *self) {
        if (const auto value = integer(flash.value(QLatin1String(key))))
            (self->*setter)(*value);
    };
    auto fraction = [&flash](const char *key, void (QMPhotoPlugin::*setter)(float), QMPhotoPlugin *self) {
        if (const auto value = real(flash.value(QLatin1String(key))))
            (self->*setter)(*value);
    };
    // Unlike the keys handled by the helpers, a missing one here forces the controls on, whatever
    // the model held.
    setSlideshowDisplayControls(boolean(flash.value(QStringLiteral("ShowControls"))).value_or(true));
    flag("ShowCaptions", &QMPhotoPlugin::setSlideshowDisplayInfo, this);
    flag("ShowProgressIconWhileLoading", &QMPhotoPlugin::setSlideshowShowLoadingIcon, this);
    flag("ActivateOnRollover", &QMPhotoPlugin::setSlideshowActivateOnRollover, this);
    // This key and FlickrRSSURL are spelled differently. Both are the stored spelling, and
    // writeVavaruvoFilling() uses the same two texts.
    flag("FlickRSSEnabled", &QMPhotoPlugin::setSlideshowUseFlickr, this);
    if (const auto url = string(flash.value(QStringLiteral("FlickrRSSURL"))))
        setSlideshowFlickrURL(*url);
    number("ImageWidth", &QMPhotoPlugin::setSlideshowWidth, this);
    number("ImageHeight", &QMPhotoPlugin::setSlideshowHeight, this);
    // Text that can't be read as an HTML colour leaves the background setting untouched.
    if (const auto text = string(flash.value(QStringLiteral("BackgroundColour")))) {
        if (const std::optional<QColor> colour = HTMLColor::colorWithHTMLColorString(*text))
            setSlideshowBackgroundColour(colour);
    }
    number("TransitionType", &QMPhotoPlugin::setSlideshowTransition, this);
    fraction("TransitionSpeed", &QMPhotoPlugin::setSlideshowTransitionSpeed, this);
    number("ImageScalingMode", &QMPhotoPlugin::setSlideshowScaleIndex, this);
    flag("ShowLinkToOriginalImages", &QMPhotoPlugin::setSlideshowLinkToLargeImages, this);
    fraction("TransitionPauseTime", &QMPhotoPlugin::setSlideshowImagePause, this);
    number("KenBurnsEffectType", &QMPhotoPlugin::setSlideshowKenBurnsEffect, this);
    fraction("KenBurnsEffectSpeed", &QMPhotoPlugin::setSlideshowKenBurnsInterval, this);
    fraction("KenBurnsEffectVariation", &QMPhotoPlugin::setSlideshowKenBurnsVariation, this);
    flag("MusicShouldLoadBeforeSlideshowStarts", &QMPhotoPlugin::setSlideshowWaitForSound, this);
    fraction("MusicVolume", &QMPhotoPlugin::setSlideshowMusicVolume, this);
    if (const auto music = string(flash.value(QStringLiteral("MusicFullPathFilename"))))
        setMusicFile(*music);

    if (const auto square = boolean(html.value(QStringLiteral("ThumbnailsAreSquare"))))
        setSquareThumbnails(*square);
    // Asked for last, once albums and images are filled, because notifications from the reader run
    // into markAsChanged() through the observer that setiPhoto() installs.
    m_iphoto->setNotify(true);
}

// The counterpart of readUserAlbum(). For the selected album the arrangement on the page, if there
// is one, is written instead of the album's own order, so the arranged order becomes the album's
// order on the next load.
QVariantMap QMPhotoPlugin::userAlbumRecord(const iPhotoLibraryAlbumPtr &album, const State &state) const
{
    QVariantMap record;
    if (!album->name().isEmpty())
        record.insert(QStringLiteral("Name"), album->name());
    record.insert(QStringLiteral("Description"), album->comments().isNull() ? QString(QLatin1String("")) : album->comments());
    const QList<iPhotoImagePtr> images =
        album == state.selectedAlbum && state.arrangedImages ? *state.arrangedImages : album->images();
    QVariantList records;
    const QString base = documentPath().value_or(QString());
    for (const iPhotoImagePtr &image : images) {
        QVariantMap imageRecord;
        // An image may have a path but no reference, for instance when it was added before the
        // document had a place on disk. setPath() makes a reference once a base is set, so the
        // same path is set again after the base.
        if (!image->reference() && !image->path().isEmpty()) {
            image->setReferencePath(base);
            image->setPath(image->path());
        }
        if (const std::optional<QMFileReference> reference = image->reference())
            imageRecord.insert(QStringLiteral("FileReference"), reference->propertyList());
        if (!image->comment().isEmpty())
            imageRecord.insert(QStringLiteral("Caption"), image->comment());
        imageRecord.insert(QStringLiteral("Enabled"), image->enabled());
        records.append(imageRecord);
    }
    // An album without images has no Images key, which the reader takes as an empty list.
    if (!records.isEmpty())
        record.insert(QStringLiteral("Images"), records);
    return record;
}

// Writes the page into the dictionary under the keys that readVavaruvoFilling() looks for, so a
// renamed key has to change in both. It reads the model through a single snapshot, which keeps the
// written settings consistent with each other; the library path and the cache identifier come
// straight from their objects.
bool QMPhotoPlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &) const
{
    const State state = snapshot();
    dictionary.insert(QStringLiteral("UsePersistentPhotoCache"), state.persistentPhotoCache);
    dictionary.insert(QStringLiteral("MultiThreadedExport"), state.enableMPSupport);
    dictionary.insert(QStringLiteral("SlideshowMode"), qint64(state.albumOutputSyle));

    QStringList shown;
    for (const auto &entry : state.exifKeys) {
        if (entry->exifEnabled())
            shown.append(entry->exifKey());
    }
    const QVariantMap html{
        {QStringLiteral("CaptionsDisplayMode"), qint64(state.showCaptionsMode)},
        {QStringLiteral("ThumbnailScaleFactor"), double(state.scale)},
        {QStringLiteral("ThumbnailsAreSquare"), state.squareThumbnails},
        {QStringLiteral("ImageExportQuality"), qint64(state.exportQuality)},
        {QStringLiteral("ImageExportUsesHighQualityScaling"), state.highQualityScaling},
        {QStringLiteral("ImageExportScalingEnabled"), state.maxSizeEnabled},
        {QStringLiteral("ImageExportScalingWidth"), qint64(state.maxSizeWidth)},
        {QStringLiteral("ImageExportScalingHeight"), qint64(state.maxSizeHeight)},
        {QStringLiteral("NavigationHomeLinkText"), state.homeLink.isNull() ? QString(QLatin1String("")) : state.homeLink},
        {QStringLiteral("NavigationHomeLinkTextDerivedFromPageTitle"), state.homeLinkIsParentsName},
        {QStringLiteral("NavigationPreviousLinkText"), state.previousLink.isNull() ? QString(QLatin1String("")) : state.previousLink},
        {QStringLiteral("NavigationNextLinkText"), state.nextLink.isNull() ? QString(QLatin1String("")) : state.nextLink},
        {QStringLiteral("ShowEXIFTags"), state.showExifTags},
        {QStringLiteral("ShowMissingEXIFTags"), state.showMissingExifTags},
        // Written empty too, so that a page with every tag off comes back so.
        {QStringLiteral("EXIFTagsShown"), QVariant(shown).toList()},
    };
    dictionary.insert(kHTMLSettings, html);

    QVariantMap flash{
        {QStringLiteral("ShowControls"), state.slideshowDisplayControls},
        {QStringLiteral("ShowCaptions"), state.slideshowDisplayInfo},
        {QStringLiteral("ShowProgressIconWhileLoading"), state.slideshowShowLoadingIcon},
        {QStringLiteral("ActivateOnRollover"), state.slideshowActivateOnRollover},
        {QStringLiteral("FlickRSSEnabled"), state.slideshowUseFlickr},
        {QStringLiteral("ImageWidth"), qint64(state.slideshowWidth)},
        {QStringLiteral("ImageHeight"), qint64(state.slideshowHeight)},
        {QStringLiteral("TransitionType"), qint64(state.slideshowTransition)},
        {QStringLiteral("TransitionSpeed"), double(state.slideshowTransitionSpeed)},
        {QStringLiteral("ImageScalingMode"), qint64(state.slideshowScaleIndex)},
        {QStringLiteral("ShowLinkToOriginalImages"), state.slideshowLinkToLargeImages},
        {QStringLiteral("TransitionPauseTime"), double(state.slideshowImagePause)},
        {QStringLiteral("KenBurnsEffectType"), qint64(state.slideshowKenBurnsEffect)},
        {QStringLiteral("KenBurnsEffectSpeed"), double(state.slideshowKenBurnsInterval)},
        {QStringLiteral("KenBurnsEffectVariation"), double(state.slideshowKenBurnsVariation)},
        {QStringLiteral("MusicShouldLoadBeforeSlideshowStarts"), state.slideshowWaitForSound},
        {QStringLiteral("MusicVolume"), double(state.slideshowMusicVolume)},
        {QStringLiteral("MusicFullPathFilename"), state.musicFile.isNull() ? QString(QLatin1String("")) : state.musicFile},
    };
    // An empty address is left out, and on reading a missing key leaves the address unset.
    if (state.slideshowFlickrURL && !state.slideshowFlickrURL->isEmpty())
        flash.insert(QStringLiteral("FlickrRSSURL"), *state.slideshowFlickrURL);
    if (state.slideshowBackgroundColour) {
        if (const QString colour = HTMLColor::htmlColorString(*state.slideshowBackgroundColour); !colour.isEmpty())
            flash.insert(QStringLiteral("BackgroundColour"), colour);
    }
    dictionary.insert(kFlashSettings, flash);

    QVariantMap photoData;
    if (m_iphoto && !m_iphoto->path().isEmpty())
        photoData.insert(QStringLiteral("iPhotoPathReference"),
                         QMFileReference::referenceTo(m_iphoto->path(), QDir::homePath()).propertyList());
    // A cache that has no identifier yet writes no key, and the reader then sets none.
    if (const std::optional<QString> identifier = m_cache->ID())
        photoData.insert(QStringLiteral("PhotoCacheID"), *identifier);
    // An album without an ID writes no key. On the next load the first album of the list is
    // selected in its place.
    if (state.selectedAlbum) {
        const QVariant albumID = state.selectedAlbum->albumID2();
        if (albumID.isValid() && !albumID.isNull())
            photoData.insert(QStringLiteral("SelectedAlbumID"), albumID);
    }
    // A list that was never built counts as empty; saving doesn't cause the library to be read.
    const QList<iPhotoLibraryAlbumPtr> list = state.albums.value_or(QList<iPhotoLibraryAlbumPtr>());
    QVariantList additional;
    QVariantMap metadata;
    // User albums are the editable ones at the head of the list, the same rule as in userAlbums().
    // For the list U1, U2, L1, where L1 comes from the library, U1 becomes CustomAlbum, U2 goes to
    // the additional albums and L1 can get a metadata record.
    bool leading = true;
    for (const iPhotoLibraryAlbumPtr &album : list) {
        if (leading && album->editable()) {
            if (!photoData.contains(QStringLiteral("CustomAlbum")))
                photoData.insert(QStringLiteral("CustomAlbum"), userAlbumRecord(album, state));
            else
                additional.append(userAlbumRecord(album, state));
            continue;
        }
        leading = false;
        if (album->editable())
            continue;
        QVariantList disabled;
        QVariantMap captions;
        for (const iPhotoImagePtr &image : album->images()) {
            if (!image->enabled())
                disabled.append(qint64(image->imageID()));
            if (!image->comment().isEmpty())
                captions.insert(QString::number(image->imageID()), image->comment());
        }
        // A library album with no description, no disabled photo and no caption needs no record,
        // as the library itself supplies the rest. Such an album is also not reported as missing
        // on the next load.
        if (album->comments().isEmpty() && disabled.isEmpty() && captions.isEmpty())
            continue;
        QVariantMap record{{QStringLiteral("Description"), album->comments().isNull() ? QString(QLatin1String("")) : album->comments()}};
        if (!disabled.isEmpty())
            record.insert(QStringLiteral("DisabledImages"), disabled);
        if (!captions.isEmpty())
            record.insert(QStringLiteral("Captions"), captions);
        metadata.insert(albumKeyText(album->albumID2()).toString(), record);
    }
    if (!additional.isEmpty())
        photoData.insert(QStringLiteral("AdditionalCustomAlbums"), additional);
    if (!metadata.isEmpty())
        photoData.insert(QStringLiteral("iPhotoLibraryAlbumsMetadata"), metadata);
    // The order is stored as image IDs for a library album, which the reader matches against the
    // photos it finds then. A selected user album is skipped because its record already lists the
    // images in order.
    if (!state.selectedAlbum || !state.selectedAlbum->editable()) {
        QVariantList ordering;
        const QList<iPhotoImagePtr> arranged = state.arrangedImages
                                                   ? *state.arrangedImages
                                                   : (state.selectedAlbum ? state.selectedAlbum->images() : QList<iPhotoImagePtr>());
        for (const iPhotoImagePtr &image : arranged)
            ordering.append(qint64(image->imageID()));
        if (!ordering.isEmpty())
            photoData.insert(QStringLiteral("SelectedAlbumImageOrdering"), ordering);
    }
    dictionary.insert(kPhotoData, photoData);
    return true;
}
