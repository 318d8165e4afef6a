#ifndef SCREENPAGE_H
#define SCREENPAGE_H

#include <QObject>
#include <QString>
#include <QTimer>

class ScreenModel;

// Keeps the picture of the players' screens in files that a browser opens
// without a server: FILE.html, written once, and FILE.state.js beside it, which
// the page loads again every 250 ms. The state is written whenever the model
// changes, at most every ThrottleMs, and every HeartbeatMs in any case, so that
// the page can tell a quiet host from one that stopped; the last one, as the
// page ends, says so. Every file is replaced whole, never seen half written.
class ScreenPage : public QObject
{
    Q_OBJECT

public:
    static constexpr int ThrottleMs = 150;
    static constexpr int HeartbeatMs = 1000;

    ScreenPage(ScreenModel &pModel, const QString &pPagePath);
    ~ScreenPage() override;

    // Writes the page and the first state; false, with the reason, when it cannot.
    bool start(QString *pError);
    QString pagePath() const { return mPagePath; }
    QString statePath() const { return mStatePath; }
    // FILE.state.js beside FILE.html (or beside FILE when it has another suffix).
    static QString statePathFor(const QString &pPagePath);

signals:
    // A state could not be written; said once until writing works again.
    void writeFailed(const QString &pReason);

private:
    bool writeState(bool pRunning, QString *pError);
    void refresh();

    ScreenModel &mModel;
    QString mPagePath;
    QString mStatePath;
    QTimer mThrottle;
    QTimer mHeartbeat;
    quint64 mSeq = 0;
    bool mStarted = false;
    bool mFailing = false;
};

#endif
