#pragma once

// Every kernel and file call of the Linux device layer passes through this one interface, so that
// tests can stand a scripted kernel behind the device code and the device code never reaches the
// machine's real cameras, sysfs or sound cards by accident.
//
// Errors cross as negative errno values in place of -1 and a thread-local errno: a fake can then
// answer exactly as a driver does without touching errno, and a caller cannot read a stale one.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class KernelAccess {
public:
    virtual ~KernelAccess() = default;

    // A file descriptor (>= 0) or -errno.
    virtual int open(const std::string &path, int flags) = 0;
    // 0 or -errno.
    virtual int close(int fd) = 0;
    // The ioctl's non-negative result or -errno; `arg` is the request's own struct.
    virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
    // Bytes written or -errno.
    virtual long write(int fd, const void *data, std::size_t size) = 0;

    // The whole contents of a small file such as a sysfs attribute; nothing when it cannot be read.
    virtual std::optional<std::string> readFile(const std::string &path) = 0;
    // The names in a directory, without "." and "..", sorted; empty when it cannot be listed.
    virtual std::vector<std::string> listDirectory(const std::string &path) = 0;
    // The absolute path with every symbolic link resolved; nothing when the path does not exist.
    virtual std::optional<std::string> canonicalPath(const std::string &path) = 0;

    // Sound cards, in the kernel's card order.
    struct SoundCard {
        int index = -1;
        std::string id;   // the short id, as in "hw:CARD=<id>"
        std::string name; // the card's name as the driver gives it
        bool captures = false; // at least one capture PCM device
    };
    virtual std::vector<SoundCard> soundCards() = 0;

    // Simple mixer elements of a card that carry a capture volume, in mixer order.
    virtual std::vector<std::string> captureVolumeElements(int card) = 0;
    // Raw capture volume range of an element; 0 or -errno.
    virtual int captureVolumeRange(int card, const std::string &element, long *min, long *max) = 0;
    // Raw capture volume of the element's first channel; 0 or -errno.
    virtual int captureVolume(int card, const std::string &element, long *value) = 0;
    // Sets every capture channel of the element to the raw value; 0 or -errno.
    virtual int setCaptureVolume(int card, const std::string &element, long value) = 0;
};

} // namespace platform
