#pragma once
// The complete styled-text editor that page plug-ins place in their editors: a
// bottom toolbar of formatting buttons under a stack of two editing views, the
// text view (rich-text mode, mode 0) and, made when first needed, an editable web
// view over an HTML package (HTML mode, mode 1). The mode is the index of the view
// shown.
//
// Switching to mode 0 reports the mode at once; mode 1 reports it when the web
// view has loaded the package, which happens inside setHTMLPackage() (it waits for
// the load). The report is "QMStyledTextViewDidChangeModeNotification" with the
// view as object, then the delegate's styledTextViewDidChangeMode(). Main thread.

#include "FHHTMLPackage.h"
#include "Platform/AttributedString.h"
#include "Platform/Export.h"
#include "QMStyledText.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QResizeEvent;
class QStackedWidget;
class QMAbstractPlugin;
class QMStyledTextView;
class QMTextView;
class QMTextViewDefaultDelegate;
class QMWebEditView;

inline const QString kQMStyledTextViewDidChangeModeNotification = QStringLiteral("QMStyledTextViewDidChangeModeNotification");

// What the view's owner answers. pluginForProsepaneView() is required; the others
// are optional and do nothing by default. The text view's events reach the owner
// after the default delegate has dealt with them.
class TESSARINE_EXPORT QMStyledTextViewDelegate {
public:
    virtual ~QMStyledTextViewDelegate() = default;
    virtual QMAbstractPlugin *pluginForProsepaneView(QMStyledTextView *view) = 0;
    virtual void styledTextViewDidChangeMode(QMStyledTextView *, int /*mode*/) {}
    virtual void textDidChange(QMStyledTextView *) {}
    virtual void textViewDidChangeSelection(QMStyledTextView *) {}
    // A click or a double click on the attachment at `index` of the text.
    virtual void textViewClickedOnCell(QMStyledTextView *, int /*index*/) {}
    virtual void textViewDoubleClickedOnCell(QMStyledTextView *, int /*index*/) {}
};

class TESSARINE_EXPORT QMStyledTextView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAttributedStringMode = 0;
    static constexpr int kHTMLMode = 1;
    // The toolbar at the bottom: buttons 33 wide at every 32 points.
    static constexpr int kToolbarHeight = 24;
    static constexpr int kToolbarButtonWidth = 33;
    static constexpr int kToolbarButtonSpacing = 32;

    explicit QMStyledTextView(QWidget *parent = nullptr);
    ~QMStyledTextView() override;

    int styledTextMode() const { return m_mode; }
    void setProsepaneMode(int mode);
    bool isAttributedStringMode() const { return m_mode == kAttributedStringMode; }
    bool isHTMLMode() const { return m_mode == kHTMLMode; }

    // Mode 0: the text view's text; otherwise none.
    std::optional<platform::AttributedString> attributedString() const;
    // Replaces the whole text in one edit and switches to mode 0.
    void setAttributedString(const platform::AttributedString &string);
    // Mode 1: the package still loading, else the web view's current content read
    // back as a package; none in mode 0.
    FHHTMLPackagePtr htmlPackage() const;
    // Switches to mode 1 and loads the package (returns when it has loaded).
    void setHTMLPackage(const FHHTMLPackagePtr &package);

    // The value of the current mode (none in another mode).
    QMStyledTextPtr styledText() const;
    // Its string through setAttributedString(), its package through setHTMLPackage(),
    // else logs and changes nothing.
    void setProsepane(const QMStyledTextPtr &text);

    // The text view in mode 0, the web view in mode 1; another mode logs and
    // answers none.
    QWidget *textEditingView() const;
    bool isEditable() const;
    void setEditable(bool editable);

    QMStyledTextViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(QMStyledTextViewDelegate *delegate) { m_delegate = delegate; }
    // The delegate's plug-in; without a delegate a soft check fails, a warning is
    // logged and the answer is none.
    QMAbstractPlugin *plugin() const;
    QMAbstractPlugin *pluginForTextView(QMTextView *textView) const;

    QStackedWidget *tabView() const { return m_tabView; }
    QMTextView *textView() const { return m_textView; }
    QMWebEditView *webView() const { return m_webView; }
    QMTextViewDefaultDelegate *defaultTextViewDelegate() const { return m_defaultDelegate; }
    FHHTMLPackagePtr htmlPackageToLoad() const { return m_htmlPackageToLoad; }
    QAbstractButton *addLinkButton() const { return m_addLinkButton; }
    QAbstractButton *removeLinkButton() const { return m_removeLinkButton; }
    QAbstractButton *alignLeftButton() const { return m_alignLeftButton; }
    QAbstractButton *alignCenterButton() const { return m_alignCenterButton; }
    QAbstractButton *alignRightButton() const { return m_alignRightButton; }
    QAbstractButton *boldButton() const { return m_boldButton; }
    QAbstractButton *italicsButton() const { return m_italicsButton; }
    QAbstractButton *underlineButton() const { return m_underlineButton; }
    // The twelve toolbar buttons, left to right, and the image view after them.
    QList<QAbstractButton *> toolbarButtons() const { return m_toolbarButtons; }
    QLabel *barImageView() const { return m_bar; }
    // The image "Bar" that fills the toolbar after the buttons (loaded once).
    static QPixmap horizontalBarImage();
    // The "Action Menu" as onAction() shows it, made anew (owned by the view).
    QMenu *actionMenu();

    void postDidChangeModeNotification();

public slots:
    // The bold or italic button's trait mask (its tag) on the selection.
    void addFontTrait(QAbstractButton *sender);
    // Mode 0 only (ignored in HTML mode), passed to the text view.
    void onUnderline(QAction *sender = nullptr);
    void onAddLink(QAction *sender = nullptr);
    void onRemoveLink(QAction *sender = nullptr);
    void applyWebSafeFont(QAction *sender);
    void onList(QAction *sender = nullptr);
    void applyMarkupAttributeToSelection(QAction *sender);
    // Passed to the editing view of either mode.
    void alignLeft(QAction *sender = nullptr);
    void alignCenter(QAction *sender = nullptr);
    void alignRight(QAction *sender = nullptr);
    void onIgnoreFormatting(QAction *sender = nullptr);
    void onClearFormatting(QAction *sender = nullptr);
    void onToggleSmartQuotes(QAction *sender = nullptr);
    // Pop-ups at the sending button.
    void onFontChange(QAction *sender = nullptr);
    void onApplyHTMLAttribute(QAction *sender = nullptr);
    void onAction(QAction *sender = nullptr);
    void onColorPicker(QAction *sender = nullptr);
    // Mode 0 only: renders the text to a package once and shows it in HTML mode.
    void onUpgradeToHTML(QAction *sender = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Defined with HTML mode.
    void setupWebView();
    void webViewFinishedLoading();
    void sendToWebView(const char *command);  // one editing command of HTML mode

    void setupTextToolbar();
    void layoutToolbar();
    // The submenu tagged `tag` inside the main menu's item tagged 6004, popped up at
    // the toolbar button `index`.
    void popUpFormatSubmenu(int tag, int index);

    QStackedWidget *m_tabView = nullptr;
    QPointer<QWidget> m_webBox;
    QMTextView *m_textView = nullptr;
    QMWebEditView *m_webView = nullptr;
    QLabel *m_bar = nullptr;
    QList<QAbstractButton *> m_toolbarButtons;
    QPointer<QMenu> m_actionMenu;
    QAbstractButton *m_addLinkButton = nullptr;
    QAbstractButton *m_removeLinkButton = nullptr;
    QAbstractButton *m_alignLeftButton = nullptr;
    QAbstractButton *m_alignCenterButton = nullptr;
    QAbstractButton *m_alignRightButton = nullptr;
    QAbstractButton *m_boldButton = nullptr;
    QAbstractButton *m_italicsButton = nullptr;
    QAbstractButton *m_underlineButton = nullptr;
    int m_mode = kAttributedStringMode;
    QMTextViewDefaultDelegate *m_defaultDelegate = nullptr;
    QMStyledTextViewDelegate *m_delegate = nullptr;
    FHHTMLPackagePtr m_htmlPackageToLoad;
};
