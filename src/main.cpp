#include <QApplication>
#include <QLabel>

#include "config/app_config.h"
#include "utils/console.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parvela"));
    QString error;
    if (!AppConfig::applyCommandLine(QApplication::arguments(), &error)) {
        Console::print(error);
        return 2;
    }
    QLabel window(QStringLiteral("Parvela"));
    window.setWindowTitle(QStringLiteral("Parvela"));
    window.resize(1024, 700);
    window.show();
    return QApplication::exec();
}
