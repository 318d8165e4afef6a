// Baseline for the idle cost of a countdown: a minimal Qt program that holds
// one connected QTcpSocket and writes one 40-byte button packet a second, the
// least a countdown built on Qt does. It reads what arrives and answers
// nothing.
//   baseline_tick PORT
#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::disconnected, &application, &QCoreApplication::quit);
    QObject::connect(&socket, &QTcpSocket::readyRead, [&socket] { socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), QCoreApplication::arguments().value(1).toUShort());
    // IS_BTN: size, type 45, ReqI 1, UCID 255, ClickID 0, Inst 0, BStyle, TypeIn, L, T, W, H, then the text.
    QByteArray button(40, '\0');
    const char header[] = {40, 45, 1, char(255), 0, 0, char(0xef), 0, 60, 20, 80, 10};
    button.replace(0, sizeof header, header, sizeof header);
    button.replace(sizeof header, 22, "Race starts in 1:00:00");
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&socket, &button] { socket.write(button); });
    tick.start(1000);
    return application.exec();
}
