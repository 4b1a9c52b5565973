#pragma once

#include <QCameraDevice>
#include <QString>

#include <cstdint>

// The USB device of a camera, found through SetupAPI by the vendor and product id in the
// camera's id. The QString overloads take the camera id as text.
QString findUsbDevicePath(const QCameraDevice &camera);
QString findUsbDevicePath(const QString &cameraId);

// Vendor and product id of the camera's USB device, read from its hardware id.
bool getUsbVidPid(const QCameraDevice &camera, std::uint16_t *vid, std::uint16_t *pid);
bool getUsbVidPid(const QString &cameraId, std::uint16_t *vid, std::uint16_t *pid);
