#pragma once
// Applications on the desktop, through GIO: which ones open a content type, their
// names and icons, and opening a file with one of them.
//
// An application is named by a file URL: its desktop file (".desktop"), or an
// executable file.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>

namespace platform::Workspace {

// The desktop files of the applications registered for `contentType` (for example
// "text/html"), in GIO's order, leaving out those under "/media/" and "/run/media/"
// (removable volumes).
TESSARINE_EXPORT QList<QUrl> applicationsForContentType(const QString &contentType);

// The desktop file's name, or an executable's file name; empty when the
// application is not there or cannot be read.
TESSARINE_EXPORT QString displayName(const QUrl &application);

// The application's icon from the icon theme or its file; null when it has none.
TESSARINE_EXPORT QIcon icon(const QUrl &application);

// Starts the application with `file` as its one argument (never through a shell).
TESSARINE_EXPORT MaybeError openFile(const QString &file, const QUrl &application);
// The same for an item given as a URL: a file URL opens the file; another URL goes
// to the application as its one argument.
TESSARINE_EXPORT MaybeError openURL(const QUrl &item, const QUrl &application);

}  // namespace platform::Workspace
