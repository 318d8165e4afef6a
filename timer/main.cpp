#include "CountdownClient.h"
#include "MKeyFile/MKeyFile.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);

    std::optional<const Settings> settings;
    try {
        settings.emplace();
    } catch (const MKeyFile::file_not_found &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    CountdownClient client(*settings);
    QObject::connect(&client, SIGNAL(finished()), &application, SLOT(quit()));
    QTimer::singleShot(0, &client, SLOT(run()));
    return application.exec();
}
