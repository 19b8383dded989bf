#include "core/widgets/WinMovable.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

WinMovable::WinMovable(QWidget* window)
    : QObject(nullptr), window(window)
{
    window->installEventFilter(this);
}

bool WinMovable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pressPos = mouse->pos();
        dragging = mouse->button() == Qt::LeftButton;
        break;
    }
    case QEvent::MouseMove:
        if (dragging && !pressPos.isNull()) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            window->move(window->pos() + (mouse->pos() - pressPos));
        }
        break;
    case QEvent::MouseButtonRelease:
        dragging = false;
        break;
    default:
        break;
    }
    return false;
}
