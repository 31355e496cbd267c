/*
 * Keeps one styled text in either of two editors, a rich-text view and a web view, stacked as
 * pages, with m_mode telling which one counts. Setting a text hands it to the editor of its kind
 * and changes the mode; reading asks the editor of the current mode. The web page is built when
 * HTML mode is first entered. A change to rich text is announced at once, but one to HTML only
 * when the web view has finished loading.
 */
#include "QMStyledTextView.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "QMTextView.h"
#include "QMTextViewDefaultDelegate.h"
#include "QMWebView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStackedWidget>

QMStyledTextView::QMStyledTextView(QWidget *parent) : QWidget(parent)
{
    // Placed by hand, as the toolbar's buttons overlap (see layoutToolbar()).
    m_tabView = new QStackedWidget(this);
    m_textView = new QMTextView(m_tabView);
    m_textView->setObjectName(QStringLiteral("QMTextView"));
    m_textView->setAutomaticQuoteSubstitutionEnabled(true);
    m_tabView->addWidget(m_textView);
    // Needs m_tabView, which is placed at the end of this call, and creates the buttons whose
    // states are updated below.
    setupTextToolbar();
    m_defaultDelegate = new QMTextViewDefaultDelegate(this);
    m_defaultDelegate->updateToolbarButtonStatesForTextView(m_textView);
    setMinimumHeight(kToolbarHeight + 24);
}

QMStyledTextView::~QMStyledTextView()
{
    // The text view goes with the children, after the delegate may be gone.
    QObject::disconnect(m_textView, nullptr, m_defaultDelegate, nullptr);
}

void QMStyledTextView::setProsepaneMode(int mode)
{
    // Setting the same mode again announces nothing, so a new string set in rich-text mode posts
    // no notification.
    if (mode == m_mode)
        return;
    if (mode == kHTMLMode && !m_webView)
        setupWebView();
    // Stored before the announcement below, so that a receiver asking for the mode or the text
    // gets the new one.
    m_mode = mode;
    if (mode == kAttributedStringMode)
        m_tabView->setCurrentWidget(m_textView);
    else if (mode == kHTMLMode && m_webBox)
        m_tabView->setCurrentWidget(m_webBox);
    if (mode == kAttributedStringMode)
        postDidChangeModeNotification();
}

std::optional<platform::AttributedString> QMStyledTextView::attributedString() const
{
    if (!isAttributedStringMode())
        return std::nullopt;
    return m_textView->attributedString();
}

void QMStyledTextView::setAttributedString(const platform::AttributedString &string)
{
    // The text goes in before the mode changes, so receivers of the announcement already find the
    // new string.
    m_textView->setAttributedString(string);
    setProsepaneMode(kAttributedStringMode);
}

QMStyledTextPtr QMStyledTextView::styledText() const
{
    if (isAttributedStringMode())
        return QMStyledText::styledTextWithAttributedString(m_textView->attributedString());
    if (isHTMLMode()) {
        // While a package is still loading, this is the package being loaded, not what the web
        // view holds.
        const FHHTMLPackagePtr package = htmlPackage();
        return package ? QMStyledText::styledTextWithHTMLPackage(package) : nullptr;
    }
    return nullptr;
}

void QMStyledTextView::setProsepane(const QMStyledTextPtr &text)
{
    // A null text, or one of neither kind, is only logged; the view keeps its content and mode.
    if (text && text->isHTMLPackage()) {
        setHTMLPackage(text->htmlPackage());
        return;
    }
    if (text && text->isAttributedString()) {
        setAttributedString(text->attributedString());
        return;
    }
    platform::log(QStringLiteral("-[QMStyledTextView setStyledText:] invoked with invalid styled text object: %1")
                      .arg(text ? text->description() : QStringLiteral("(null)")));
}

QWidget *QMStyledTextView::textEditingView() const
{
    if (isAttributedStringMode())
        return m_textView;
    if (isHTMLMode())
        return m_webView;
    platform::log(QStringLiteral("waning: -[QMStyledTextView textEditingView] encountered illegal styledTextMode(%1), returning nil")
                      .arg(m_mode));
    return nullptr;
}

QMAbstractPlugin *QMStyledTextView::plugin() const
{
    if (!FH_VERIFY(m_delegate)) {
        platform::warning(QStringLiteral("QMStyledTextView delegate doesn't respond to pluginForProsepaneView: -- delegate is (null)"));
        return nullptr;
    }
    // The delegate takes a non-const view, hence the cast in this const method.
    return m_delegate->pluginForProsepaneView(const_cast<QMStyledTextView *>(this));
}

QMAbstractPlugin *QMStyledTextView::pluginForTextView(QMTextView *textView) const
{
    if (textView == m_textView)
        return plugin();
    platform::warning(QStringLiteral("-[QMStyledTextView pluginForTextView:] called with bogus text view %1 (our textView is %2); returning nil")
                          .arg(QString::number(quintptr(textView), 16), QString::number(quintptr(m_textView), 16)));
    return nullptr;
}

void QMStyledTextView::postDidChangeModeNotification()
{
    // Observers of the notification hear of the change before the delegate does.
    platform::NotificationCenter::defaultCenter().post(kQMStyledTextViewDidChangeModeNotification, QVariant::fromValue<QObject *>(this));
    if (m_delegate)
        m_delegate->styledTextViewDidChangeMode(this, m_mode);
}
