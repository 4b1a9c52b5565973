/*
 * Turns stored settings into values within their permitted ranges. Three pure functions hold the
 * range rules, and three readers fetch a key through Configer and pass the result to them. For a
 * missing key the readers supply the default themselves, and it goes through the same rule.
 */
#include "app/ConfigRules.h"

#include "app/Configer.h"

#include <QString>
#include <algorithm>

namespace {
constexpr int kDefaultPort = 18900;
constexpr double kDefaultNearAreaRatio = 0.07;
constexpr int kDefaultRvmMaxLongSide = 1280;
} // namespace

int webSocketPortFromSetting(int value)
{
    return (value >= 1 && value <= 65535) ? value : kDefaultPort;
}

float nearAreaRatioFromSetting(double value)
{
    // The negated test also sends NaN to the default.
    if (!(value >= 0.0 && value <= 1.0))
        return static_cast<float>(kDefaultNearAreaRatio);
    return static_cast<float>(value);
}

int rvmMaxLongSideFromSetting(int value)
{
    // Out-of-range lengths move to the nearer bound, not to the default: 100 gives 256 and 4000
    // gives 1920.
    return std::clamp(value, 256, 1920);
}

int configuredWebSocketPort()
{
    return webSocketPortFromSetting(Configer::instance()->getInt(QStringLiteral("IPC/WebSocketPort"), kDefaultPort));
}

float configuredNearAreaRatio()
{
    return nearAreaRatioFromSetting(
        Configer::instance()->getDouble(QStringLiteral("Segmentation/NearAreaRatio"), kDefaultNearAreaRatio));
}

int configuredRvmMaxLongSide()
{
    return rvmMaxLongSideFromSetting(
        Configer::instance()->getInt(QStringLiteral("Segmentation/RvmMaxLongSide"), kDefaultRvmMaxLongSide));
}
