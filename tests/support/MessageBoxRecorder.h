#pragma once

// Answers the program's message boxes in headless tests and records what each showed.
// While a recorder lives, every box built by g_showMessageBox is answered at once: by
// `respond` when it is set, else with `answer` when the box has that button, else with
// the box's first button (OK for info, warning and error boxes).

#include "core/widgets/Tips.h"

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
    ~MessageBoxRecorder() { g_setMessageBoxHook({}); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    int answer;
    std::function<int(QMessageBox&)> respond;
    QList<ShownBox> boxes;
};
