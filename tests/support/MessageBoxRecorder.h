#pragma once

// Answers the program's message boxes in headless tests and records what each showed.
// While a recorder lives, every box built by g_showMessageBox is answered at once: by
// `respond` when it is set, else with `answer` when the box has that button, else with
// the box's first button (OK for info, warning and error boxes).
// Outside a recorder's life a box is unexpected: it fails the running test and is closed
// at once (failOnUnexpectedBoxes, which the widget tests' main sets), so that no test
// waits on a box that no one answers.

#include "core/widgets/Tips.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

struct ShownBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QStringList buttonTexts;  // in the order the box holds them
};

// From now on a box shown with no recorder alive fails the running test, naming the box,
// and ends as if closed without a button (a question answered No).
inline void failOnUnexpectedBoxes()
{
    g_setMessageBoxHook([](QMessageBox& box) {
        ADD_FAILURE() << "unexpected message box: " << box.text().toStdString();
        return int(QMessageBox::NoButton);
    });
}

class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int defaultAnswer = QMessageBox::Yes)
        : answer(defaultAnswer)
    {
        g_setMessageBoxHook([this](QMessageBox& box) {
            ShownBox shown;
            shown.icon = box.icon();
            shown.title = box.windowTitle();
            shown.text = box.text();
            shown.buttons = box.standardButtons();
            for (QAbstractButton* button : box.buttons())
                shown.buttonTexts << button->text();
            boxes.append(shown);
            if (respond)
                return respond(box);
            if (box.button(QMessageBox::StandardButton(answer)))
                return answer;
            const QList<QAbstractButton*> buttons = box.buttons();
            return buttons.isEmpty() ? 0 : int(box.standardButton(buttons.first()));
        });
    }
    ~MessageBoxRecorder() { failOnUnexpectedBoxes(); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    int answer;
    std::function<int(QMessageBox&)> respond;
    QList<ShownBox> boxes;
};
