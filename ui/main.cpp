// Start-up of the program: the application, the data folder, the daily log and the
// main window.
#include "core/files/DataFolder.h"
#include "core/files/LogSaver.h"
#include "core/files/Product.h"

#include <QApplication>
#include <QDebug>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    logsaver_install_msghandler(g_dataSaveDir().absoluteFilePath(QStringLiteral("qlogs")), 10);
    qDebug() << "start" << QCoreApplication::applicationFilePath();

    QMainWindow window;
    window.setWindowTitle(g_productTitle());
    window.resize(1000, 650);
    window.show();

    const int result = app.exec();
    qDebug() << "exit" << result;
    return result;
}
