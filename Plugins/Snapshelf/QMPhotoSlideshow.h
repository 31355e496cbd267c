#pragma once
// The slideshow's exported text: "monoslideshow.xml" (one line, numbers in the C
// locale) and the page body made from "SlideShowTemplate", and the drop well's
// rule for the music file. Pure functions, so any thread.

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace QMPhotoSlideshow {

// The music drop well's rule, which the export also applies to a stored path:
// a regular file, not a symbolic link, whose extension lower-cased is "mp3".
bool isAcceptableMusicFile(const QString &path);

// "RRGGBB", upper-case hex, of the colour's RGB components; none is black.
QString htmlStringFromColor(const std::optional<QColor> &colour);

// The limits the player is given, in seconds.
float clampedTransitionTime(float seconds);
float clampedImagePause(float seconds);

struct Settings {
    QString charset;  // the page's, for the XML declaration
    std::optional<QColor> background;
    bool controls = true;
    bool rollover = true;
    bool captions = false;
    bool linkToLarge = false;
    qint32 transition = 0;
    float transitionTime = 0.5f;
    qint32 scale = 1;
    float pause = 3.0f;
    qint32 kenBurns = 0;
    float kenBurnsTime = 2.0f;
    float kenBurnsVariation = 50.0f;
    std::optional<QString> musicName;  // the copied music file's name
    std::optional<float> musicVolume;  // when a music file is set and exists
    bool showLoadingIcon = true;
    QString albumName;
    QString albumDescription;
    bool waitForSound = false;
    std::optional<QString> flickrURL;  // set: the feed in place of the images
};

struct Image {
    QString src;  // the run's file name of the full image or movie
    QString title;
    QString description;
};

// The whole configuration; the two times are clamped here too.
QString configuration(const Settings &settings, const std::vector<Image> &images);

// "SlideShowTemplate" with its five placeholders filled.
QString page(QString pageTemplate, const QString &filesFolder, qint32 width, qint32 height);

}  // namespace QMPhotoSlideshow
