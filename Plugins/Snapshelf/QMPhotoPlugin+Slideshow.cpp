// The slideshow step of an export run: the player's configuration
// "monoslideshow.xml", the player "slideshow.swf" (our script, which the page
// also carries inline), the music and the page body. Runs on the exporting
// thread; the two clamped times go back through their setters on the main thread.

#include "QMPhotoPlugin.h"
#include "QMPhotoResources.h"
#include "QMPhotoSlideshow.h"

#include "QMExportParameters.h"
#include "QMPageCharset.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared name of the exceptions thrown below. The user-facing error list gets only their reason.
const QString kExportErrorName = QStringLiteral("Photo Plugin Export");

// Gives nullopt when there is no bundle, no such resource or no way to open it. An empty resource
// still gives a value, so callers test the optional and not the size.
std::optional<QByteArray> bundleResource(const QString &name, const QString &type)
{
    const std::shared_ptr<const platform::Bundle> bundle = QMPhotoResources::bundle();
    const QString path = bundle ? bundle->pathForResource(name, type) : QString();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Copies the music into the folder when the drop well would take it; opened
// without following a link, so a path swapped for one since the check publishes nothing.
bool copyMusic(const QString &path, const QString &folder)
{
    if (!QMPhotoSlideshow::isAcceptableMusicFile(path)) {
        platform::log(QStringLiteral("Photo Album: Not publishing music file '%1', which is not an MP3 file of its own").arg(path));
        return false;
    }
    // O_NONBLOCK keeps the open from waiting forever if the path turns out to be a pipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    // The type is read from the open descriptor, so it describes the very file that gets copied.
    // copyOpenFile() returns an error, so an empty result means success.
    const bool copied = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                        && !platform::copyOpenFile(fd, path, QDir(folder).filePath(QFileInfo(path).fileName()));
    ::close(fd);
    return copied;
}

}  // namespace

QString QMPhotoPlugin::exportSlideshowAlbum(const State &state, const QVariantMap &params, const QString &folder,
                                           const std::vector<QMPhotoSlideshow::Image> &images,
                                           const std::function<void(const QString &)> &addError)
{
    try {
        // Filled from the state passed in, not from the live page, which the user may be editing
        // on the main thread meanwhile.
        QMPhotoSlideshow::Settings settings;
        settings.charset = QMPageCharset::pageCharset(params);
        settings.background = state.slideshowBackgroundColour;
        settings.controls = state.slideshowDisplayControls;
        settings.rollover = state.slideshowActivateOnRollover;
        settings.captions = state.slideshowDisplayInfo;
        settings.linkToLarge = state.slideshowLinkToLargeImages;
        settings.transition = state.slideshowTransition;
        settings.transitionTime = QMPhotoSlideshow::clampedTransitionTime(state.slideshowTransitionSpeed);
        settings.scale = state.slideshowScaleIndex;
        settings.pause = QMPhotoSlideshow::clampedImagePause(state.slideshowImagePause);
        settings.kenBurns = state.slideshowKenBurnsEffect;
        settings.kenBurnsTime = state.slideshowKenBurnsInterval;
        settings.kenBurnsVariation = state.slideshowKenBurnsVariation;
        settings.showLoadingIcon = state.slideshowShowLoadingIcon;
        settings.waitForSound = state.slideshowWaitForSound;
        if (state.selectedAlbum) {
            settings.albumName = state.selectedAlbum->name();
            settings.albumDescription = state.selectedAlbum->comments();
        }
        // A stored address is left out while Flickr is switched off.
        if (state.slideshowUseFlickr)
            settings.flickrURL = state.slideshowFlickrURL.value_or(QString());

        // A clamped time is the setting from now on (the page is marked).
        if (settings.transitionTime != state.slideshowTransitionSpeed || settings.pause != state.slideshowImagePause) {
            // The plugin may be gone by the time the main thread runs this, hence the guarded
            // pointer. The two times are copied because settings ends with this function.
            QPointer<QMPhotoPlugin> self(this);
            const float time = settings.transitionTime, pause = settings.pause;
            platform::MainThread::invokeLater([self, time, pause] {
                if (!self)
                    return;
                self->setSlideshowTransitionSpeed(time);
                self->setSlideshowImagePause(pause);
            });
        }

        const QString &music = state.musicFile;
        if (!music.isEmpty() && QFileInfo::exists(music)) {
            // The name is set only after a successful copy, so the configuration never names a
            // music file that was not published. This has to come before the configuration is
            // built.
            if (!folder.isEmpty() && copyMusic(music, folder))
                settings.musicName = QFileInfo(music).fileName();
            settings.musicVolume = state.slideshowMusicVolume;
        }

        const QByteArray configuration = QMPhotoSlideshow::configuration(settings, images).toUtf8();
        // writeExportFile() returns an error, so a true result is a failure. An empty folder fails
        // here as well, before anything is written.
        if (folder.isEmpty() || writeExportFile(QDir(folder).filePath(QStringLiteral("monoslideshow.xml")), configuration))
            throw platform::Exception(kExportErrorName, QStringLiteral("Error exporting slideshow.xml"));
        // A missing resource and a failed write are reported alike. Files written earlier in the
        // run stay in the folder.
        const std::optional<QByteArray> player = bundleResource(QStringLiteral("slideshow"), QStringLiteral("swf"));
        if (!player || writeExportFile(QDir(folder).filePath(QStringLiteral("slideshow.swf")), *player))
            throw platform::Exception(kExportErrorName, QStringLiteral("Error exporting slideshow.swf"));
        // Only read, not copied: the template becomes the returned page body.
        const std::optional<QByteArray> pageTemplate = bundleResource(QStringLiteral("SlideShowTemplate"), QStringLiteral("html"));
        if (!pageTemplate)
            throw platform::Exception(kExportErrorName, QStringLiteral("No content generated for %1")
                                                            .arg(params.value(QMExportParameterKeys::kName).toString()));
        // The page gets the export folder's name, not its path on this disk, along with the
        // player's size.
        return QMPhotoSlideshow::page(QString::fromUtf8(*pageTemplate),
                                      QMExportParams::exportFilesFolderName(params).value_or(QString()), state.slideshowWidth,
                                      state.slideshowHeight);
    } catch (const platform::Exception &e) {
        // Errors end here and go to the caller's list, so these exceptions do not leave the
        // slideshow step.
        addError(e.reason());
    } catch (const std::exception &e) {
        addError(QString::fromUtf8(e.what()));
    }
    // Reached only after an error; the empty body tells the caller there is no page.
    return QString();
}
