#include "core/widgets/Tips.h"

#include "core/widgets/ErrorReport.h"
#include "core/files/Product.h"
#include "core/widgets/StyleSheet.h"
#include "core/widgets/WinMovable.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTimer>

namespace {

// Where the closing line of an error box invites the user to write.
const char* const kSupportAddress = "support@parvellix.example";

MessageBoxHook& messageBoxHook()
{
    static MessageBoxHook hook;
    return hook;
}

QString productTitle()
{
    return QCoreApplication::translate("QObject", g_productTitle().toUtf8().constData());
}

// The version shown to the user, without the build number: "3.2.52".
QString shortVersion()
{
    return g_productVersion().section(QLatin1Char('('), 0, 0);
}

struct ButtonText {
    QMessageBox::StandardButton button;
    const char* text;
};

// The honoured buttons, in the order they are added.
const ButtonText kButtons[] = {
    {QMessageBox::Yes, QT_TRANSLATE_NOOP("QObject", "Yes")},
    {QMessageBox::No, QT_TRANSLATE_NOOP("QObject", "No")},
    {QMessageBox::Ok, QT_TRANSLATE_NOOP("QObject", "OK")},
    {QMessageBox::Cancel, QT_TRANSLATE_NOOP("QObject", "Cancel")},
    {QMessageBox::Abort, QT_TRANSLATE_NOOP("QObject", "Abort")},
    {QMessageBox::Retry, QT_TRANSLATE_NOOP("QObject", "Retry")},
};

}  // namespace

void g_setMessageBoxHook(MessageBoxHook hook)
{
    messageBoxHook() = std::move(hook);
}

int g_showMessageBox(QMessageBox::Icon icon, QString text, int buttons, bool withHeader)
{
    if (withHeader)
        text = QStringLiteral("<nobr><b>") + productTitle() + QStringLiteral(" v%1").arg(shortVersion())
               + QStringLiteral("</b></nobr><br/><br/>") + text;
    return g_showMessageBox(icon, text, buttons, QMap<int, QString>());
}

int g_showMessageBox(QMessageBox::Icon icon, const QString& text, int buttons,
                     const QMap<int, QString>& buttonTexts)
{
    const QString title = productTitle();

    QMessageBox box(icon, title, text, QMessageBox::NoButton, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    WinMovable movable(&box);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet(getStyleSheet());
    for (const ButtonText& entry : kButtons) {
        if (buttons & entry.button)
            box.addButton(entry.button)->setText(
                buttonTexts.value(entry.button, QCoreApplication::translate("QObject", entry.text)));
    }
    box.setTextFormat(Qt::RichText);
    // What went wrong is also kept in the daily log, for the user who reports it.
    if (icon == QMessageBox::Critical || icon == QMessageBox::Warning)
        qWarning().noquote() << "message box:" << QTextDocumentFragment::fromHtml(text).toPlainText();

    if (const MessageBoxHook hook = messageBoxHook()) {
        QTimer::singleShot(0, &box, [&box, hook] {
            const int answer = hook(box);
            if (QAbstractButton* pressed = box.button(QMessageBox::StandardButton(answer)))
                pressed->click();
            else
                box.done(answer);
        });
    }
    return box.exec();
}

void Tips::info(const QString& text)
{
    g_showMessageBox(QMessageBox::Information, text, QMessageBox::Ok, false);
}

void Tips::warning(const QString& text)
{
    g_showMessageBox(QMessageBox::Warning, text, QMessageBox::Ok, false);
}

bool Tips::question(const QString& text)
{
    return g_showMessageBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, false)
           == QMessageBox::Yes;
}

void Tips::error(const QString& text)
{
    const QString message = QStringLiteral("An Error Occurred. <br/><br/>%1<br/><br/>").arg(text)
                            + QStringLiteral(" Or you can contact ") + QLatin1String(kSupportAddress)
                            + QStringLiteral(" for help.");
    g_showMessageBox(QMessageBox::Critical, message, QMessageBox::Ok, true);
    g_sendErrorReport(text);
}
