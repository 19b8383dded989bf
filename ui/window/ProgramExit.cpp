#include "ui/window/ProgramExit.h"

#include "core/widgets/ProgressForm.h"

#include <QApplication>
#include <QPointer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace {

// How often the pending exit looks whether the last modal window has gone.
constexpr int kPollMs = 20;

bool g_requested = false;
ProgramExit::Hook g_hook;
QPointer<QTimer> g_pending;

void endWindow(QWidget* window)
{
    if (!window->isVisible())
        return;
    if (auto* form = qobject_cast<ProgressForm*>(window)) {
        if (form->isCancelable())
            form->cancelNow();
    } else if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
    } else {
        window->close();
    }
}

// Quit pressed while a job's progress form is the modal window: the form's own cancel
// question, and on Yes the ordinary exit once the job has ended.
class QuitKeyWatch : public QObject {
public:
    using QObject::QObject;

    // The platform's Quit, and Ctrl+Q where its key scheme has none.
    static bool isQuit(const QKeyEvent& key)
    {
        return key.matches(QKeySequence::Quit)
               || (key.key() == Qt::Key_Q && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !isQuit(*static_cast<QKeyEvent*>(event)))
            return QObject::eventFilter(watched, event);
        auto* form = qobject_cast<ProgressForm*>(QApplication::activeModalWidget());
        if (!form)
            return QObject::eventFilter(watched, event);
        // A job that cannot be cancelled runs to its end, and then the program ends.
        if (!form->isCancelable() || form->askCancel())
            ProgramExit::request();
        return true;
    }
};

void quitWhenNoModalLeft()
{
    if (QApplication::activeModalWidget())
        return;
    g_pending->stop();
    g_pending->deleteLater();
    if (g_hook)
        g_hook();
    else
        QCoreApplication::exit(0);
}

}  // namespace

namespace ProgramExit {

void request()
{
    g_requested = true;
    for (QWidget* window : QApplication::topLevelWidgets())
        endWindow(window);
    if (g_pending)
        return;
    g_pending = new QTimer(qApp);
    QObject::connect(g_pending, &QTimer::timeout, qApp, &quitWhenNoModalLeft);
    g_pending->start(kPollMs);
}

void watchQuitKey()
{
    static QPointer<QuitKeyWatch> watch;
    if (watch)
        return;
    watch = new QuitKeyWatch(qApp);
    qApp->installEventFilter(watch);
}

bool requested()
{
    return g_requested;
}

void setHook(Hook hook)
{
    g_hook = std::move(hook);
}

void resetForTest()
{
    g_requested = false;
    delete g_pending;
}

}  // namespace ProgramExit
