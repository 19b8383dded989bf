#include "ui/window/ProgramExit.h"

#include "core/widgets/ProgressForm.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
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
        const QPushButton* cancel = form->findChild<QPushButton*>(QStringLiteral("btnCancel"));
        if (!cancel || !cancel->isEnabled())
            return;
        emit form->userCancel();
        form->done(0);
    } else if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
    } else {
        window->close();
    }
}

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
