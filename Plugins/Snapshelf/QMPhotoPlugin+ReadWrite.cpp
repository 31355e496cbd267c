// The old positional archive of the page, the library load from a stored path
// with its outcome alerts and browse loop, and what the page does once the
// document has loaded (relocating user files, the missing-album alert, the
// render cache's owner).

#include "QMPhotoPlugin.h"
#include "QMPhotoPluginValues_p.h"

#include "QMAlert.h"
#include "QMFileReference.h"
#include "QMPathUtilities.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSet>

using namespace QMPhotoStored;

namespace {

class DialogFolderChooser : public QMPhotoFolderChooser {
public:
    std::optional<QString> chooseFolder() override
    {
        // A cancelled dialog gives a null string, which becomes nullopt, so callers can tell "no
        // choice" from a folder.
        const QString folder = QFileDialog::getExistingDirectory();
        return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    }
};

// The next positional value; the archive's data ending before the page's does is an error.
QVariant next(platform::KeyedUnarchiver &coder)
{
    // Checked before decoding, so that running out of data is not mistaken for a stored nil.
    if (!coder.containsSequentialValue())
        coder.failWithReason(QStringLiteral("the photo album's archive ends early"));
    // A null value of a type other than string is turned into an invalid QVariant, so callers can
    // test isValid(). A null string keeps its type and still counts as text.
    const QVariant value = coder.decodeObject();
    return value.isNull() && value.typeId() != QMetaType::QString ? QVariant() : value;
}

// A count of records that each take at least one value: no more than the archive holds.
qint64 nextCount(platform::KeyedUnarchiver &coder)
{
    // A missing, non-integer or negative count becomes 0, and the caller's loop then does not run.
    const qint64 count = std::max<qint64>(0, integer(next(coder)).value_or(0));
    // Only the first record's presence is tested here. If the data ends part way through the
    // records, next() reports it inside the caller's loop.
    if (count > 0 && !coder.containsSequentialValue())
        coder.failWithReason(QStringLiteral("the photo album's archive ends early"));
    return count;
}

// Only a null string becomes nil. An empty string that is not null is archived as text, so a
// caller that wants both as nil has to pass QString() for the empty one, as encodeWithCoder() does
// for the music file.
QVariant nilIfEmpty(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// Without a path the message shows empty quotes. The two texts below treat it the same way.
QString missingText(const std::optional<QString> &path)
{
    return QStringLiteral("The iPhoto album saved with this site cannot be found. It was previously located at '%1'. Would "
                          "you like to search for it ?\n")
        .arg(path.value_or(QString()));
}

QString emptyText(const std::optional<QString> &path)
{
    return QStringLiteral("The iPhoto library at '%1' does not appear to contain any albums. Would you like to locate a new "
                          "one ?")
        .arg(path.value_or(QString()));
}

QString unreadableText(const std::optional<QString> &path)
{
    return QStringLiteral("The iPhoto library at '%1' could not be read.\n\nThis is often caused by a problem with iPhoto "
                          "mishandling Albums with the '&' (or other non-alphanumeric characters) in their name. Try "
                          "locating any such albums and renaming them. Then Quit iPhoto and try Quillmere again.\n\nWould "
                          "you like to locate a different iPhoto Album instead ?\n")
        .arg(path.value_or(QString()));
}

}  // namespace

QStringList QMPhotoPlugin::archiveClasses()
{
    // These match the object values encodeWithCoder() writes: file references for user images, the
    // slideshow's background colour and the EXIF entries.
    return QStringList{QStringLiteral("QMFileReference"), QStringLiteral("NSColor")} + QMPhotoEXIF::archiveClasses();
}

// ---- the old archive ----------------------------------------------------------------------

QMPhotoPlugin::QMPhotoPlugin(platform::KeyedUnarchiver &coder) : QMPhotoPlugin()
{
    QuietReading quiet(*this);
    m_userImagesMissingOnLoad = false;
    m_selectedAlbumMissingOnLoad = false;
    // The version has to come first, because it decides which values follow. A missing or
    // non-integer one reads as 0.
    const qint32 version = integer(next(coder)).value_or(0);
    // Kept for documentWasLoaded(), which uses it to decide whether lost images can be searched
    // for.
    m_loadedArchiveVersion = version;
    // Refused before a single setting is read: values have no names here, so an unknown layout
    // could not be told from a known one.
    if (version >= 5)
        throw platform::Exception(QStringLiteral("Unknown Archive Version"),
                                  QStringLiteral("The Photo Album cannot read version %1 archives. You must use a more recent "
                                                 "version of the Photo Album plugin.")
                                      .arg(version));
    platform::log(QStringLiteral("Photo Album: Reading archive version %1").arg(version));
    // The start of the archive depends on the version. Version 4 holds ignore flag, library path,
    // captions mode, columns; version 3 starts at the library path; version 1 goes straight to the
    // columns.
    if (version > 3)
        setIgnoreiPhoto(boolean(next(coder)).value_or(false));
    std::optional<QString> libraryPath;
    if (version > 1) {
        // Read even when iPhoto is ignored, because skipping it would shift every later value by
        // one place.
        libraryPath = string(next(coder));
        if (const auto mode = integer(next(coder)))
            setShowCaptionsMode(*mode);
    }
    // The interface must exist before the albums are read: it creates the user albums, and the
    // lookups by album ID further down need the library's albums to be loaded.
    setiPhoto(iPhotoInterface::createWithStorage(sharedPluginStorage()));
    // The result is not used here. What went wrong stays in m_outcome until
    // showiPhotoLibraryAlbumAlerts() reports it.
    if (!snapshot().ignoreiPhoto)
        loadiPhotoFromPath(libraryPath);

    // next() runs whether or not the value is usable, so a nil keeps the present setting without
    // losing the place in the archive.
    if (const auto columns = integer(next(coder)))
        setNumberOfPhotoColumns(*columns);
    // A zero or negative scale is read but not applied.
    if (const auto scale = real(next(coder)); scale && *scale > 0)
        setPhotoScale(*scale);
    if (const auto spacing = real(next(coder)))
        setPhotoSpacing(*spacing);
    next(coder);  // the vertical spacing follows the horizontal one

    const qint64 userCount = nextCount(coder);
    if (userCount > 0) {
        // User albums stand at the front of the list. Those already there are dropped, so that the
        // archived ones replace them instead of adding to them.
        QList<iPhotoLibraryAlbumPtr> list = albums();
        while (!list.isEmpty() && list.first()->editable())
            list.removeFirst();
        for (qint64 i = 0; i < userCount; ++i) {
            const iPhotoLibraryAlbumPtr album = m_iphoto->createUserAlbum();
            if (const auto name = string(next(coder)))
                album->setName(*name);
            album->setComments(string(next(coder)).value_or(QString()));
            // Four values follow for each image: its file, caption, comment and enabled flag. All
            // four must be read even when the file is gone.
            const qint64 imageCount = nextCount(coder);
            QList<iPhotoImagePtr> images;
            for (qint64 j = 0; j < imageCount; ++j) {
                const QVariant stored = next(coder);
                std::optional<QMFileReference> reference;
                QString path;
                // Version 4 stores a file reference and older versions a plain path. The exact
                // type is compared as well, because canConvert() alone would accept other types
                // that merely convert to a reference.
                if (version >= 4) {
                    if (stored.canConvert<QMFileReference>() && stored.typeId() == QMetaType::fromType<QMFileReference>().id()) {
                        reference = stored.value<QMFileReference>();
                        // The path stays empty when the referenced file is not at its recorded
                        // place; the reference itself is kept for a later search.
                        if (QFileInfo::exists(reference->path()))
                            path = reference->path();
                    }
                } else {
                    path = string(stored).value_or(QString());
                }
                const bool exists = !path.isEmpty() && QFileInfo::exists(path);
                if (!exists) {
                    // Only noted here. The search needs the document's path, so it waits for
                    // documentWasLoaded().
                    m_userImagesMissingOnLoad = true;
                    platform::log(QStringLiteral("Photo Album: Couldn't locate photo at %1").arg(reference ? reference->path() : path));
                }
                // A lost image still joins its album with an empty path, so its comment, enabled
                // flag and any reference survive until the file is found again.
                const iPhotoImagePtr image = userImage(exists ? path : QString(), reference);
                // Without a stored caption the image keeps the one it was created with.
                if (const auto caption = string(next(coder)))
                    image->setCaption(*caption);
                image->setComment(string(next(coder)).value_or(QString()));
                image->setEnabled(integer(next(coder)).value_or(0) != 0);
                images.append(image);
            }
            album->setImages(images);
            // Prepending keeps user albums ahead of library albums, which encodeWithCoder() relies
            // on when it stops at the first album that is not editable.
            list.prepend(album);
            setAlbums(list);
        }
    }

    // Library albums named in the archive but not found now. It is consulted once the selected
    // album is known.
    QSet<QString> missing;
    // An album ID may be a string or a number. Both are reduced to text, so 12 and "12" give the
    // same key.
    auto key = [](const QVariant &identifier) {
        return identifier.typeId() == QMetaType::QString ? identifier.toString() : QString::number(identifier.toLongLong());
    };
    const qint64 allCount = nextCount(coder);
    for (qint64 i = 0; i < allCount; ++i) {
        // All three values are taken before the editable test, since leaving early would put the
        // next record out of step.
        const QVariant identifier = next(coder);
        const bool editable = integer(next(coder)).value_or(0) != 0;
        const std::optional<QString> description = string(next(coder));
        // A user album's comments were already restored with the album itself.
        if (editable)
            continue;
        if (const iPhotoLibraryAlbumPtr album = findAlbumByID(identifier)) {
            album->setComments(description.value_or(QString(QLatin1String(""))));
        } else {
            missing.insert(key(identifier));
            platform::log(QStringLiteral("Photo Album: Could not locate iPhoto album with ID %1 while fetching comments").arg(key(identifier)));
        }
    }
    const qint64 libraryCount = nextCount(coder);
    for (qint64 i = 0; i < libraryCount; ++i) {
        // These records cover only library images that were switched off or given a comment. An
        // image without a record keeps the state the library load gave it.
        const QVariant identifier = next(coder);
        const iPhotoLibraryAlbumPtr album = findAlbumByID(identifier);
        const qint64 imageCount = nextCount(coder);
        for (qint64 j = 0; j < imageCount; ++j) {
            const auto imageID = integer(next(coder));
            const bool enabled = integer(next(coder)).value_or(0) != 0;
            const QString comment = string(next(coder)).value_or(QString());
            // The test comes after the three reads, so the records of a lost album are consumed
            // and the next album starts at the right value.
            if (!album) {
                missing.insert(key(identifier));
                platform::log(QStringLiteral("Photo Album: Could not locate iPhoto album with ID %1 while fetching selections")
                                  .arg(key(identifier)));
                continue;
            }
            // An image that has left the album since the save is passed over without a log entry.
            if (const iPhotoImagePtr image = imageID ? album->findImage(quint64(*imageID)) : nullptr) {
                image->setEnabled(enabled);
                image->setComment(comment);
            }
        }
    }

    setMaxSizeEnabled(boolean(next(coder)).value_or(false));
    setMaxSizeWidth(integer(next(coder)).value_or(0));
    setMaxSizeHeight(integer(next(coder)).value_or(0));
    {
        // Can only be judged once all three values are in, because the flag comes before the
        // sizes. On with 800 by 0, for example, is switched off.
        const State state = snapshot();
        if (state.maxSizeEnabled && (state.maxSizeWidth <= 0 || state.maxSizeHeight <= 0))
            setMaxSizeEnabled(false);
    }

    const QVariant selectedID = next(coder);
    // An archive without a selection, or with one that cannot be found, falls back to the first
    // album. User albums come first, so that may be one of them.
    iPhotoLibraryAlbumPtr selected = selectedID.isValid() ? findAlbumByID(selectedID) : nullptr;
    if (!selected && !albums().isEmpty())
        selected = albums().first();
    m_model.update([&selected](State &s) { s.selectedAlbum = selected; });
    // An invalid ID means nothing was selected at the time of saving, so no alert is due.
    // Otherwise the alert is raised only for an album that the records above also failed to find.
    if (selectedID.isValid() && missing.contains(key(selectedID))) {
        m_selectedAlbumMissingOnLoad = true;
        platform::log(QStringLiteral("Photo Album: Could not locate user's selected iPhoto album with ID %1").arg(key(selectedID)));
    }

    setHomeLink(string(next(coder)));
    setNextLink(string(next(coder)));
    setPreviousLink(string(next(coder)));
    setHomeLinkIsParentsName(boolean(next(coder)).value_or(false));
    setExportQualityString(string(next(coder)));

    const QVariant ordering = next(coder);
    // The order is stored as a list holding one map. A value of another shape ends up as an empty
    // map, and the condition below then fails.
    const QVariantMap order = list(ordering).value_or(QVariantList()).value(0).toMap();
    const QVariantList orderedIDs = list(order.value(QStringLiteral("images"))).value_or(QVariantList());
    // Only library albums need this, since a user album's images are archived in their arranged
    // order. The ID must match too, or the order would be applied to the fallback album chosen
    // above.
    if (selected && !selected->editable() && selectedID.isValid() && order.value(QStringLiteral("selectedAlbumID")) == selectedID
        && orderedIDs.size() > 1 && selected->images().size() > 1) {
        QList<iPhotoImagePtr> arranged = selected->images();
        // Number of images already placed at the front.
        qsizetype position = 0;
        for (const QVariant &id : orderedIDs) {
            const qsizetype at = std::find_if(arranged.cbegin(), arranged.cend(),
                                              [&id](const iPhotoImagePtr &image) { return image->imageID() == id.toULongLong(); })
                                 - arranged.cbegin();
            // Moves each listed image to the next front place. Images 1, 2, 3, 4 with the order 3,
            // 1 become 3, 1, 2, 4: the unlisted ones follow in their old order. An unknown ID
            // gives the list's size and is skipped. A repeated ID is found before position and is
            // skipped as well, so a placed image does not move again.
            if (isInteger(id) && at < arranged.size() && at >= position)
                arranged.move(at, position++);
        }
        setArrangedImages(arranged);
    }

    setEnableMPSupport(boolean(next(coder)).value_or(true));
    setHighQualityScaling(boolean(next(coder)).value_or(true));
    setValign(integer(next(coder)).value_or(1));
    // An empty identifier is what encodeWithCoder() writes when the cache is not persistent; the
    // cache then keeps the ID it has.
    if (const auto identifier = string(next(coder)); identifier && !identifier->isEmpty())
        m_cache->setID(*identifier);
    setPersistentPhotoCache(boolean(next(coder)).value_or(true));
    setAlbumOutputSyle(integer(next(coder)).value_or(0));
    setSlideshowDisplayControls(boolean(next(coder)).value_or(true));

    // From here on nil keeps the setting.
    auto flag = [&coder](void (QMPhotoPlugin::*setter)(bool), QMPhotoPlugin *self) {
        // Each helper call takes exactly one value, so the order of the calls below is the format
        // itself and must match encodeWithCoder() line for line.
        if (const auto on = boolean(next(coder)))
            (self->*setter)(*on);
    };
    auto number = [&coder](void (QMPhotoPlugin::*setter)(qint32), QMPhotoPlugin *self) {
        if (const auto value = integer(next(coder)))
            (self->*setter)(*value);
    };
    auto fraction = [&coder](void (QMPhotoPlugin::*setter)(float), QMPhotoPlugin *self) {
        if (const auto value = real(next(coder)))
            (self->*setter)(*value);
    };
    number(&QMPhotoPlugin::setExportQuality, this);
    flag(&QMPhotoPlugin::setShowExifTags, this);
    next(coder);  // the catalogue's version
    // An entry that is not an EXIF key is dropped. A missing list keeps the present keys, while an
    // empty list clears them.
    if (const auto entries = list(next(coder))) {
        QMPhotoEXIFInfoList keys;
        for (const QVariant &entry : *entries) {
            if (auto info = platform::objectFromVariant<QMPhotoEXIFInfo>(entry))
                keys.append(info);
        }
        setExifKeys(keys);
    }
    flag(&QMPhotoPlugin::setShowMissingExifTags, this);
    // The archive carries this flag twice, and the second value wins unless it is nil. Both places
    // have to stay, or everything after them would shift.
    flag(&QMPhotoPlugin::setSlideshowDisplayControls, this);
    flag(&QMPhotoPlugin::setSlideshowDisplayInfo, this);
    flag(&QMPhotoPlugin::setSlideshowActivateOnRollover, this);
    flag(&QMPhotoPlugin::setSlideshowLinkToLargeImages, this);
    if (const QVariant colour = next(coder); colour.typeId() == QMetaType::QColor)
        setSlideshowBackgroundColour(colour.value<QColor>());
    number(&QMPhotoPlugin::setSlideshowTransition, this);
    fraction(&QMPhotoPlugin::setSlideshowTransitionSpeed, this);
    number(&QMPhotoPlugin::setSlideshowScaleIndex, this);
    fraction(&QMPhotoPlugin::setSlideshowImagePause, this);
    number(&QMPhotoPlugin::setSlideshowKenBurnsEffect, this);
    fraction(&QMPhotoPlugin::setSlideshowKenBurnsInterval, this);
    fraction(&QMPhotoPlugin::setSlideshowKenBurnsVariation, this);
    flag(&QMPhotoPlugin::setSlideshowWaitForSound, this);
    if (const auto music = string(next(coder)))
        setMusicFile(*music);
    fraction(&QMPhotoPlugin::setSlideshowMusicVolume, this);
    flag(&QMPhotoPlugin::setSlideshowUseFlickr, this);
    if (const auto url = string(next(coder)))
        setSlideshowFlickrURL(*url);
    flag(&QMPhotoPlugin::setSlideshowShowLoadingIcon, this);
    number(&QMPhotoPlugin::setSlideshowWidth, this);
    number(&QMPhotoPlugin::setSlideshowHeight, this);
    flag(&QMPhotoPlugin::setSquareThumbnails, this);
    // loadiPhotoFromPath() switches notifications off and leaves it to its caller to switch them
    // on again, here once everything has been restored.
    m_iphoto->setNotify(true);
}

void QMPhotoPlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // The values below are written in the order the reading constructor takes them, and carry no
    // names. A value added, removed or moved here needs the same change there, under a version
    // test if older archives are still to be read.
    const State state = snapshot();
    const QString base = documentPath().value_or(QString());
    auto number = [&coder](qint64 value) { coder.encodeObject(QVariant(value)); };
    auto flag = [&coder](bool value) { coder.encodeObject(QVariant(value)); };
    auto fraction = [&coder](float value) { coder.encodeObject(QVariant(double(value))); };
    // Null text is written as an empty string, so the reader finds a string and not nil.
    auto text = [&coder](const QString &value) { coder.encodeObject(value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value)); };

    number(kArchiveVersion);
    flag(state.ignoreiPhoto);
    coder.encodeObject(m_iphoto ? nilIfEmpty(m_iphoto->path()) : QVariant());
    number(state.showCaptionsMode);
    number(state.columns);
    fraction(state.scale);
    fraction(state.hspacing);
    fraction(state.vspacing);

    const QList<iPhotoLibraryAlbumPtr> list = state.albums.value_or(QList<iPhotoLibraryAlbumPtr>());
    QList<iPhotoLibraryAlbumPtr> users;
    for (const iPhotoLibraryAlbumPtr &album : list) {
        // Relies on user albums standing together at the front of the list.
        if (!album->editable())
            break;
        users.append(album);
    }
    number(users.size());
    for (const iPhotoLibraryAlbumPtr &album : users) {
        text(album->name());
        text(album->comments());
        // Writing the selected album in its arranged order is how that order is saved for user
        // albums; the separate order entry further down is applied to library albums only.
        const QList<iPhotoImagePtr> images =
            album == state.selectedAlbum && state.arrangedImages ? *state.arrangedImages : album->images();
        number(images.size());
        for (const iPhotoImagePtr &image : images) {
            // An image with a path but no reference gets the document's path as its base and its
            // own path once more, and is then asked for a reference again.
            if (!image->reference() && !image->path().isEmpty()) {
                image->setReferencePath(base);
                image->setPath(image->path());
            }
            if (const std::optional<QMFileReference> reference = image->reference()) {
                coder.encodeObject(QVariant::fromValue(*reference));
            } else {
                platform::log(QStringLiteral("Photo Album: Don't have a file reference for image '%1'").arg(image->caption()));
                // The nil holds the image's place, so caption, comment and flag stay aligned. On
                // reading, such an image counts as missing.
                coder.encodeObject(QVariant());
            }
            text(image->caption());
            text(image->comment());
            number(image->enabled() ? 1 : 0);
        }
    }
    // This list covers user albums too. The reader skips their comments by the editable flag, but
    // still needs all three values.
    number(list.size());
    for (const iPhotoLibraryAlbumPtr &album : list) {
        coder.encodeObject(album->albumID2());
        number(album->editable() ? 1 : 0);
        text(album->comments());
    }
    // Library images come back from the library itself, so only those switched off or commented on
    // are listed. An album of 200 images with one switched off and no comments gives five values:
    // album ID, 1, image ID, 0 and an empty text.
    QList<std::pair<iPhotoLibraryAlbumPtr, QList<iPhotoImagePtr>>> marked;
    for (const iPhotoLibraryAlbumPtr &album : list) {
        if (album->editable())
            continue;
        QList<iPhotoImagePtr> images;
        for (const iPhotoImagePtr &image : album->images()) {
            if (!image->enabled() || !image->comment().isEmpty())
                images.append(image);
        }
        if (!images.isEmpty())
            marked.append({album, images});
    }
    number(marked.size());
    for (const auto &[album, images] : marked) {
        coder.encodeObject(album->albumID2());
        number(images.size());
        for (const iPhotoImagePtr &image : images) {
            number(qint64(image->imageID()));
            number(image->enabled() ? 1 : 0);
            text(image->comment());
        }
    }
    flag(state.maxSizeEnabled);
    number(state.maxSizeWidth);
    number(state.maxSizeHeight);
    // No selection is written as nil, and the reader then takes the first album.
    const QVariant selectedID = state.selectedAlbum ? state.selectedAlbum->albumID2() : QVariant();
    coder.encodeObject(selectedID);
    text(state.homeLink);
    text(state.nextLink);
    text(state.previousLink);
    flag(state.homeLinkIsParentsName);
    text(exportQualityString());
    QVariantMap order;
    if (selectedID.isValid() && !selectedID.isNull()) {
        QVariantList ids;
        for (const iPhotoImagePtr &image : arrangedImages())
            ids.append(qint64(image->imageID()));
        order = {{QStringLiteral("selectedAlbumID"), selectedID}, {QStringLiteral("images"), ids}};
    }
    // Written even when the map is empty, because the reader expects a value in this place.
    coder.encodeObject(QVariant(QVariantList{order}));
    flag(state.enableMPSupport);
    flag(state.highQualityScaling);
    number(state.valign);
    // The cache is flushed before its identifier is stored for the next session. A cache that is
    // not persistent stores an empty identifier, which the reader ignores.
    if (state.persistentPhotoCache) {
        m_cache->flush();
        const std::optional<QString> identifier = m_cache->ID();
        coder.encodeObject(identifier ? QVariant(*identifier) : QVariant());
    } else {
        text(QString(QLatin1String("")));
    }
    flag(state.persistentPhotoCache);
    number(state.albumOutputSyle);
    flag(state.slideshowDisplayControls);
    number(state.exportQuality);
    flag(state.showExifTags);
    number(QMPhotoEXIF::exifKeysVersion());
    QVariantList entries;
    for (const auto &entry : state.exifKeys)
        entries.append(platform::variantFromObject(entry));
    coder.encodeObject(QVariant(entries));
    flag(state.showMissingExifTags);
    flag(state.slideshowDisplayControls);
    flag(state.slideshowDisplayInfo);
    flag(state.slideshowActivateOnRollover);
    flag(state.slideshowLinkToLargeImages);
    coder.encodeObject(state.slideshowBackgroundColour ? QVariant(*state.slideshowBackgroundColour) : QVariant());
    number(state.slideshowTransition);
    fraction(state.slideshowTransitionSpeed);
    number(state.slideshowScaleIndex);
    fraction(state.slideshowImagePause);
    number(state.slideshowKenBurnsEffect);
    fraction(state.slideshowKenBurnsInterval);
    fraction(state.slideshowKenBurnsVariation);
    flag(state.slideshowWaitForSound);
    // An empty music path goes out as nil, which leaves the reader's setting alone.
    coder.encodeObject(nilIfEmpty(state.musicFile.isEmpty() ? QString() : state.musicFile));
    fraction(state.slideshowMusicVolume);
    flag(state.slideshowUseFlickr);
    coder.encodeObject(state.slideshowFlickrURL ? QVariant(*state.slideshowFlickrURL) : QVariant());
    flag(state.slideshowShowLoadingIcon);
    number(state.slideshowWidth);
    number(state.slideshowHeight);
    flag(state.squareThumbnails);
}

// ---- the library load and its alerts ----------------------------------------------------

bool QMPhotoPlugin::loadiPhotoFromPath(const std::optional<QString> &path)
{
    // Cleared first, so the alerts describe this load and not an earlier one.
    m_outcome = LoadOutcome();
    if (!m_iphoto)
        setiPhoto(iPhotoInterface::createWithStorage(sharedPluginStorage()));
    // Without a path the interface keeps the one it has, and an empty path clears it. A path that
    // no longer exists is recorded as missing and is not handed to the interface.
    std::optional<QString> resolved;
    if (path) {
        resolved = path->isEmpty() ? QString() : QMPathUtilities::resolveAliases(*path);
        if (resolved->isEmpty()) {
            m_iphoto->setPath(QString());
        } else if (QFileInfo::exists(*resolved)) {
            m_iphoto->setPath(*resolved);
        } else {
            m_outcome.missing = true;
            m_outcome.failedPath = resolved;
        }
    }
    // Stays off on return, whatever the result. The reading constructor and
    // browseForiPhotoLibraryAlbum() switch it on again.
    m_iphoto->setNotify(false);
    const QList<iPhotoLibraryAlbumPtr> found = readerAlbums();
    if (!found.isEmpty()) {
        platform::log(QStringLiteral("Photo Album: Using iPhoto library at %1").arg(m_iphoto->path()));
    } else {
        // No albums and no error text means the library is empty; an error text means it could not
        // be read.
        const std::optional<QString> error = m_iphoto->error();
        if (!error || error->isEmpty()) {
            m_outcome.empty = true;
        } else {
            m_outcome.unreadable = true;
            m_outcome.parseError = error;
        }
        m_outcome.failedPath = resolved;
    }
    // A missing path counts as a failure even when the interface still found albums at the path it
    // had before.
    return !m_outcome.missing && !m_outcome.empty && !m_outcome.unreadable;
}

bool QMPhotoPlugin::showiPhotoLibraryAlbumAlerts()
{
    // Returns true only when an alert was shown; a page that ignores iPhoto never gets one.
    if (snapshot().ignoreiPhoto)
        return false;
    // Tested first, because a missing library can also be marked as empty or unreadable, and its
    // absence is the more useful thing to report.
    if (m_outcome.missing) {
        iphotoMissingAlert(m_outcome.failedPath, std::nullopt);
        return true;
    }
    if (m_outcome.empty) {
        iphotoMissingAlert(m_outcome.failedPath, emptyText(m_outcome.failedPath));
        return true;
    }
    if (m_outcome.unreadable) {
        invalidAlbumAlert(m_outcome.parseError.value_or(QString()), m_outcome.failedPath);
        return true;
    }
    return false;
}

void QMPhotoPlugin::iphotoMissingAlert(const std::optional<QString> &path, const std::optional<QString> &message)
{
    // OK leads on to the folder browser. Both other answers end here.
    if (libraryAlert(message ? *message : missingText(path)))
        browseForiPhotoLibraryAlbum();
}

bool QMPhotoPlugin::libraryAlert(const QString &message)
{
    // Of the three answers only OK returns true. "Ignore iPhoto" also changes the page's setting,
    // after which no more library alerts are shown.
    const int answer =
        QMAlert::runInfoAlertOKCancelAlternate(QStringLiteral("Photo Album"), message, QStringLiteral("Ignore iPhoto"));
    if (answer == QMAlert::kAlternateReturn)
        setIgnoreiPhoto(true);
    return answer == QMAlert::kDefaultReturn;
}

void QMPhotoPlugin::invalidAlbumAlert(const QString &, const std::optional<QString> &path)
{
    iphotoMissingAlert(path, unreadableText(path));
}

std::shared_ptr<QMPhotoFolderChooser> QMPhotoFolderChooserInUse()
{
    // Asked on each call, so a chooser installed later takes effect at once. The dialog is created
    // on first need and then shared.
    if (std::shared_ptr<QMPhotoFolderChooser> chooser = QMPhotoFolderChooser::current())
        return chooser;
    static const auto dialog = std::make_shared<DialogFolderChooser>();
    return dialog;
}

void QMPhotoPlugin::browseForiPhotoLibraryAlbum()
{
    // OK in the outcome alert asks again: a loop, not alerts inside alerts.
    for (;;) {
        const std::optional<QString> folder = QMPhotoFolderChooserInUse()->chooseFolder();
        if (!folder)
            return;
        // The user picks a folder, but the load takes the album file inside it.
        const QString candidate = *folder + QStringLiteral("/AlbumData.xml");
        if (!QFileInfo::exists(candidate)) {
            QMAlert::runInfoAlert(QStringLiteral("iPhoto Album Missing"),
                                  QStringLiteral("The folder %1 does not appear to contain an iPhoto album").arg(*folder));
            // A folder without an album file ends the browsing; it does not ask for another one.
            return;
        }
        if (loadiPhotoFromPath(candidate)) {
            // Notifications are switched on before the new list is set.
            m_iphoto->setNotify(true);
            // Keeps the page's own albums and replaces only the library's, with user albums in
            // front as archiving and reading expect.
            QList<iPhotoLibraryAlbumPtr> list = userAlbums();
            list.append(readerAlbums());
            setValueForKey(QVariant::fromValue(list), QStringLiteral("albums"));
            return;
        }
        // Needed after a failure as well, since the load switched it off. The page's list of
        // albums is left as it was.
        m_iphoto->setNotify(true);
        platform::log(QStringLiteral("Photo Album: Couldn't load iPhoto album from '%1'").arg(candidate));
        if (snapshot().ignoreiPhoto)
            return;
        // Same order of precedence as in showiPhotoLibraryAlbumAlerts().
        const QString text = m_outcome.missing ? missingText(m_outcome.failedPath)
                             : m_outcome.empty ? emptyText(m_outcome.failedPath)
                                               : unreadableText(m_outcome.failedPath);
        // Cancel and "Ignore iPhoto" both end the loop; OK opens the chooser again.
        if (!libraryAlert(text))
            return;
    }
}

// ---- the document has loaded ------------------------------------------------------------

void QMPhotoPlugin::documentWasLoaded()
{
    // The missing files and album were only noted while reading; they are dealt with now that the
    // document's path can serve as a base for the search.
    m_documentWasLoaded = true;
    const QString title = alertTitle();
    // Archives before version 4 hold plain paths and no references, so there is nothing to search
    // with: 3 gives false, 4 gives true. A version of 0 also allows the search.
    if (m_userImagesMissingOnLoad)
        userImagesMissingAlert(title, m_loadedArchiveVersion > 3 || m_loadedArchiveVersion == 0);
    if (m_selectedAlbumMissingOnLoad)
        selectedAlbumMissingAlert(title);
    settleCacheOwner();
}

void QMPhotoPlugin::userImagesMissingAlert(const QString &title, bool searchForFiles)
{
    if (!searchForFiles)
        return;
    const QString base = documentPath().value_or(QString());
    bool relocated = false;
    bool missing = false;
    for (const iPhotoLibraryAlbumPtr &album : userAlbums()) {
        for (const iPhotoImagePtr &image : album->images()) {
            std::optional<QMFileReference> reference = image->reference();
            // An image without a reference cannot be searched for, and one whose file is in place
            // needs no search.
            if (!reference || (!image->path().isEmpty() && QFileInfo::exists(image->path())))
                continue;
            if (const std::optional<QString> found = reference->resolveRelativeTo(base)) {
                // The path is set first, because the file name and caption are then taken from it.
                image->setPath(*found);
                image->setFilenameAndCaptionFromPath();
                relocated = true;
            } else {
                platform::log(QStringLiteral("Couldn't locate image formerly at '%1'").arg(reference->path()));
                missing = true;
            }
        }
    }
    // Marked once after the loop, so that the new paths get saved. If nothing was relocated,
    // opening the document does not make it count as changed.
    if (relocated)
        markAsChanged();
    // One alert covers all the lost images; the log names each of them.
    if (missing)
        QMAlert::runInfoAlert(title, QStringLiteral("Some images in your photo album could not be found and will not be shown. "
                                                    "You can locate them yourself by double-clicking on the image thumbnail."));
}

void QMPhotoPlugin::selectedAlbumMissingAlert(const QString &title)
{
    QMAlert::runInfoAlert(title, localized(QStringLiteral("selectedAlbumMissingAlert")));
}
