#pragma once

#include "core/widgets/ProgressForm.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <utility>

// Presses Cancel, once, on the progress form that is open as soon as `ready` holds: the
// form's question then opens, to be answered by the test's box recorder.
class CancelWhen {
public:
    explicit CancelWhen(std::function<bool()> ready) : m_ready(std::move(ready))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* form = qobject_cast<ProgressForm*>(QApplication::activeModalWidget());
            if (form && m_ready()) {
                m_poll.stop();
                form->cancel();
            }
        });
        m_poll.start(5);
    }
    CancelWhen(const CancelWhen&) = delete;
    CancelWhen& operator=(const CancelWhen&) = delete;

private:
    std::function<bool()> m_ready;
    QTimer m_poll;
};
