/*
 * Runs the camera IPC server against real WebSocket clients and checks what travels between them.
 * Requests go out as raw text or as JSON objects, and the replies are parsed and compared for
 * status, message, echoed id and key order. Other tests call the server directly: its name tables,
 * its two event notifications, and its start on a busy or a free port. The server sits in a
 * window's object tree, so several tests count its child objects to see whether sockets and
 * listeners were created or deleted.
 */
#include "IpcFixture.h"

#include "ipc/CameraIpcServer.h"
#include "support/MessageCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace ipctest;

namespace {

class ProtocolTest : public IpcFixture {};

struct IdCase {
    const char *name;
    const char *request; // raw text sent
    // False also for rows whose text does contain an "id" but is not a JSON object, so nothing may
    // be echoed.
    bool hasId;
    // Compared only when hasId is true; the 0 in the other rows is a filler.
    int id;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IdCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const IdCase &c, std::ostream *os)
{
    *os << c.name;
}

class IdEchoTest : public IpcFixture, public ::testing::WithParamInterface<IdCase> {};

} // namespace

// The reply carries "id" exactly when the request object has one, read as a 32-bit integer.
TEST_P(IdEchoTest, RepliesWithTheRequestIdReadAsAnInteger)
{
    start(false);
    const IdCase &c = GetParam();
    const QString text = client->requestText(QString::fromUtf8(c.request));
    // Stops here because an empty text parses to an empty object, which has no "id": the rows with
    // hasId false would then pass although nothing was answered.
    ASSERT_FALSE(text.isEmpty()) << "no reply";
    const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(reply.contains(QStringLiteral("id")), c.hasId) << text.toStdString();
    if (c.hasId) {
        // The echoed id must be a JSON number even when the request held a string, null or an
        // object.
        EXPECT_TRUE(reply.value(QStringLiteral("id")).isDouble());
        // toInt falls back to -99 for a value that is not a whole int. No row expects -99, so a
        // bad id cannot pass for the expected 0 or -3.
        EXPECT_EQ(reply.value(QStringLiteral("id")).toInt(-99), c.id) << text.toStdString();
    }
}

// An id that is no whole 32-bit number comes back as 0: 2.5 is not cut to 2, the string "7" is not
// converted, and 1099511627776 (2 to the power 40) is out of range. An unknown command still
// echoes its id. The row names become part of the test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdEchoTest,
    ::testing::Values(IdCase{"absent", R"({"cmd":"getState"})", false, 0},
                      IdCase{"seven", R"({"cmd":"getState","id":7})", true, 7},
                      IdCase{"negative", R"({"cmd":"getState","id":-3})", true, -3},
                      IdCase{"string", R"({"cmd":"getState","id":"7"})", true, 0},
                      IdCase{"fraction", R"({"cmd":"getState","id":2.5})", true, 0},
                      IdCase{"null", R"({"cmd":"getState","id":null})", true, 0},
                      IdCase{"beyond32bits", R"({"cmd":"getState","id":1099511627776})", true, 0},
                      IdCase{"object", R"({"cmd":"getState","id":{"a":1}})", true, 0},
                      IdCase{"unknownCommand", R"({"cmd":"nope","id":3})", true, 3},
                      IdCase{"garbageHoldingId", R"(xx "id": 5 yy)", false, 0},
                      IdCase{"array", R"([{"cmd":"getState","id":4}])", false, 0}),
    [](const ::testing::TestParamInfo<IdCase> &info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, MalformedAndUnknownRequestsGetTheProtocolErrors)
{
    start(false);

    // The same broken text is parsed here to obtain the parser's own wording, so the expected
    // message follows the Qt in use instead of a fixed string.
    QJsonParseError broken;
    QJsonDocument::fromJson("{\"cmd\":", &broken);
    QJsonObject reply = QJsonDocument::fromJson(client->requestText(QStringLiteral("{\"cmd\":")).toUtf8()).object();
    EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("JSON 解析失败: ") + broken.errorString());

    // Command names are case-sensitive, so "getstate" is not "getState". Comparing the whole
    // object also shows that no further key is sent.
    reply = client->request(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("getstate")}});
    EXPECT_EQ(reply, (QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                  {QStringLiteral("msg"), QStringLiteral("未知命令: getstate")}}));
    // A missing "cmd" and one that is not a string both read as an empty name, which leaves the
    // message ending right after the colon and space.
    reply = client->request(QJsonObject{{QStringLiteral("params"), QJsonObject()}});
    EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("未知命令: "));
    reply = client->request(QJsonObject{{QStringLiteral("cmd"), 5}});
    EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("未知命令: "));

    // "params" that is no object runs the command with empty params.
    reply = client->request(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("getState")},
                                        {QStringLiteral("params"), 12}});
    EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    EXPECT_TRUE(reply.value(QStringLiteral("data")).toObject().contains(QStringLiteral("currentScene")));

    // The connection stays open through all of it.
    EXPECT_FALSE(client->disconnected());
}

namespace {

struct NotAnObjectCase {
    const char *name;
    const char *request;
    // The complete expected message in UTF-8, prefix included.
    const char *msg;
};

void PrintTo(const NotAnObjectCase &c, std::ostream *os)
{
    *os << c.name;
}

class NotAnObjectTest : public IpcFixture, public ::testing::WithParamInterface<NotAnObjectCase> {};

} // namespace

// A message that is no JSON object is told what is wrong with it, never "no error occurred"
// (the parser's text for a well-formed array).
TEST_P(NotAnObjectTest, IsToldWhatIsWrongWithIt)
{
    start(false);
    const NotAnObjectCase &c = GetParam();
    const QString text = client->requestText(QString::fromUtf8(c.request));
    ASSERT_FALSE(text.isEmpty()) << "no reply";
    // The whole object is compared, so the row that wraps a request with id 4 in an array also
    // proves that this id is not echoed.
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).object(),
              (QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                           {QStringLiteral("msg"), QString::fromUtf8(c.msg)}}))
        << text.toStdString();
    EXPECT_FALSE(client->disconnected());
}

// The two kinds of message differ in origin: an array is valid for Qt's parser, so the server has
// to word that error itself, while a bare number, string or null is refused by the parser as an
// illegal value. The last row sends a zero-length message, which must be answered too.
INSTANTIATE_TEST_SUITE_P(
    Messages, NotAnObjectTest,
    ::testing::Values(
        NotAnObjectCase{"array", "[1,2]", "JSON 解析失败: the message is an array, not an object"},
        NotAnObjectCase{"emptyArray", "[]", "JSON 解析失败: the message is an array, not an object"},
        NotAnObjectCase{"requestInAnArray", R"([{"cmd":"getState","id":4}])",
                        "JSON 解析失败: the message is an array, not an object"},
        NotAnObjectCase{"number", "5", "JSON 解析失败: illegal value"},
        NotAnObjectCase{"string", R"("getState")", "JSON 解析失败: illegal value"},
        NotAnObjectCase{"null", "null", "JSON 解析失败: illegal value"},
        NotAnObjectCase{"empty", "", "JSON 解析失败: illegal value"}),
    [](const ::testing::TestParamInfo<NotAnObjectCase> &info) { return std::string(info.param.name); });

// Compares the raw text, since parsing it would hide order and spacing. The request names "value"
// before "pluginID", yet the reply has "pluginID" first and "data" before "status", because
// QJsonObject keeps its keys sorted.
TEST_F(ProtocolTest, RepliesAreCompactWithSortedKeys)
{
    start(false);
    const QString text = client->requestText(
        QStringLiteral(R"({"cmd":"setProperty","params":{"value":50,"pluginID":"brightness"}})"));
    EXPECT_EQ(text, QStringLiteral(R"({"data":{"pluginID":"brightness","value":50},"status":"ok"})"));
}

TEST_F(ProtocolTest, NameTablesMapBothWaysAndOnlyTwentyNamesHaveAnId)
{
    start(false);
    CameraIpcServer *s = server();
    // The first name keeps its inner capital, while the other three come out in lower case, among
    // them "SomethingNew", which still yields a name instead of an empty string.
    EXPECT_EQ(s->apiNameForDisplayName(QStringLiteral("BacklightCompensation")), QStringLiteral("backlightCompensation"));
    EXPECT_EQ(s->apiNameForDisplayName(QStringLiteral("ISO")), QStringLiteral("iso"));
    EXPECT_EQ(s->apiNameForDisplayName(QStringLiteral("PowerLineFrequency")), QStringLiteral("powerlinefrequency"));
    EXPECT_EQ(s->apiNameForDisplayName(QStringLiteral("SomethingNew")), QStringLiteral("somethingnew"));

    // The position in this array is the expected id, from brightness at 0 to pan at 19, so
    // reordering it changes what is tested.
    const char *ids[] = {"brightness", "contrast", "sharpness", "saturation", "hue", "gamma",
                         "backlightCompensation", "exposure", "km", "gain", "iso", "aj", "whiteBalance",
                         "awb", "red", "blue", "focus", "zoom", "tilt", "pan"};
    for (int id = 0; id < 20; ++id)
        EXPECT_EQ(s->propertyIndexForApiName(QLatin1String(ids[id])), id) << ids[id];
    // This name is a result of the display-name mapping above and still has no id: having an API
    // name does not imply having an index.
    EXPECT_EQ(s->propertyIndexForApiName(QStringLiteral("powerlinefrequency")), -1);
    EXPECT_EQ(s->propertyIndexForApiName(QStringLiteral("autoexposurepriority")), -1);
    // The lookup is exact in case, so neither the display spelling nor an all-lower-case form
    // finds the entry.
    EXPECT_EQ(s->propertyIndexForApiName(QStringLiteral("Brightness")), -1);
    EXPECT_EQ(s->propertyIndexForApiName(QStringLiteral("backlightcompensation")), -1);
}

TEST_F(ProtocolTest, EventsReachEveryClientAndNothingIsSentWithoutOne)
{
    start(false);
    TestClient second;
    ASSERT_TRUE(second.open(port()));
    ASSERT_TRUE(waitUntil([&] { return second.socket().isValid(); }));
    // Both sockets are accepted once a request of each has been answered.
    ASSERT_FALSE(second.request(QStringLiteral("getState")).isEmpty());
    ASSERT_FALSE(client->request(QStringLiteral("getState")).isEmpty());

    // The order of these two calls matters: the search below looks for the state event only behind
    // the property event.
    server()->notifyPropertyValueChanged(QStringLiteral("gain"), 12);
    server()->notifyStateChanged();
    const QJsonObject expected{{QStringLiteral("event"), QStringLiteral("propertyValueChanged")},
                               {QStringLiteral("data"), QJsonObject{{QStringLiteral("pluginID"), QStringLiteral("gain")},
                                                                    {QStringLiteral("value"), 12}}}};
    // The camera starts up meanwhile and may announce changes of its own.
    for (TestClient *c : {client.get(), &second}) {
        // The state event sent here follows the property event sent here.
        QJsonObject state;
        // indexOf gives -1 until the property event has arrived, so i starts at 0 and the loop is
        // skipped until the next poll. Once it sits at index 2, say, the scan begins at 3, which
        // passes over state events sent earlier by the camera's startup.
        ASSERT_TRUE(waitUntil([c, &expected, &state] {
            const QList<QJsonObject> all = c->messages();
            for (int i = all.indexOf(expected) + 1; i > 0 && i < all.size(); ++i) {
                if (all[i].value(QStringLiteral("event")).toString() == QLatin1String("stateChanged")) {
                    state = all[i];
                    return true;
                }
            }
            return false;
        })) << ::testing::PrintToString(c->messages());
        // Exactly one copy per client: the broadcast must neither miss a connection nor reach it
        // twice.
        EXPECT_EQ(c->events(QStringLiteral("propertyValueChanged")).count(expected), 1);
        // Events carry neither "status" nor "id", which is how a client tells them from replies on
        // the same connection.
        EXPECT_FALSE(state.contains(QStringLiteral("status")));
        EXPECT_FALSE(state.contains(QStringLiteral("id")));
        // The event holds the same data as a getState reply, so a client can take the new state
        // from it without asking.
        EXPECT_EQ(state.value(QStringLiteral("data")).toObject(),
                  c->request(QStringLiteral("getState")).value(QStringLiteral("data")).toObject());
    }

    // A client that leaves is dropped from the list and its socket deleted.
    client->close();
    second.close();
    // A QObject leaves its parent's child list when it is destroyed, so an empty result shows that
    // the sockets are really gone, not just closed.
    ASSERT_TRUE(waitUntil([&] { return server()->findChildren<QWebSocket *>().isEmpty(); }))
        << "closed sockets were not deleted";
    // With nobody connected the events go nowhere: not to the deleted sockets, and not held back
    // for whoever connects next, whose first message is the answer to its own request.
    server()->notifyPropertyValueChanged(QStringLiteral("gain"), 13);
    server()->notifyStateChanged();
    TestClient late;
    ASSERT_TRUE(late.open(port()));
    const QJsonObject reply = late.request(QStringLiteral("listScenes"));
    ASSERT_FALSE(reply.isEmpty());
    // Guards the call to first() below, which is invalid on an empty list.
    ASSERT_FALSE(late.messages().isEmpty());
    EXPECT_EQ(late.messages().first(), reply) << ::testing::PrintToString(late.messages());
    // Looks through the rest of the messages as well, in case the value 13 turns up after the
    // first reply.
    EXPECT_EQ(late.events(QStringLiteral("propertyValueChanged")).count(
                  QJsonObject{{QStringLiteral("event"), QStringLiteral("propertyValueChanged")},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("pluginID"), QStringLiteral("gain")},
                                                                   {QStringLiteral("value"), 13}}}}),
              0);
}

TEST_F(ProtocolTest, BusyPortLeavesTheApplicationRunningWithoutTheServer)
{
    QTcpServer squatter;
    // Port 0 lets the system pick a free port, which this listener then holds for the whole test.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    // With -1 the port comes from the setting, which the next line points at the occupied port.
    CameraIpcServer::setPortOverride(-1);
    setSetting(QStringLiteral("IPC/WebSocketPort"), squatter.serverPort());
    // Must exist before the window is made, because the failed start is logged while the window is
    // being built.
    test::MessageCapture capture;
    makeWindow();
    CameraIpcServer *s = server();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->listeningPort(), 0);
    EXPECT_EQ(capture.count(QStringLiteral("[IPC] 无法启动 WebSocket 服务:")), 1);
    // The failed attempt must leave no server object behind, or the count of one after the later
    // start would not hold.
    EXPECT_TRUE(s->findChildren<QWebSocketServer *>().isEmpty());
    // The window carries on: the camera opens as usual.
    EXPECT_TRUE(waitUntil([this] { return a().get(A::m_cameraReady); }, 10000));

    // A later start tries again (here on a port nobody can hold), and a second start creates
    // nothing more.
    CameraIpcServer::setPortOverride(0);
    EXPECT_TRUE(s->start());
    EXPECT_TRUE(s->start());
    EXPECT_EQ(s->findChildren<QWebSocketServer *>().size(), 1);
    TestClient c;
    EXPECT_TRUE(c.open(s->listeningPort()));
}

TEST_F(ProtocolTest, ListensOnTheLoopbackAddressOnlyAtTheConfiguredPort)
{
    CameraIpcServer::setPortOverride(-1);
    makeWindow();
    ASSERT_NE(server(), nullptr);
    // The free port the fixture configured may have been taken meanwhile by another program;
    // a start after a failed one tries again.
    for (int attempt = 0; attempt < 5 && port() == 0; ++attempt) {
        // Each round picks a fresh port and stores it before starting again, so the later
        // comparison is with the port of the last attempt.
        setSetting(QStringLiteral("IPC/WebSocketPort"), windowtest::freeTcpPort());
        server()->start();
    }
    ASSERT_GT(port(), 0);
    EXPECT_EQ(port(), settingValue(QStringLiteral("IPC/WebSocketPort")).toInt());
    // The WebSocket server takes its connections from a listener of its own.
    const auto listeners = server()->findChildren<QTcpServer *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(listeners.size(), 1);
    EXPECT_EQ(listeners.first()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    const auto servers = server()->findChildren<QWebSocketServer *>();
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(servers.first()->serverName(), QStringLiteral("CameraIPC"));
}
