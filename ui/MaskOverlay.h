#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class QProgressBar;
class QTimer;
class QWidget;

// The busy overlay: a dimming mask with an indeterminate busy bar laid over a
// target widget while work runs, faded in and out. One process-wide object,
// at most one mask per target.
//
// GUI thread only. Masks are children of their targets; the overlay keeps
// plain target addresses as keys and drops a target's record when the target
// is destroyed.
class MaskOverlay : public QObject
{
    Q_OBJECT
public:
    static MaskOverlay *instance();
    ~MaskOverlay() override;

    // target null: chosen by targetMode (0 active window, 1 first top-level
    // window, 2 the overlay's parent widget). timeoutMs > 0: the mask hides
    // itself after that time, calling timeoutAction first.
    void showMask(QWidget *target = nullptr, int timeoutMs = 0, int targetMode = 0,
                  std::function<void()> timeoutAction = {});
    // target null: the target of the latest showMask, else the active window.
    void hideMask(QWidget *target = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct MaskRecord
    {
        QPointer<QWidget> mask;
        QPointer<QProgressBar> busyBar;
        QPointer<QTimer> timer;
        std::function<void()> action;
    };

    explicit MaskOverlay(QObject *parent);
    void createMask(QWidget *target);

    QMap<QWidget *, MaskRecord> m_masks;
    QPointer<QWidget> m_lastTarget;
    QSet<QWidget *> m_watchedTargets;
    const QString m_maskStyle;
    const QString m_busyBarStyle;
};
