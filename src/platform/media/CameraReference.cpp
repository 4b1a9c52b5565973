/*
 * Compares camera references by id, description and formats; a shared id alone isn't enough.
 */
#include "platform/media/CameraReference.h"

namespace platform {

bool CameraReference::operator==(const CameraReference &other) const
{
    return id == other.id && description == other.description && formats == other.formats;
}

} // namespace platform
