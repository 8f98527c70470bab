// nivra-fp300-cli: the command-line front end over the Hugin FP300 driver.
#include "commands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The links block on QTcpSocket / QSerialPort, which need an application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nivra-fp300-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NIVRA_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    const QString program = args.isEmpty() ? QStringLiteral("nivra-fp300-cli")
                                           : QFileInfo(args.takeFirst()).fileName();
    return cli::run(args, program, out, err);
}
