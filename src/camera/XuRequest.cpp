/*
 * Translates an extension-unit request code into kernel-streaming property flags and packs them,
 * with the unit's GUID, selector and node, into a request returned by value.
 */
#include "camera/XuRequest.h"

#include "camera/CameraTypes.h"

using namespace platform;

ULONG xuRequestFlags(int code, int nodeFlag)
{
    ULONG type;
    switch (code) {
    case XuSetCur:
        type = KSPROPERTY_TYPE_SET;
        break;
    case XuGetCur:
    case XuGetMin:
    case XuGetMax:
    case XuGetRes:
        type = KSPROPERTY_TYPE_GET;
        break;
    case XuGetDef:
        type = KSPROPERTY_TYPE_DEFAULTVALUES;
        break;
    case XuGetInfo:
        type = KSPROPERTY_TYPE_BASICSUPPORT;
        break;
    default:
        return 0;
    }
    // The cast comes before the shift so that the bits move in an unsigned type; XuSetCur with
    // node flag 1 gives 0x2 | 0x10000000 = 0x10000002.
    return type | (ULONG(nodeFlag) << 28);
}

KSP_NODE makeXuRequest(const GUID &unit, std::uint32_t selector, int code, std::uint32_t nodeId, int nodeFlag)
{
    KSP_NODE request;
    request.Property.Set = unit;
    request.Property.Id = selector;
    request.Property.Flags = xuRequestFlags(code, nodeFlag);
    request.NodeId = nodeId;
    request.Reserved = 0;
    return request;
}
