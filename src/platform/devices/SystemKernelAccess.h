/*
 * Declares the KernelAccess implementation that works on the running system. It adds no data
 * members, so a descriptor from open belongs to the caller until passed to close, and the sound
 * calls take the card index each time.
 */
#pragma once

#include "platform/devices/KernelAccess.h"

namespace platform {

// The machine's own kernel: system calls, the file system and libasound.
class SystemKernelAccess : public KernelAccess {
public:
    int open(const std::string &path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    long write(int fd, const void *data, std::size_t size) override;

    std::optional<std::string> readFile(const std::string &path) override;
    std::vector<std::string> listDirectory(const std::string &path) override;
    std::optional<std::string> canonicalPath(const std::string &path) override;

    std::vector<SoundCard> soundCards() override;
    std::vector<std::string> captureVolumeElements(int card) override;
    // On failure min and max may be left unset, so check the result first.
    int captureVolumeRange(int card, const std::string &element, long *min, long *max) override;
    int captureVolume(int card, const std::string &element, long *value) override;
    int setCaptureVolume(int card, const std::string &element, long value) override;
};

} // namespace platform
