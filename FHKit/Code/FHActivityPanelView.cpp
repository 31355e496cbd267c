/*
 * Lays out the panel's widgets in one column and offers setters that put ready-made values into
 * them. It computes nothing and keeps no state besides the widgets. The parts are held by
 * QPointer, so a setter whose widget has been deleted does nothing.
 */
#include "FHActivityPanelView.h"

#include "FHActivityView.h"

#include <QLabel>
#include <QVBoxLayout>

FHActivityPanelView::FHActivityPanelView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ActivityPanel"));
    // Child widgets inherit the palette, so the labels take their text colour from here.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, FHActivityView::color(1));
    palette.setColor(QPalette::WindowText, FHActivityView::color(0));
    setPalette(palette);
    // Without this, Qt would not paint the background once the panel sits inside another widget.
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("title"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    layout->addWidget(m_titleLabel);

    m_activityView = new FHActivityView(this);
    m_activityView->setObjectName(QStringLiteral("activityView"));
    // The only part with a stretch factor, so it takes the spare height.
    layout->addWidget(m_activityView, 1);

    m_progressIndicator = new FHProgressIndicator(this);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    layout->addWidget(m_progressIndicator);

    m_progressTextLabel = new QLabel(this);
    m_progressTextLabel->setObjectName(QStringLiteral("progressText"));
    m_progressTextLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_progressTextLabel);

    m_finishedLabel = new QLabel(this);
    m_finishedLabel->setObjectName(QStringLiteral("finishedInformation"));
    m_finishedLabel->setAlignment(Qt::AlignCenter);
    m_finishedLabel->setWordWrap(true);
    m_finishedLabel->hide();
    layout->addWidget(m_finishedLabel);
}

void FHActivityPanelView::setTitle(const QString &title)
{
    if (!m_titleLabel)
        return;
    m_titleLabel->setText(title);
    // A hidden label takes no room in the layout, so the strip moves up when there is no title.
    m_titleLabel->setVisible(!title.isEmpty());
}

void FHActivityPanelView::setProgress(double current, double maximum)
{
    if (!m_progressIndicator)
        return;
    m_progressIndicator->setMaxValue(maximum);
    m_progressIndicator->setDoubleValue(current);
}

void FHActivityPanelView::setProgressText(const QString &text)
{
    if (m_progressTextLabel)
        m_progressTextLabel->setText(text);
}

void FHActivityPanelView::setFinishedInformation(const std::optional<QString> &text)
{
    if (!m_finishedLabel)
        return;
    // With no text the label is hidden and keeps its old wording unseen until the next one is set.
    if (text)
        m_finishedLabel->setText(*text);
    m_finishedLabel->setVisible(text.has_value());
}
