#ifndef PROGRAMSESSION_H
#define PROGRAMSESSION_H

// The substitute host, run in the test's own process, with everything it
// received, and the real tarvel binary run against it in a folder of its own.

#include "InSimHost.h"
#include "insim/PacketCatalogue.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <memory>

namespace {

constexpr int ProgramTimeout = 20000;

const QByteArray futureEvent = "[timer]\ntimer_string Race starts in\nevent_date 2031-05-17\nevent_time 20:30\n";
const QByteArray pastEvent = "[timer]\ntimer_string Race starts in\nevent_date 2020-01-01\nevent_time 20:30\n";

// The substitute host with everything it received, and the program run
// against it.
class Session
{
public:
    explicit Session(const InSimHost::Options &pOptions = InSimHost::Options())
        : mDisplay(&mShown)
    {
        InSimHost::Options options = pOptions;
        options.port = 0;
        mHost = std::make_unique<InSimHost>(options, mDisplay);
        QObject::connect(mHost.get(), &InSimHost::packetReceived,
                         [this](const QByteArray &pPacket) { mPackets.append(pPacket); });
        QObject::connect(mHost.get(), &InSimHost::clientConnected, [this] { ++mConnections; });
        QObject::connect(mHost.get(), &InSimHost::clientDisconnected, [this] { ++mDisconnections; });
        mHost->listen(nullptr);
    }

    quint16 port() const { return mHost->serverPort(); }
    QString path() const { return mDir.path(); }

    void writeFile(const QString &pName, const QByteArray &pContent)
    {
        QFile file(mDir.filePath(pName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pContent);
    }

    void writeConfig(const QByteArray &pTimer, const QByteArray &pExtra = QByteArray())
    {
        writeFile(QStringLiteral("config.ini"), "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(port())
                                                    + "\n" + pExtra + "\n" + pTimer);
    }

    // Starts tarvel; with pFakeTime its clock starts at that UTC date and time.
    void start(const QByteArray &pFakeTime = QByteArray(), const QStringList &pArguments = QStringList())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        mProcess.setProcessEnvironment(environment);
        mProcess.setWorkingDirectory(mDir.path());
        if (pFakeTime.isEmpty()) {
            mProcess.start(QStringLiteral(TARVEL), pArguments);
        } else {
            mProcess.start(QStringLiteral("faketime"),
                           QStringList{QString::fromLatin1(pFakeTime), QStringLiteral(TARVEL)} + pArguments);
        }
    }

    // True once the program has ended and the host has read all it sent.
    bool finished()
    {
        return QTest::qWaitFor(
            [this] { return mProcess.state() == QProcess::NotRunning && mDisconnections == mConnections; },
            ProgramTimeout);
    }

    int exitCode() const { return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1000; }

    QByteArray errorOutput()
    {
        mError += mProcess.readAllStandardError();
        return mError;
    }

    // Names of the packets received, keep-alive answers left out.
    QByteArray sequence() const
    {
        QByteArrayList names;
        for (const QByteArray &packet : mPackets) {
            if (packet != QByteArray::fromHex("04030000"))
                names.append(packetTypeName(packet.constData(), false));
        }
        return names.join(' ');
    }

    QList<QByteArray> packetsOfType(quint8 pType) const
    {
        QList<QByteArray> found;
        for (const QByteArray &packet : mPackets) {
            if (quint8(packet.at(1)) == pType)
                found.append(packet);
        }
        return found;
    }

    QByteArrayList messages() const
    {
        QByteArrayList texts;
        for (const QByteArray &packet : packetsOfType(13))
            texts.append(packet.mid(4).left(packet.mid(4).indexOf('\0')));
        return texts;
    }

    QByteArrayList buttonTexts() const
    {
        QByteArrayList texts;
        for (const QByteArray &packet : packetsOfType(45))
            texts.append(packet.mid(12).left(packet.mid(12).indexOf('\0')));
        return texts;
    }

    QList<QByteArray> mPackets;
    int mConnections = 0;
    int mDisconnections = 0;
    QString mShown;

private:
    QTemporaryDir mDir;
    QTextStream mDisplay;
    std::unique_ptr<InSimHost> mHost;
    QProcess mProcess;
    QByteArray mError;
};

} // namespace

#endif
