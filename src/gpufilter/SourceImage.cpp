/*
 * Turns an image file or a block of RGBA pixels into a texture and keeps a second copy of the
 * pixels in memory. The file route decodes and then joins the buffer route, whose Init does the GL
 * work on the render thread. Both return an object only after Init has succeeded, so a caller gets
 * a filled image or an empty pointer.
 */
#include "gpufilter/SourceImage.h"

#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphLog.h"

#include <epoxy/gl.h>
#include <stb_image.h>

#include <filesystem>

namespace glgraph {

std::shared_ptr<SourceImage> SourceImage::Create(const std::string &path)
{
    if (!std::filesystem::exists(std::filesystem::path(path))) {
        LogError("SourceImage: image path not found: {}", path);
        return {};
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 makes the decoder deliver four channels whatever the file holds, which is the
    // layout Init uploads and copies.
    unsigned char *decoded = stbi_load(path.c_str(), &width, &height, &channels, 4);
    LogInfo("create source image path: {}", path);
    if (!decoded) {
        LogError("stbi_load create image failed! file path: {}", path);
        return {};
    }
    std::shared_ptr<SourceImage> image = CreateFromBuffer(width, height, channels, decoded);
    // The decoded block can go now, because Init has already uploaded it and copied it into
    // pixels_.
    stbi_image_free(decoded);
    return image;
}

std::shared_ptr<SourceImage> SourceImage::CreateFromBuffer(int width, int height, int channel_count,
                                                           const uint8_t *pixels)
{
    std::shared_ptr<SourceImage> image(new SourceImage());
    if (!GlGraphContext::InitOnRenderThread(
            [&] { return image->Init(width, height, channel_count, pixels); }))
        return {};
    return image;
}

SourceImage::~SourceImage() = default;

// The channel count is not consulted: pixels must hold four bytes per pixel whatever it says.
bool SourceImage::Init(int width, int height, int, const uint8_t *pixels)
{
    if (width <= 0 || height <= 0 || !pixels)
        return false;
    SetFramebuffer(nullptr, Upright);
    auto framebuffer = GlGraphContext::GetInstance()->GetFramebufferFactory()->CreateFramebuffer(
        width, height, true, kDefaultTextureAttributes);
    if (!framebuffer)
        return false;
    SetFramebuffer(framebuffer, Upright);
    glBindTexture(GL_TEXTURE_2D, framebuffer->GetTexture());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    pixels_.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

int SourceImage::GetWidth()
{
    return framebuffer_ ? framebuffer_->GetWidth() : 0;
}

int SourceImage::GetHeight()
{
    return framebuffer_ ? framebuffer_->GetHeight() : 0;
}

} // namespace glgraph
