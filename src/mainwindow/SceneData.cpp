#include "mainwindow/SceneData.h"

#include <utility>

SceneData::SceneData(SceneData &&other) noexcept
    : detail::SceneDataFields(std::move(other))
{
    other.clearMovedFrom();
}

SceneData &SceneData::operator=(SceneData &&other) noexcept
{
    // Library move-assignment empties a string or list moved onto itself.
    if (this == &other)
        return *this;
    detail::SceneDataFields::operator=(std::move(other));
    other.clearMovedFrom();
    return *this;
}

void SceneData::clearMovedFrom()
{
    // Moved-from strings and lists are only "valid but unspecified"; callers rely on empty.
    name.clear();
    deviceFriendlyName.clear();
    devicePath.clear();
    deviceResolution.clear();
    uvcXuData.clear();
    filterLutPath.clear();
    greenBackgroundPath.clear();
    replaceBackgroundPath.clear();
}
