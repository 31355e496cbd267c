#pragma once
// Everything a photo album page holds besides its library reader and render
// cache: the settings with their defaults, the album list (user albums first),
// the selected album and the order the editor arranges its images in. The page
// keeps it behind a lock (QMPluginModel); the editor changes it on the main
// thread and the export reads a copy. Albums and images are shared objects of
// the main thread; a copy shares them.

#include "QMPhotoEXIF.h"
#include "iPhotoLibraryAlbum.h"

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

// The default slideshow feed: one public group pool in RSS 2.0 form.
inline const QString kQMPhotoDefaultFlickrURL =
    QStringLiteral("https://api.flickr.com/services/feeds/groups_pool.gne?id=34427469792@N01&lang=en-us&format=rss_200");

struct QMPhotoPluginState {
    bool persistentPhotoCache = true;
    bool enableMPSupport = true;
    bool highQualityScaling = true;
    qint32 exportQuality = 1;
    qint32 showCaptionsMode = 1;
    bool squareThumbnails = true;
    qint32 valign = 1;
    qint32 albumOutputSyle = 0;

    bool maxSizeEnabled = true;
    qint32 maxSizeWidth = 640;
    qint32 maxSizeHeight = 480;
    QString homeLink;
    QString nextLink;
    QString previousLink;
    bool homeLinkIsParentsName = false;

    // What the editor's controls started with.
    float scale = 0.5f;
    float hspacing = 10.0f;
    float vspacing = 10.0f;
    qint32 columns = 4;

    bool showExifTags = false;
    bool showMissingExifTags = false;
    QMPhotoEXIFInfoList exifKeys;

    bool ignoreiPhoto = false;
    bool sortDroppedImages = true;

    bool slideshowDisplayControls = true;
    bool slideshowDisplayInfo = false;
    bool slideshowActivateOnRollover = true;
    bool slideshowLinkToLargeImages = false;
    bool slideshowShowLoadingIcon = true;
    std::optional<QColor> slideshowBackgroundColour = QColor(Qt::black);
    qint32 slideshowTransition = 0;
    float slideshowTransitionSpeed = 0.5f;
    qint32 slideshowScaleIndex = 1;
    float slideshowImagePause = 3.0f;
    qint32 slideshowKenBurnsEffect = 0;
    float slideshowKenBurnsInterval = 2.0f;
    float slideshowKenBurnsVariation = 50.0f;
    bool slideshowWaitForSound = false;
    float slideshowMusicVolume = 50.0f;
    bool slideshowUseFlickr = false;
    std::optional<QString> slideshowFlickrURL = kQMPhotoDefaultFlickrURL;
    qint32 slideshowWidth = 460;
    qint32 slideshowHeight = 320;
    // The music drop well's file.
    QString musicFile;

    // Built on first use (see QMPhotoPlugin::albums).
    std::optional<QList<iPhotoLibraryAlbumPtr>> albums;
    iPhotoLibraryAlbumPtr selectedAlbum;
    // The editor's arrangement of the selected album's images; none: the album's order.
    std::optional<QList<iPhotoImagePtr>> arrangedImages;

    bool operator==(const QMPhotoPluginState &) const = default;
};
