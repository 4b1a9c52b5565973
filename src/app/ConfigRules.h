#pragma once

// The rules that readers of "CameraConfig.ini" apply to a value they read. The store itself keeps
// whatever the user wrote; each reader falls back or clamps on its own.

// "IPC/WebSocketPort": a port outside 1..65535 gives the default 18900.
int webSocketPortFromSetting(int value);
// "Segmentation/NearAreaRatio": a ratio outside 0..1 (inclusive) gives the default 0.07.
float nearAreaRatioFromSetting(double value);
// "Segmentation/RvmMaxLongSide": clamped to 256..1920.
int rvmMaxLongSideFromSetting(int value);

// The same rules applied to the values read through Configer (which writes the default of a
// missing key back into the file).
int configuredWebSocketPort();
float configuredNearAreaRatio();
int configuredRvmMaxLongSide();
