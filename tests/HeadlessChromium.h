#ifndef HEADLESSCHROMIUM_H
#define HEADLESSCHROMIUM_H

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>

class QUrl;

// Debian's chromium, headless, driven through its DevTools pipe (file
// descriptors 3 and 4): opens a page and evaluates script in it while the
// page runs on, as a person's browser runs it. Owns the browser process and
// its throw-away profile.
class HeadlessChromium
{
public:
    // The chromium program on PATH, or empty when it is not installed.
    static QString program();

    HeadlessChromium() = default;
    ~HeadlessChromium();
    Q_DISABLE_COPY(HeadlessChromium)

    bool start(QString *pError);
    bool open(const QUrl &pUrl, QString *pError);
    // pExpression's value in the page, or Undefined while it throws (the page
    // has not drawn yet) or the browser does not answer.
    QJsonValue evaluate(const QString &pExpression);
    // What the browser wrote to standard error, for a failure's message.
    QString log();

private:
    // The answer to one DevTools command, or an object with "error" when none came.
    QJsonObject call(const QString &pMethod, const QJsonObject &pParams, bool pInPage);

    QProcess mProcess;
    QTemporaryDir mProfile;
    QByteArray mReceived;
    QByteArray mLog;
    int mLastId = 0;
    QString mSession;
};

#endif
