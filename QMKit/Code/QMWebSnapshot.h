#pragma once
// A picture of a web page as an 800 x 600 borderless view shows it, grown to the
// whole document. The view lives on the main thread; called from another thread
// the work hops there and this thread waits, so the main thread must be running
// its event loop meanwhile.

#include "Platform/Export.h"
#include <QImage>
#include <QString>
#include <QUrl>

namespace QMWebSnapshot {

// The page's text is read in `encoding` (an IANA name such as "ISO-8859-1") and
// shown with `url` as its base. A null image when the page cannot be read or
// loaded (logged "Couldn't generate image from webpage: ..."). Local files only.
TESSARINE_EXPORT QImage imageFromWebPageAtURL(const QUrl &url, const QString &encoding);

}  // namespace QMWebSnapshot
