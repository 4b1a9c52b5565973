#pragma once

// An output node of the v4l2loopback module for the scripted kernel: it answers as the module's
// driver name, takes an output format and rate, keeps every frame written to it, and can be
// taken by another writer, either the way the module shows it with exclusive_caps=1 (the node
// stops offering output) or without (the format call is refused as busy).

#include "support/FakeKernel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

class FakeLoopbackNode : public FakeKernel::VideoNode {
public:
    FakeLoopbackNode(std::string path, std::string card);

    int ioctl(unsigned long request, void *arg) override;
    long write(const void *data, std::size_t size) override;

    // Another program writes the node.
    void takeByOtherWriter(bool exclusiveCaps);

    // What reached the driver.
    std::vector<v4l2_format> formatCalls;   // every S_FMT, as it came in
    std::vector<v4l2_streamparm> rateCalls; // every S_PARM, as it came in
    std::optional<v4l2_pix_format> format;  // the output format in force
    std::vector<std::vector<std::uint8_t>> frames;

private:
    bool m_busy = false;
};

} // namespace test
