// Baseline for memory and idle cost: a minimal Qt program that holds a
// QCoreApplication and one connected QTcpSocket, and does nothing else.
//   baseline_idle PORT
#include <QCoreApplication>
#include <QTcpSocket>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::disconnected, &application, &QCoreApplication::quit);
    socket.connectToHost(QStringLiteral("127.0.0.1"), QCoreApplication::arguments().value(1).toUShort());
    return application.exec();
}
