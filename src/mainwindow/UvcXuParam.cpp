#include "mainwindow/UvcXuParam.h"

#include <utility>

UvcXuParam::UvcXuParam(UvcXuParam &&other) noexcept
    : detail::UvcXuParamFields(std::move(other))
{
    // A moved-from std::string is only "valid but unspecified"; callers rely on it being empty.
    other.type.clear();
    other.proc.clear();
}

UvcXuParam &UvcXuParam::operator=(UvcXuParam &&other) noexcept
{
    // Library move-assignment empties a string or list moved onto itself.
    if (this == &other)
        return *this;
    detail::UvcXuParamFields::operator=(std::move(other));
    other.type.clear();
    other.proc.clear();
    return *this;
}
