#pragma once

#include <QString>

// Whether a video input with the virtual camera's friendly name is listed by the system.
bool isSoftcamVisible();

// Registers the 64-bit and then the 32-bit virtual-camera filter with the system and checks the
// result against the device list. Empty paths make it look for the DLLs beside the executable.
// Blocks the calling thread while the registration tool runs.
bool registerSoftcam(const QString &x64DllPath = QString(), const QString &x32DllPath = QString());

// Native path of the first filter DLL of one architecture beside the executable, or empty.
QString findSoftcamDll(bool x64);
