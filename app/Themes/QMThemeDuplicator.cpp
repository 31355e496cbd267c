/*
 * Runs a small non-modal panel and the file work behind it, all through one shared object.
 * duplicate() remembers the theme and seeds a name, and from then on setThemeName() handles both
 * typed and programmatic changes, refreshing the status text and emitting themeNameOKChanged.
 * onOK() checks the name again, calls duplicateTheme() and turns exceptions into error reports.
 * The theme and the widgets are held through QPointer, so code that uses them has to allow for
 * null.
 */
#include "QMThemeDuplicator.h"

#include "QMErrorReporter.h"
#include "QMTheme.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"
#include "QMThemeStrings.h"

#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/PropertyList.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kThemeAuthor = QStringLiteral("QMThemeAuthor");
const QString kThemeName = QStringLiteral("QMThemeName");
const QString kThemeDisplayName = QStringLiteral("QMThemeDisplayName");

// The exception's name is localized but the reason is the plain literal, and the reason is what
// onOK() shows.
[[noreturn]] void fail(const char *reason)
{
    throw platform::Exception(QMThemeStrings::localized(QStringLiteral("DuplicateTheme")), QLatin1String(reason));
}

bool exists(const QString &path)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

QMThemeDuplicator &QMThemeDuplicator::shared()
{
    // Allocated on first use and not deleted, so no widget is torn down at exit after QApplication
    // has gone.
    static QMThemeDuplicator *duplicator = new QMThemeDuplicator;
    return *duplicator;
}

void QMThemeDuplicator::duplicateTheme(QMTheme *theme) { shared().duplicate(theme); }

QString QMThemeDuplicator::usersFullName()
{
    const passwd *entry = ::getpwuid(::getuid());
    if (!entry)
        return QString();
    // A field of "Full Name,Room 1" gives "Full Name"; one that is blank before the first comma
    // falls back to the login name.
    const QString full = entry->pw_gecos ? QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed()
                                         : QString();
    return full.isEmpty() ? QString::fromLocal8Bit(entry->pw_name) : full;
}

QString QMThemeDuplicator::applicationSupportThemePath(const QString &name)
{
    return QMThemeInstaller::applicationSupportFolder() + QLatin1Char('/') + name + QStringLiteral(".qmtheme");
}

bool QMThemeDuplicator::themeNameIsAllowed(const QString &name)
{
    // The limit is on encoded bytes, not characters: ".qmtheme" takes 8 of the 255, which leaves
    // 247 for the name, and a non-ASCII character can use several.
    return platform::isSingleComponent(name) && !name.startsWith(QLatin1Char('.'))
        && QFile::encodeName(name + QStringLiteral(".qmtheme")).size() <= 255;
}

bool QMThemeDuplicator::themeNameIsTaken(const QString &name)
{
    // Both tests are needed: a folder may exist without being registered, and a registered theme
    // may live in another folder or under a different folder name.
    return exists(applicationSupportThemePath(name)) || QMThemeManager::themeForName(name) != nullptr;
}

bool QMThemeDuplicator::themeNameOK() const
{
    return themeNameIsAllowed(m_themeName) && !themeNameIsTaken(m_themeName);
}

void QMThemeDuplicator::setThemeName(const QString &name)
{
    m_themeName = name;
    // Skipping an equal text keeps the cursor where the user is typing. setText() does not emit
    // textEdited, so this cannot call back into the method.
    if (m_nameField && m_nameField->text() != name)
        m_nameField->setText(name);
    // The allowed test comes first because the taken test builds a path from the name, which makes
    // sense just for a single folder name.
    if (!themeNameIsAllowed(name))
        setThemeStatus(QMThemeStrings::localizedFormat(QStringLiteral("ThemeNameNotAllowed"), name));
    else if (themeNameIsTaken(name))
        setThemeStatus(QMThemeStrings::localizedFormat(QStringLiteral("ThemeNameAlreadyInUse"), name));
    else
        setThemeStatus(QString());
    emit themeNameOKChanged(themeNameOK());
}

void QMThemeDuplicator::setThemeStatus(const QString &status)
{
    m_themeStatus = status;
    if (m_statusField)
        m_statusField->setText(status);
}

QDialog *QMThemeDuplicator::panel()
{
    // Built on first use and kept; if the dialog is destroyed the pointer turns null and the next
    // call builds a new one.
    if (m_panel)
        return m_panel;
    m_panel = new QDialog;
    m_panel->setObjectName(QStringLiteral("duplicateThemeWindow"));
    m_panel->setWindowTitle(QMThemeStrings::localized(QStringLiteral("DuplicateThemePanelTitle")));
    auto *layout = new QVBoxLayout(m_panel);
    auto *prompt = new QLabel(QMThemeStrings::localized(QStringLiteral("DuplicateThemePanelPrompt")), m_panel);
    prompt->setTextFormat(Qt::PlainText);
    m_nameField = new QLineEdit(m_panel);
    m_nameField->setObjectName(QStringLiteral("duplicateThemeName"));
    m_nameField->setMinimumWidth(320);
    m_statusField = new QLabel(m_panel);
    m_statusField->setObjectName(QStringLiteral("duplicateThemeStatus"));
    // The status can contain the typed name, which a label would otherwise render as rich text if
    // it looked like markup.
    m_statusField->setTextFormat(Qt::PlainText);
    m_statusField->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, m_panel);
    m_okButton = buttons->button(QDialogButtonBox::Ok);
    connect(m_nameField, &QLineEdit::textEdited, this, &QMThemeDuplicator::setThemeName);
    // Connected to onOK() rather than QDialog::accept(), so the dialog stays open until onOK()
    // hides it.
    connect(buttons, &QDialogButtonBox::accepted, this, &QMThemeDuplicator::onOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QMThemeDuplicator::onCancel);
    layout->addWidget(prompt);
    layout->addWidget(m_nameField);
    layout->addWidget(m_statusField);
    layout->addWidget(buttons);
    return m_panel;
}

QLineEdit *QMThemeDuplicator::nameField()
{
    panel();
    return m_nameField;
}

QLabel *QMThemeDuplicator::statusField()
{
    panel();
    return m_statusField;
}

QPushButton *QMThemeDuplicator::okButton()
{
    panel();
    return m_okButton;
}

void QMThemeDuplicator::duplicate(QMTheme *theme)
{
    m_theme = theme;
    // The panel must exist before the name is set, or the name field would open empty.
    QDialog *dialog = panel();
    setThemeStatus(QString());
    const QString title = theme ? theme->themeTitle().value_or(QString()) : QString();
    setThemeName(title + QStringLiteral(" Copy"));
    // Sized first, because the centring below uses the dialog's final rectangle.
    dialog->adjustSize();
    if (const QScreen *screen = QApplication::primaryScreen())
        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void QMThemeDuplicator::onOK()
{
    // Checked again here because the folder or a theme of that name may have appeared since the
    // last edit.
    if (!themeNameOK()) {
        QApplication::beep();
        return;
    }
    try {
        duplicateTheme();
        if (m_panel)
            m_panel->hide();
    } catch (const platform::Exception &failure) {
        QMErrorReporter::reportError(failure.reason(), QStringLiteral("Duplicating Theme"));
    } catch (const std::exception &failure) {
        // Nothing thrown here may cross the event loop.
        QMErrorReporter::reportError(QString::fromLocal8Bit(failure.what()), QStringLiteral("Duplicating Theme"));
    }
}

void QMThemeDuplicator::onCancel()
{
    if (m_panel)
        m_panel->hide();
}

void QMThemeDuplicator::duplicateTheme()
{
    const QString destination = applicationSupportThemePath(m_themeName);
    // A theme destroyed while the panel was open has left m_theme null, which gives an empty
    // source and the failure below.
    const QString source = m_theme ? m_theme->path().value_or(m_theme->record()->folder) : QString();
    if (source.isEmpty())
        fail("Failed to duplicate theme");
    const std::optional<QString> copy = QMThemeInstaller::copyIntoHiddenSibling(source, destination);
    if (!copy)
        fail("Failed to duplicate theme");
    try {
        const QString plistPath = *copy + QStringLiteral("/Contents/Theme.plist");
        // The copy's own file as written, so every other key stays as it was.
        const std::optional<QVariant> read = platform::plist::readFile(plistPath);
        // toMap() on another type would yield an empty map, and the file would then be rewritten
        // with little more than the author and name.
        if (!read || read->typeId() != QMetaType::QVariantMap)
            fail("Theme was duplicated but no theme properties could be found");
        QVariantMap properties = read->toMap();
        properties.insert(kThemeAuthor, usersFullName());
        properties.insert(kThemeName, m_themeName);
        if (properties.contains(kThemeDisplayName)) {
            QVariantMap names = properties.value(kThemeDisplayName).toMap();
            // The keys stay and just the values change: {en: "Slate", de: "Schiefer"} becomes
            // "Slate Copy" under both. This edits a local copy, hence the insert afterwards.
            for (auto it = names.begin(); it != names.end(); ++it)
                it.value() = m_themeName;
            properties.insert(kThemeDisplayName, names);
        }
        const QByteArray bytes = platform::plist::write(properties, platform::plist::Format::XML);
        if (bytes.isEmpty())
            fail("Theme was duplicated but no theme properties could be created");
        // A result that tests true means the write failed.
        if (platform::writeFileAtomically(plistPath, bytes))
            fail("Theme was duplicated but the theme properties could not be updated");
        // Renaming comes last, so the destination does not appear while it still carries the
        // source's name and author.
        if (!QMThemeInstaller::renameIntoPlace(*copy, destination))
            fail("Failed to duplicate theme");
    } catch (...) {
        // Reached for a failed rename too; the hidden copy is removed and the same exception goes
        // on to the caller.
        platform::removeItem(*copy);
        throw;
    }
    // Outside the try block because the hidden copy no longer exists under its old path once the
    // rename has succeeded.
    QMThemeManager::addExternalThemeAtPath(destination);
}
