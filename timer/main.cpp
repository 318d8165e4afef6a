#include "report/Console.h"
#include "session/CountdownClient.h"
#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "config/Settings.h"
#include "platform/StopRequests.h"

#include <QCoreApplication>
#include <QTimer>

#include <optional>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);

    std::optional<const Settings> settings;
    try {
        settings.emplace();
    } catch (const MKeyFile::file_not_found &error) {
        printLine(QByteArray(error.what()));
        return ConfigUnreadable;
    } catch (const SettingError &error) {
        printLine(QByteArray(error.what()));
        return ConfigInvalid;
    }

    QString logError;
    if (!settings->logFile.isEmpty() && !openLogFile(QString::fromUtf8(settings->logFile), &logError)) {
        printLine("'log.file' is \"" + settings->logFile + "\", expected a file tarvel can append to ("
                  + logError.toUtf8() + ')');
        return ConfigInvalid;
    }

    CountdownClient client(*settings);
    QObject::connect(&client, SIGNAL(finished()), &application, SLOT(quit()));
    watchStopRequests(&client, [&client](const QString &pWhat) { client.stop(pWhat); });
    QTimer::singleShot(0, &client, SLOT(run()));
    application.exec();
    return client.exitStatus();
}
