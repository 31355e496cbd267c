#pragma once
// The kit's web views. Both serve "x-htmlpackage" URLs: the package handler is
// installed on the view's profile when the view is made.

#include "FHHTMLPackage.h"
#include "Platform/Export.h"
#include <QWebEngineView>

class QAction;

class TESSARINE_EXPORT QMWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit QMWebView(QWidget *parent = nullptr);
};

// The web view of the styled-text editor's HTML mode: it shows one HTML package
// whose body the user edits in place (the body is contentEditable while the view
// is editable), and reads the edited document back as a package.
//
// Editing commands run in the page after whatever script was sent before them,
// so a capture that follows a command sees its effect. Quote substitution (off at
// first, as the platform's web views start) turns typed ' and " into curly
// quotes, as the text view does. Main thread.
class TESSARINE_EXPORT QMWebEditView : public QMWebView {
    Q_OBJECT
public:
    explicit QMWebEditView(QWidget *parent = nullptr);

    // Shows the package (the empty package when none) and returns when it has
    // loaded, a nested event loop running meanwhile; then progressFinished() is
    // emitted, once per call. The view keeps the package until the next one.
    void loadHTMLPackage(const FHHTMLPackagePtr &package);
    // The shown document read back: "index.html" holds the body's inner HTML, the
    // shown package's files go along, and data: images become files. None when a
    // file could not be written.
    FHHTMLPackagePtr htmlPackage() const;

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);

    bool automaticQuoteSubstitutionEnabled() const { return m_smartQuotes; }
    void setAutomaticQuoteSubstitutionEnabled(bool on);

    // The editing commands of HTML mode, by name, on the page's selection:
    //   "justifyLeft", "justifyCenter", "justifyRight"  align the selected blocks;
    //   "ignoreFormatting"   the selected text is taken as HTML markup (curly
    //                        quotes straightened first, as raw HTML is in the text view);
    //   "removeFormat"       removes inline formatting;
    //   "toggleSmartQuotes"  turns quote substitution on or off.
    // Another name logs a warning and answers false.
    bool performEditingCommand(const QString &name);

public slots:
    // Only logs "applyMarkupAttributeToSelection"; markup is applied in the text view.
    void applyMarkupAttributeToSelection(QObject *sender);
    void toggleAutomaticQuoteSubstitution(QAction *sender = nullptr);

signals:
    // A package load has finished (the page shows it, or it failed).
    void progressFinished();

private:
    // Puts the editing state into the current document and into every later one.
    void applyEditingState();

    // Kept while shown: its files are what a capture takes along.
    FHHTMLPackagePtr m_shownPackage;
    bool m_editable = true;
    bool m_smartQuotes = false;
};
