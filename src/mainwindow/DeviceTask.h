#pragma once

#include <QMetaType>

#include <functional>

// One unit of camera work for the effect thread.
using DeviceTask = std::function<void()>;

Q_DECLARE_METATYPE(DeviceTask)
