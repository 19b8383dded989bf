#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Lets the user drag a frameless window with the mouse anywhere on its surface. The
// object installs itself as the window's event filter: a left-button press records
// where the window was grabbed (window coordinates), each move during the drag shifts
// the window by the distance from that point to the mouse, and the release ends the
// drag. Events are never consumed. Destroying the object ends the behaviour.
class WinMovable : public QObject {
    Q_OBJECT
public:
    explicit WinMovable(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window;
    QPoint pressPos;
    bool dragging = false;
};
