#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// The busy overlay: a translucent mask over a widget while work runs.
class MaskOverlay : public QObject
{
    Q_OBJECT
public:
    static MaskOverlay *instance();

    void showMask(QWidget *target = nullptr, int timeoutMs = 0, int targetMode = 0,
                  std::function<void()> timeoutAction = {});
    void hideMask(QWidget *target = nullptr);

private:
    explicit MaskOverlay(QObject *parent);

    QHash<QWidget *, QPointer<QWidget>> m_masks;
    QPointer<QWidget> m_lastTarget;
};
