#pragma once

#include <QMap>
#include <QMessageBox>
#include <QString>

#include <functional>

// The program's message boxes. Every box is built by g_showMessageBox: modal, frameless,
// draggable, titled with the product title, rich text, styled by getStyleSheet(). The
// text of an error or warning box also goes to the log (qWarning, the daily log file).
// GUI thread only; workers reach them through their ProgressForm.

// Shows a box with `icon`, `text` and the standard buttons whose bits are set in
// `buttons` (only Yes, No, Ok, Cancel, Abort and Retry are honoured), and returns the
// value exec() returned: the pressed QMessageBox::StandardButton. With `withHeader` the
// text is preceded by the product title and version in bold on a line of their own.
int g_showMessageBox(QMessageBox::Icon icon, QString text, int buttons, bool withHeader);
// The same box without header, its buttons labelled by `buttonTexts` (a standard button's
// own text where the map has none).
int g_showMessageBox(QMessageBox::Icon icon, const QString& text, int buttons,
                     const QMap<int, QString>& buttonTexts);

// Answers boxes without a user, for headless tests. While a hook is set, every box is
// answered by it as soon as it is shown: the hook sees the finished box (text, icon,
// buttons) and returns the standard button to press. A value that is none of the box's
// buttons ends the box with that value, as a box closed some other way would end.
// An empty function shows boxes to the user again.
using MessageBoxHook = std::function<int(QMessageBox& box)>;
void g_setMessageBoxHook(MessageBoxHook hook);

class Tips {
public:
    static void info(const QString& text);
    static void warning(const QString& text);
    // True only when the user pressed Yes.
    static bool question(const QString& text);
    // Shows the error framed by the product header and a closing line with the support
    // address; once the box is closed, sends the error report (see ErrorReport.h).
    static void error(const QString& text);
};
