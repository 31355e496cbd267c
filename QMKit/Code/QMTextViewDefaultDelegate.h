#pragma once
// What the styled-text view installs on its text view: keeps the toolbar in step
// with the selection (or the typing attributes without one) and tells the host of
// text and media changes: "com.fernhollow.quillmere.plugin.changed" with the
// plug-in after an edit, "com.fernhollow.quillmere.media.changed" with the
// selected attachment (the document when none is selected) after a selection
// change or with the clicked attachment after a click, and
// "com.fernhollow.quillmere.plugin.doubleclickedmedia" with the media attributes
// of a double-clicked picture. Each event then goes to the styled-text view's
// delegate, whose optional handlers see it.
//
// A plug-in that is itself the text view's plug-in client (QMTextViewPluginClient
// over this text view) already announces these; the delegate then only updates the
// toolbar, so the host hears of each change once.
//
// Undo history lives with the text view's document, so there is no undo manager
// here. Main thread; the toolbar update reads two formats and is cheap enough for
// every keystroke.

#include "Platform/Export.h"

#include <QObject>
#include <QPointer>

class QM40Document;
class QMAbstractPlugin;
class QMStyledTextView;
class QMTextView;

class TESSARINE_EXPORT QMTextViewDefaultDelegate : public QObject {
    Q_OBJECT
public:
    // For `view` (not owned); it connects itself to the view's text view.
    explicit QMTextViewDefaultDelegate(QMStyledTextView *view);

    QMStyledTextView *styledTextView() const { return m_view; }
    // The styled-text view's plug-in (its delegate's answer).
    QMAbstractPlugin *plugin() const;
    QMAbstractPlugin *pluginForTextView(QMTextView *textView) const;
    QM40Document *documentForTextView(QMTextView *textView) const;

    // The text view's events, as its signals deliver them.
    void textDidChange(QMTextView *textView);
    void textViewDidChangeSelection(QMTextView *textView);
    void clickedOnCell(QMTextView *textView, int index);
    void doubleClickedOnCell(QMTextView *textView, int index);

    // Link, alignment, bold, italic and underline buttons from the attributes at
    // the selection's start, or the typing attributes without a selection; the
    // bold and italic buttons' tags become the trait masks a click applies.
    void updateToolbarButtonStatesForTextView(QMTextView *textView);

private:
    // The plug-in without the soft check (none without a delegate).
    QMAbstractPlugin *quietPlugin() const;
    // The plug-in's own client already announces changes of this text view.
    bool clientAnnounces(QMTextView *textView) const;

    QPointer<QMStyledTextView> m_view;
    std::pair<int, int> m_lastSelection{-1, -1};
};
