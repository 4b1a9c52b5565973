// The plug-in server as a plug-in sees it: clients of our own on the loopback address against the
// real window on the simulated camera, all in this process.
#include "app/Configer.h"
#include "ipc/CameraIpcServer.h"
#include "mainwindow/MainWindow.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimCamera.h"
#include "platform/sim/SimRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Waits by running the event loop. Server, window and clients share this thread, so a blocking
// wait would stop the very work being waited for. The condition is tested before the clock, so one
// that is already true returns at once, without handling any events.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Resident memory from the Linux process status. A line "VmRSS:   12345 kB" loses its
// six-character label and the padding, and the first word gives 12345. Returns 0 if the file
// cannot be opened or has no such line.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// One window on the rig with the server listening, kept for the whole run.
struct Rig {
    // Members are destroyed in reverse order: the window first, then the services, the simulated
    // rig and last the directory with the ini file. Keep this order when adding members.
    QTemporaryDir dir;
    std::shared_ptr<platform::sim::SimRig> rig;
    std::optional<platform::ScopedServices> services;
    std::unique_ptr<MainWindow> window;
    // Found as a child of the window and not owned here, so it is valid only as long as the
    // window.
    CameraIpcServer *server = nullptr;
    int port = 0;

    Rig()
    {
        const QString ini = dir.filePath(QStringLiteral("CameraConfig.ini"));
        // Set before the window exists, so that data written under the user's data path lands in
        // the temporary directory.
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        // Any free port, taken by the server itself.
        CameraIpcServer::setPortOverride(0);
        {
            // The inner block ends before resetForTesting(), because the QSettings destructor
            // writes pending values to the file; Configer is then pointed at a complete one.
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("CameraConfig/GUID_Num"), 1);
            settings.setValue(QStringLiteral("CameraConfig/GUID_Auto_Index"), 1);
            settings.setValue(QStringLiteral("CameraConfig/GUID_1"), QStringLiteral("4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0B"));
            settings.setValue(QStringLiteral("CameraConfig/NodeID_1"), int(platform::sim::kKestrovaXuNode));
        }
        Configer::instance()->resetForTesting(ini);
        rig = platform::sim::SimRig::create();
        // An optional, because the services can only be installed once the rig has been created in
        // this constructor body.
        services.emplace(rig->services());
        // The camera is added before the window is built, so that it is already there when the
        // window starts up.
        rig->addCamera(platform::sim::kestrovaCamera(platform::sim::Profile::Full));
        MainWindow::setIpcServerFactory(&CameraIpcServer::create);
        window = std::make_unique<MainWindow>();
        // If the window has no server, the port stays 0 and the benchmarks skip themselves when
        // their clients cannot connect.
        server = window->findChild<CameraIpcServer *>();
        port = server ? server->listeningPort() : 0;
        // The condition is never true, so this simply runs the event loop for 1.5 s.
        spinUntil([] { return false; }, 1500); // start-up opens the camera and reads the scenes
    }
};

// Built on the first call, which must come after the QApplication exists because the rig holds a
// widget. main() makes that call before the benchmarks run, so that start-up is not part of any
// timing.
Rig &rig()
{
    static Rig instance;
    return instance;
}

// A plug-in's end of the connection, which sorts incoming messages into replies and counted
// events. The message handler captures this, so a Client must stay at its address; the fan-out
// benchmark therefore keeps its clients behind unique_ptr.
class Client {
public:
    Client()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            // Keys are written in order, so an event's "event" comes after its "data".
            if (text.contains(QLatin1String("\"status\":")))
                replies.push_back(text);
            else
                ++events;
        });
    }
    // Returns true once the socket is connected, false after spinUntil()'s default 10 s.
    bool open(int port)
    {
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        return spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    QWebSocket socket;
    std::vector<QString> replies;
    long events = 0;
};

// Nearest-rank percentile without interpolation. For 2000 values and p = 0.99 the index is 0.99 x
// 1999 + 0.5 = 1979.51, cut to 1979. The vector is taken by value, so sorting leaves the caller's
// samples in their order. An empty set gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void BM_GetStateRoundTrip(benchmark::State &state)
{
    Client client;
    if (!client.open(rig().port)) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<double> micros;
    QElapsedTimer clock;
    for (auto _ : state) {
        // Replies are not cleared between rounds, so a new one shows as growth of the list. This
        // works because only one request is under way at a time.
        const size_t before = client.replies.size();
        clock.start();
        client.socket.sendTextMessage(QStringLiteral(R"({"cmd":"getState","id":1})"));
        // The wait runs the server and the window on this same thread, so the sample contains
        // their work as well as the two socket transfers.
        spinUntil([&] { return client.replies.size() > before; });
        micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_GetStateRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One client sends a burst of setProperty requests without waiting; every reply must come back,
// in order.
void BM_SetPropertySustained(benchmark::State &state)
{
    const int burst = int(state.range(0));
    Client client;
    if (!client.open(rig().port)) {
        state.SkipWithError("no connection");
        return;
    }
    bool inOrder = true;
    for (auto _ : state) {
        client.replies.clear();
        for (int i = 0; i < burst; ++i) {
            // The id is the position in the burst, which is what the order check below compares.
            // The value stays within 0 to 255: request 300 sends 44.
            client.socket.sendTextMessage(
                QStringLiteral(R"({"cmd":"setProperty","id":%1,"params":{"pluginID":"brightness","value":%2}})")
                    .arg(i)
                    .arg(i % 256));
        }
        // Nothing has been read while the burst was being queued; the sending, the server's work
        // and the replies all happen in this wait, which therefore gets 60 s.
        spinUntil([&] { return int(client.replies.size()) >= burst; }, 60000);
        for (int i = 0; i < int(client.replies.size()); ++i) {
            // The default of -1 matters: a reply without a numeric id would otherwise read as 0
            // and pass for the first request.
            if (QJsonDocument::fromJson(client.replies[size_t(i)].toUtf8()).object().value(QStringLiteral("id")).toInt(-1) != i)
                inOrder = false;
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.counters["in_order"] = inOrder ? 1 : 0;
}
BENCHMARK(BM_SetPropertySustained)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// As many clients as the server admits listen while one of them writes three controls at 200 Hz
// for two seconds; every listener must receive every event the server broadcast.
void BM_FullHouseFanOut(benchmark::State &state)
{
    // Taken before the first client connects, so that the difference to the figure at the end
    // includes the cost of the connections.
    const long rssBefore = residentKiB();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < CameraIpcServer::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<Client>());
        if (!clients.back()->open(rig().port)) {
            state.SkipWithError("no connection");
            return;
        }
    }
    long minEvents = 0;
    long maxEvents = 0;
    for (auto _ : state) {
        // Only events of this round count; those received while the clients were connecting are
        // dropped.
        for (auto &c : clients)
            c->events = 0;
        const char *controls[] = {"brightness", "contrast", "saturation"};
        QElapsedTimer clock;
        clock.start();
        int tick = 0;
        while (clock.elapsed() < 2000) {
            for (const char *control : controls) {
                // Sent without waiting for an answer. Status messages coming back to the writer go
                // to its replies and do not disturb its event count.
                clients[0]->socket.sendTextMessage(
                    QStringLiteral(R"({"cmd":"setProperty","params":{"pluginID":"%1","value":%2}})")
                        .arg(QLatin1String(control))
                        .arg(tick % 200));
            }
            ++tick;
            // The next tick is due at a multiple of 5 ms from the start, not 5 ms after the last
            // one, so a late tick does not delay the following ones. In 2 s this gives at most 400
            // ticks, or 1200 requests.
            const qint64 next = qint64(tick) * 5;
            spinUntil([&] { return clock.elapsed() >= next; });
        }
        // Let the last events arrive: they stop changing once the throttle has flushed.
        long last = -1;
        // Compares the last client's count between two successive looks. Starting from -1, the
        // first look can never count as settled, so there are at least two.
        spinUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const long now = clients.back()->events;
            const bool settled = now == last;
            last = now;
            return settled;
        });
        // Both start from a real count, not from 0, which would pin the minimum. Equal results
        // mean that all clients received the same number of events.
        minEvents = clients[0]->events;
        maxEvents = clients[0]->events;
        for (auto &c : clients) {
            minEvents = std::min(minEvents, c->events);
            maxEvents = std::max(maxEvents, c->events);
        }
    }
    state.counters["events_min"] = double(minEvents);
    state.counters["events_max"] = double(maxEvents);
    state.counters["rss_before_MiB"] = double(rssBefore) / 1024.0;
    state.counters["rss_after_MiB"] = double(residentKiB()) / 1024.0;
}
BENCHMARK(BM_FullHouseFanOut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One final, masked text frame.
QByteArray maskedTextFrame(const QByteArray &payload)
{
    QByteArray frame;
    // 0x81 is the final-fragment bit together with opcode 1, text.
    frame.append(char(0x81));
    const qint64 size = payload.size();
    // The length byte also carries the mask bit 0x80. The 18-byte getState request gives 0x92 and
    // a frame of 2 + 4 + 18 = 24 bytes.
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else {
        // A length field of 127 announces a 64-bit length, most significant byte first. The large
        // request of 262154 bytes is written as 00 00 00 00 00 04 00 0A.
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xff));
    }
    // The WebSocket protocol requires client frames to be masked: the key travels in the frame and
    // each payload byte is XORed with one of its four bytes in turn. The first byte '{' (0x7B)
    // becomes 0x6A.
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

// A client that sends requests as fast as it can and reads nothing, until the server has cut it
// off and its connection has ended; meanwhile another client keeps asking for the state. What
// counts is how long the other client waits for each answer (the server promises 100 ms).
void BM_AnswersWhileAFloodIsCutOff(benchmark::State &state)
{
    Client served;
    if (!served.open(rig().port)) {
        state.SkipWithError("no connection");
        return;
    }
    // Many small requests, or few large ones whose answers repeat them (an unknown command's name).
    const bool large = state.range(0) == 1;
    // The large chunk is one request with a command name of 256 KiB; the small one is 4000
    // getState frames of 24 bytes, 96,000 bytes in all, written in one go.
    const QByteArray chunk = large ? maskedTextFrame(QByteArray(R"({"cmd":")") + QByteArray(256 * 1024, 'x') + "\"}")
                                   : maskedTextFrame(R"({"cmd":"getState"})").repeated(4000);
    // Samples from all iterations are pooled, so the percentiles describe every flood of the run
    // together.
    std::vector<double> millis;
    double floodSeconds = 0;
    int neverEnded = 0;
    double worst = 0;
    double worstAt = 0;
    for (auto _ : state) {
        // The argument picks the scenario: 0 small requests and 1 large ones, both from this
        // thread, 2 no flood, 3 small requests from a second thread.
        if (state.range(0) == 2) {
            // No flood: what the window's own work makes the answers wait, for comparison.
            QElapsedTimer quiet;
            quiet.start();
            QElapsedTimer clock;
            while (quiet.elapsed() < 5000) {
                const size_t before = served.replies.size();
                clock.start();
                served.socket.sendTextMessage(QStringLiteral(R"({"cmd":"getState","id":1})"));
                spinUntil([&] { return served.replies.size() > before; });
                millis.push_back(double(clock.nsecsElapsed()) / 1e6);
                if (millis.back() > worst) {
                    worst = millis.back();
                    worstAt = double(quiet.elapsed()) / 1000.0;
                }
            }
            floodSeconds += 5;
            continue;
        }
        if (state.range(0) == 3) {
            // The flooder on a thread of its own, writing as fast as the connection takes it, as
            // a client in another process would.
            std::atomic<bool> stop{false};
            // Atomic, because the flooding thread writes these and this thread reads them; stop
            // goes the other way.
            std::atomic<bool> admitted{false};
            std::atomic<int> localPort{0};
            // The socket is created inside the thread, since a Qt socket has to be used in the
            // thread it belongs to. That thread runs no event loop, so it relies on the blocking
            // waitFor calls.
            std::thread thread([&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(rig().port));
                if (!socket.waitForConnected(5000))
                    return;
                // Published so that the other thread can find the server's end of this connection
                // by its port.
                localPort = socket.localPort();
                // The upgrade request is written by hand on a plain socket, because a QWebSocket
                // would read and process the answers by itself.
                socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
                QByteArray answer;
                // Collects the answer up to the blank line that ends its headers, or gives up
                // after 5 s without data.
                while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
                    answer += socket.readAll();
                admitted = answer.startsWith("HTTP/1.1 101");
                // Reads nothing more: waiting for its writes would otherwise take in the answers.
                socket.setReadBufferSize(1);
                // Ends when the connection is closed, or when the measuring thread sets stop.
                while (admitted && !stop && socket.state() == QAbstractSocket::ConnectedState) {
                    socket.write(chunk);
                    // The wait is limited to 100 ms, so stop is looked at regularly even when the
                    // server takes nothing.
                    socket.waitForBytesWritten(100);
                }
            });
            spinUntil([&] { return admitted.load() || !thread.joinable(); }, 5000);
            // A QPointer turns null when the server deletes its socket, so the check below never
            // follows a dangling pointer.
            QPointer<QTcpSocket> atServer;
            spinUntil([&] {
                for (QTcpSocket *socket : rig().server->findChildren<QTcpSocket *>()) {
                    // The flooder's local port is the peer port of the server's end, which tells
                    // it apart from the served client's connection.
                    if (socket->peerPort() == localPort)
                        atServer = socket;
                }
                return !atServer.isNull();
            }, 5000);
            // The flood is over when the server has deleted its socket or the socket is
            // unconnected, whichever is seen first.
            const auto ended = [&] { return atServer.isNull() || atServer->state() == QAbstractSocket::UnconnectedState; };
            QElapsedTimer flood;
            flood.start();
            QElapsedTimer clock;
            // Keeps asking until the cut-off, for 15 s at most; a connection still held then is
            // counted in neverEnded.
            while (!ended() && flood.elapsed() < 15000) {
                const size_t before = served.replies.size();
                clock.start();
                served.socket.sendTextMessage(QStringLiteral(R"({"cmd":"getState","id":1})"));
                spinUntil([&] { return served.replies.size() > before; });
                millis.push_back(double(clock.nsecsElapsed()) / 1e6);
                if (millis.back() > worst) {
                    worst = millis.back();
                    worstAt = double(flood.elapsed()) / 1000.0;
                }
            }
            floodSeconds += double(flood.elapsed()) / 1000.0;
            if (!ended())
                ++neverEnded;
            // Must be set before join(): with the connection still open, the thread would
            // otherwise go on writing and join() would not return.
            stop = true;
            thread.join();
            continue;
        }
        QTcpSocket flooder;
        flooder.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(rig().port));
        // The connection is not up yet, so the request waits in the socket's write buffer and
        // leaves once the event loop runs below.
        flooder.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        // The condition itself collects the answer, a piece per pass. Both a timeout and any
        // status other than 101, the switch to WebSocket, end the benchmark with an error.
        if (!spinUntil([&] {
                answer += flooder.readAll();
                return answer.contains("\r\n\r\n");
            }) || !answer.startsWith("HTTP/1.1 101")) {
            state.SkipWithError("the flooder was not admitted");
            return;
        }
        // With room for a single unread byte, the socket stops taking data in, and the server's
        // answers pile up on their way to this client.
        flooder.setReadBufferSize(1);
        QPointer<QTcpSocket> atServer;
        for (QTcpSocket *socket : rig().server->findChildren<QTcpSocket *>()) {
            if (socket->peerPort() == flooder.localPort())
                atServer = socket;
        }
        const auto ended = [&] { return atServer.isNull() || atServer->state() == QAbstractSocket::UnconnectedState; };
        QElapsedTimer flood;
        flood.start();
        QElapsedTimer clock;
        while (!ended() && flood.elapsed() < 15000) {
            // Tops up the write buffer only while less than one chunk is waiting, so it stays
            // below two chunks. The data itself goes out while spinUntil() below waits for the
            // other client's answer.
            if (flooder.bytesToWrite() < chunk.size())
                flooder.write(chunk);
            const size_t before = served.replies.size();
            clock.start();
            served.socket.sendTextMessage(QStringLiteral(R"({"cmd":"getState","id":1})"));
            spinUntil([&] { return served.replies.size() > before; });
            millis.push_back(double(clock.nsecsElapsed()) / 1e6);
            // Strictly greater, so of equal waits the first one keeps its time stamp.
            if (millis.back() > worst) {
                worst = millis.back();
                worstAt = double(flood.elapsed()) / 1000.0;
            }
        }
        floodSeconds += double(flood.elapsed()) / 1000.0;
        if (!ended())
            ++neverEnded;
        // Drops the unsent data and closes at once, so the next iteration starts with a new
        // connection.
        flooder.abort();
    }
    state.counters["answers"] = double(millis.size());
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["max_ms"] = worst;
    // Seconds into its flood when the worst wait came.
    state.counters["max_at_s"] = worstAt;
    // Counts waits above the promised limit; one of exactly 100 ms is still within it.
    state.counters["over_100ms"] = double(std::count_if(millis.begin(), millis.end(), [](double ms) { return ms > 100; }));
    // The mean length of a flood, since floodSeconds adds up all iterations.
    state.counters["flood_s"] = floodSeconds / double(state.iterations());
    // Flooders whose connection the server still held when the wait ran out.
    state.counters["never_ended"] = neverEnded;
}
BENCHMARK(BM_AnswersWhileAFloodIsCutOff)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the QApplication is constructed, which is when the platform plug-in is
    // chosen; no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    rig();
    benchmark::RunSpecifiedBenchmarks();
    // The window and the rig go down in order before the application object.
    rig().window.reset();
    return 0;
}
