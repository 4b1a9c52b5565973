#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a session that logs out or shuts down, a closed terminal, Ctrl+C)
// as a Qt signal on the thread that made this object, so that the program can end as its close
// button ends it. The handler only writes the signal's number into a pipe; the event loop reads
// it. A second signal while the first is being handled ends the process at once, by that
// signal's default action. A signal ignored when the object is made (nohup) stays ignored. One
// object at a time; its destruction restores the default actions.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
