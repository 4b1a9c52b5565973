#pragma once

#include "IpcFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace ipctest {

inline QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

inline QString msgOf(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("msg")).toString();
}

inline QJsonObject dataOf(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("data")).toObject();
}

class CommandTest : public IpcFixture {
protected:
    // A scene with a Brightness range of 0..255 (default 128), a Hue that can go automatic and a
    // Gain of 0..100 (default 32).
    void startWithScene()
    {
        start();
        currentScene().uvcXuData = {makeEntry("Brightness", 100, 0, 255, 128),
                                    makeEntry("Hue", 5, -180, 180, 0, true, false),
                                    makeEntry("Gain", 10, 0, 100, 32)};
    }
    QJsonObject send(const QString &cmd, const char *params = "{}")
    {
        return client->request(cmd, obj(params));
    }
};

} // namespace ipctest
