#pragma once
// The activity panel's widgets: the title, the strip of operations (FHActivityView),
// the capsule progress bar, the progress text and, once everything has finished,
// the closing information. The panel (FHActivityInterface) makes it and fills it in;
// it holds nothing else. Main thread only, like every widget.

#include "Platform/Export.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class FHActivityView;
class FHProgressIndicator;
class QLabel;

class TESSARINE_EXPORT FHActivityPanelView : public QWidget {
    Q_OBJECT

public:
    // Built in code, white on black; the parts are named "title", "activityView",
    // "progressIndicator", "progressText" and "finishedInformation".
    explicit FHActivityPanelView(QWidget *parent = nullptr);

    FHActivityView *activityView() const { return m_activityView; }
    FHProgressIndicator *progressIndicator() const { return m_progressIndicator; }

    // The title shows only when it is not empty.
    void setTitle(const QString &title);
    void setProgress(double current, double maximum);
    void setProgressText(const QString &text);
    // Shows the closing information, or hides it for none.
    void setFinishedInformation(const std::optional<QString> &text);

private:
    QPointer<FHActivityView> m_activityView;
    QPointer<FHProgressIndicator> m_progressIndicator;
    QPointer<QLabel> m_titleLabel;
    QPointer<QLabel> m_progressTextLabel;
    QPointer<QLabel> m_finishedLabel;
};
