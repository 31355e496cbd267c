// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "Platform/Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace platform::Workspace {

namespace {

// Compares text only, without resolving links. The closing slash in each prefix matters:
// "/media/usb/a.desktop" matches, while "/mediafiles/a.desktop" does not.
bool onRemovableVolume(const QString &path)
{
    return path.startsWith(QLatin1String("/media/")) || path.startsWith(QLatin1String("/run/media/"));
}

bool isDesktopFile(const QString &path)
{
    return path.endsWith(QLatin1String(".desktop"));
}

// The desktop file's application info, or null.
GDesktopAppInfo *desktopInfo(const QString &path)
{
    // The suffix test is case-sensitive and comes first, so other names never reach the file
    // system here.
    if (!isDesktopFile(path) || !QFileInfo(path).isFile())
        return nullptr;
    // The caller owns the returned reference and must release it with g_object_unref. GIO answers
    // null for a file it cannot load, which callers treat like a missing one.
    return g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData());
}

bool isExecutable(const QString &path)
{
    // Directories usually carry the execute permission too, so isFile() is needed to keep them
    // out.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Takes ownership of `text`. Null is allowed: it gives an empty string, and g_free ignores it.
QString takeGString(gchar *text)
{
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

}  // namespace

QList<QUrl> applicationsForContentType(const QString &contentType)
{
    QList<QUrl> result;
    GList *infos = g_app_info_get_all_for_type(contentType.toUtf8().constData());
    for (GList *l = infos; l; l = l->next) {
        if (!G_IS_DESKTOP_APP_INFO(l->data))
            continue;
        // The string belongs to the info object, so it is decoded into a QString before the list
        // is released. It is null for an info that was not loaded from a file.
        const char *filename = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(l->data));
        if (!filename)
            continue;
        const QString path = QFile::decodeName(filename);
        if (!onRemovableVolume(path))
            result.append(QUrl::fromLocalFile(path));
    }
    // Releases the list and the reference held by each element together, so the `continue`
    // branches above must not unref anything.
    g_list_free_full(infos, g_object_unref);
    return result;
}

QString displayName(const QUrl &application)
{
    if (!application.isLocalFile())
        return QString();
    const QString path = application.toLocalFile();
    if (GDesktopAppInfo *info = desktopInfo(path)) {
        // The name is owned by `info` and has to be copied before the unref.
        const QString name = QString::fromUtf8(g_app_info_get_display_name(G_APP_INFO(info)));
        g_object_unref(info);
        return name;
    }
    return isExecutable(path) ? QFileInfo(path).fileName() : QString();
}

QIcon icon(const QUrl &application)
{
    if (!application.isLocalFile())
        return QIcon();
    GDesktopAppInfo *info = desktopInfo(application.toLocalFile());
    if (!info)
        return QIcon();
    QIcon result;
    // The icon is borrowed from `info`, which is why `info` is released only after the icon has
    // been used.
    if (GIcon *gicon = g_app_info_get_icon(G_APP_INFO(info))) {
        if (G_IS_THEMED_ICON(gicon)) {
            // The names form a null-terminated array in order of preference; the first one the
            // current theme has wins.
            for (const gchar *const *name = g_themed_icon_get_names(G_THEMED_ICON(gicon)); name && *name; ++name) {
                result = QIcon::fromTheme(QString::fromUtf8(*name));
                if (!result.isNull())
                    break;
            }
        } else if (G_IS_FILE_ICON(gicon)) {
            // g_file_get_path returns a newly allocated string, or null for a file without a local
            // path, which then fails the isEmpty() test.
            const QString path = takeGString(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(gicon))));
            if (!path.isEmpty() && QFileInfo(path).isFile())
                result = QIcon(path);
        }
    }
    g_object_unref(info);
    return result;
}

namespace {

// A file goes to the application as a file, any other URL as itself.
MaybeError openItem(const QUrl &item, const QUrl &application)
{
    // An application URL that is not local leaves the path empty. Both desktopInfo() and
    // isExecutable() reject that, so the call ends in the error with code 2.
    const QString path = application.isLocalFile() ? application.toLocalFile() : QString();
    const bool isFile = item.isLocalFile();
    const QString text = isFile ? item.toLocalFile() : item.toString();
    // The URI list below points straight into this buffer, so it must outlive the launch.
    const QByteArray uri = item.toEncoded();
    if (GDesktopAppInfo *info = desktopInfo(path)) {
        GError *gerror = nullptr;
        gboolean launched = false;
        if (isFile) {
            GFile *gfile = g_file_new_for_path(QFile::encodeName(text).constData());
            GList *files = g_list_append(nullptr, gfile);
            launched = g_app_info_launch(G_APP_INFO(info), files, nullptr, &gerror);
            // Frees only the list node; the GFile has its own reference, dropped on the next line.
            g_list_free(files);
            g_object_unref(gfile);
        } else {
            GList *uris = g_list_append(nullptr, const_cast<char *>(uri.constData()));
            launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &gerror);
            g_list_free(uris);
        }
        g_object_unref(info);
        if (launched)
            return std::nullopt;
        // The message is copied before the GError that owns it is freed.
        const QString why = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("unknown error");
        if (gerror)
            g_error_free(gerror);
        return Error::make(QStringLiteral("Workspace"), 1,
                           QStringLiteral("could not open \"%1\" with \"%2\": %3").arg(text, path, why));
    }
    if (isExecutable(path)) {
        // The item is passed as one element of the argument list, so "my page.html" stays a single
        // argument despite the space. Success means that the process started, not that it could
        // open the item.
        if (QProcess::startDetached(path, {isFile ? text : QString::fromLatin1(uri)}))
            return std::nullopt;
        return Error::make(QStringLiteral("Workspace"), 1,
                           QStringLiteral("could not start \"%1\" to open \"%2\"").arg(path, text));
    }
    // Code 2 means the application itself is unusable; code 1 means that a usable one failed to
    // launch.
    return Error::make(QStringLiteral("Workspace"), 2,
                       QStringLiteral("\"%1\" is no application that can open \"%2\"").arg(path.isEmpty() ? application.toString() : path, text));
}

}  // namespace

MaybeError openFile(const QString &file, const QUrl &application)
{
    // fromLocalFile keeps characters such as "#" as part of the path, so "a#b.html" is not cut at
    // a fragment.
    return openItem(QUrl::fromLocalFile(file), application);
}

MaybeError openURL(const QUrl &item, const QUrl &application)
{
    return openItem(item, application);
}

}  // namespace platform::Workspace
