#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace glgraph {

class Util {
public:
    // Root folder under which filters find their image files.
    static void SetResourcePath(const std::filesystem::path &path);
    // The root when one is set; otherwise the working directory (empty when even that cannot be
    // read).
    static std::filesystem::path GetResourcePath();

    static int64_t NowTimeMs();

    // printf-style formatting that always uses the C locale's numbers: shader text must keep its
    // decimal point whatever locale the application adopted.
    static std::string StringFormat(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;

private:
    static std::filesystem::path resource_root_path_;
};

} // namespace glgraph
