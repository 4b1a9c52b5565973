#pragma once

// Request code of an extension-unit call ("ctlmode" in the log).
enum XuCtlMode : int {
    XuSetCur = 1,
    XuGetCur = 128,
    XuGetMin = 129,
    XuGetMax = 130,
    XuGetDef = 131,
    XuGetRes = 132,
    XuGetInfo = 133,
};

// What the camera allows for power-line frequency.
enum PowerLineSupport : int {
    Unsupported = 0,
    Supported = 1, // automatic and manual
    AutoOnly = 2,
    ManualOnly = 3,
};
