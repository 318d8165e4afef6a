// Baseline for the cost of a night between its steps: a minimal Qt program
// that holds one connected QTcpSocket and answers LFS's keep-alives (a
// TINY_NONE for each TINY_NONE), the least an InSim client that stays
// connected does. It cuts what arrives into packets by their size byte and
// does nothing else.
//   baseline_keepalive PORT
#include <QCoreApplication>
#include <QTcpSocket>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QByteArray keepAlive = QByteArray::fromHex("04030000");
    QByteArray received;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::disconnected, &application, &QCoreApplication::quit);
    QObject::connect(&socket, &QTcpSocket::connected,
                     [&socket] { socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        received += socket.readAll();
        int start = 0;
        while (received.size() - start >= 4 && received.size() - start >= quint8(received.at(start))) {
            const int size = quint8(received.at(start));
            if (size < 4) {
                socket.abort();
                return;
            }
            if (received.mid(start, size) == keepAlive)
                socket.write(keepAlive);
            start += size;
        }
        received.remove(0, start);
    });
    socket.connectToHost(QStringLiteral("127.0.0.1"), QCoreApplication::arguments().value(1).toUShort());
    return application.exec();
}
