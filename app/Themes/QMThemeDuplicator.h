#pragma once
// Duplicates a theme into the user folder under a new name: a small panel proposes
// "<title> Copy", says when the typed name is taken or not allowed, and on OK copies
// the theme's folder to <user>/NAME.qmtheme with the copy's Theme.plist rewritten
// (the user as author, NAME as identity and as every existing display name), then
// registers the copy at once.
//
// A name is taken when <user>/NAME.qmtheme exists or a registered theme has that
// QMThemeName. A name is not allowed when it could not be one folder name the
// registry lists: empty, ".", "..", holding "/" or NUL, beginning with ".", or too
// long with ".qmtheme". OK on such a name only beeps.
//
// The copy is made in a hidden sibling, rewritten there and renamed into place, so
// a failure leaves nothing behind and registers nothing; it is reported with the
// context "Duplicating Theme" and the panel stays open.
// One duplicator for the process. Main thread.

#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QLabel;
class QLineEdit;
class QMTheme;
class QPushButton;

class QMThemeDuplicator : public QObject {
    Q_OBJECT
public:
    static QMThemeDuplicator &shared();
    // Opens the panel for `theme`.
    static void duplicateTheme(QMTheme *theme);

    void duplicate(QMTheme *theme);
    QString themeName() const { return m_themeName; }
    void setThemeName(const QString &name);
    QString themeStatus() const { return m_themeStatus; }
    void setThemeStatus(const QString &status);
    bool themeNameOK() const;

    static bool themeNameIsTaken(const QString &name);
    static bool themeNameIsAllowed(const QString &name);
    static QString applicationSupportThemePath(const QString &name);
    // The passwd entry's full name (up to the first comma), else the login name.
    static QString usersFullName();

    void onOK();
    void onCancel();
    // Copies, rewrites and registers; raises platform::Exception named by the
    // localized "DuplicateTheme" on failure, leaving nothing behind.
    void duplicateTheme();

    QDialog *panel();
    QLineEdit *nameField();
    QLabel *statusField();
    QPushButton *okButton();

signals:
    void themeNameOKChanged(bool ok);

private:
    QMThemeDuplicator() = default;

    QString m_themeName;
    QString m_themeStatus;
    QPointer<QMTheme> m_theme;
    QPointer<QDialog> m_panel;
    QPointer<QLineEdit> m_nameField;
    QPointer<QLabel> m_statusField;
    QPointer<QPushButton> m_okButton;
};
