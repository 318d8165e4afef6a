#ifndef ANNOUNCEMENTS_H
#define ANNOUNCEMENTS_H

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <set>
#include <vector>

class PacketLink;

// Announcements of the start in chat at fixed lead times before it
// (timer.announce, "600 300 60 10"): one IS_MTC to every connection at each,
// "Race starts in 5:00". Each lead time is announced once; one whose moment
// passed while tarvel was not connected, or not yet started, is skipped
// rather than sent late. A moved start counts them from its new instant. The
// session owns it and tells it when a connection counts down.
class Announcements : public QObject
{
    Q_OBJECT

public:
    // pText, in LFS's form, comes before the time left; pLeadSeconds in any
    // order.
    Announcements(const QByteArray &pText, const std::vector<int> &pLeadSeconds, PacketLink &pLink,
                  std::function<qint64()> pClockUs, qint64 pEventUs);

    // A connection counts down: the next lead time's announcement is armed.
    void start();
    // The connection went.
    void stop();
    // The start moved: every lead time counts from the new instant.
    void setEventUs(qint64 pEventUs);
    // Another step of the night is next, with its own text and lead times;
    // held, nothing is announced until it has a new time.
    void setStep(const QByteArray &pText, const std::vector<int> &pLeadSeconds, qint64 pEventUs, bool pHeld);

    // The text announced pLeadSeconds before the start.
    QByteArray text(int pLeadSeconds) const;
    // The same for pText, in LFS's form.
    static QByteArray textFor(const QByteArray &pText, int pLeadSeconds);
    // An announcement's text as config.ini writes it, in LFS's form, with
    // room left for the time.
    static QByteArray textFrom(const QByteArray &pConfigText);

private:
    Q_DISABLE_COPY(Announcements)

    void skipPassed();
    void arm();
    void fired();

    QByteArray mText;
    // Longest first.
    std::vector<int> mLeads;
    PacketLink &mLink;
    std::function<qint64()> mClockUs;
    qint64 mEventUs;
    // Lead times announced, or skipped, for the current instant.
    std::set<int> mDone;
    bool mCounting = false;
    bool mHeld = false;
    QTimer mTimer;
};

#endif
