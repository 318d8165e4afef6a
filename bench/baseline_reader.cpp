// Baseline for the framing benchmark: a plain QTcpSocket read loop that reads
// and discards the stream without framing it, and answers the final keep-alive
// the way tarvel does once it has read the expected number of bytes.
//   baseline_reader PORT TOTAL_BYTES
#include <QCoreApplication>
#include <QTcpSocket>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    const qint64 expected = arguments.at(2).toLongLong();
    qint64 received = 0;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(QByteArray(44, '\0')); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        char buffer[65536];
        qint64 count;
        while ((count = socket.read(buffer, sizeof buffer)) > 0)
            received += count;
        if (received == expected)
            socket.write(QByteArray::fromHex("04030000"));
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &application, &QCoreApplication::quit);
    socket.connectToHost(QStringLiteral("127.0.0.1"), arguments.at(1).toUShort());
    return application.exec();
}
