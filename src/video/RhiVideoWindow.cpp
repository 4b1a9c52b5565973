/*
 * Shows video pictures in a window through QRhi, given either as NV12 planes or as images that end
 * up as RGBA. The setters store the picture and view in RenderData and ask for an update; render()
 * then uploads the stored picture, writes the uniforms and draws one quad. The device and swap
 * chain are made on expose, the pipelines inside render(), which tries again on a later frame if
 * that fails. Resize and screen changes mark the swap chain, and the next render rebuilds it.
 * Releasing the graphics also drops the picture, so a new one must be set afterwards.
 */
#include "video/RhiVideoWindow.h"

#include "portraitprocessor/ImageConverter.h"

#include <QDebug>
#include <QEvent>
#include <QExposeEvent>
#include <QFile>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QPlatformSurfaceEvent>
#include <QScreen>

// The rendering hardware interface is private API that changes between minor versions; the build
// pins Qt 6.4 and these headers stay inside this file.
#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhinull_p.h>
#include <QtGui/private/qshader_p.h>
#if defined(Q_OS_WIN) && defined(MAROVEL_PREVIEW_D3D11)
#include <QtGui/private/qrhid3d11_p.h>
#else
#include <QtGui/private/qrhigles2_p.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// One choice for all windows. The constructor reads it for the surface type and initRhi() reads it
// again for the device, so it has to be set before a window is made.
RhiVideoWindow::Backend g_backend = RhiVideoWindow::Backend::Native;

// Fills whatever the picture does not cover: the bars beside a fitted picture, or the whole window
// while there is none.
const QColor kClearColor(28, 28, 28, 255);

// Two triangles as a strip: position x, y then texture coordinate u, v. The picture's top row
// (v = 0) sits at the top of the quad.
const float kQuad[] = {
    -1.f, -1.f, 0.f, 1.f,
    1.f, -1.f, 1.f, 1.f,
    -1.f, 1.f, 0.f, 0.f,
    1.f, 1.f, 1.f, 0.f,
};
static_assert(sizeof(kQuad) == 64, "the vertex buffer holds four vertices of four floats");

// The order is vertex, NV12 fragment, RGBA fragment. shaderPaths and the index given to
// shaderPath() follow the same order.
const char *const kDefaultShaders[3] = {
    ":/shaders/video.vert.qsb",
    ":/shaders/video_nv12.frag.qsb",
    ":/shaders/video_rgba.frag.qsb",
};

QString screenName(const QScreen *screen)
{
    return screen ? screen->name() : QStringLiteral("(null)");
}

// Goes through QDebug because QString::arg() takes no QSize.
QString sizeText(const QSize &s)
{
    QString text;
    QDebug(&text).nospace() << s;
    return text;
}

} // namespace

// Everything the window keeps between frames. The QRhi objects are raw pointers freed by
// releaseResources(), where null means not made yet; the fallback surface alone lives on until the
// window's destructor.
struct RhiVideoWindow::RenderData {
    // Graphics objects, owned.
    QRhi *rhi = nullptr;
    QOffscreenSurface *fallbackSurface = nullptr;
    QRhiSwapChain *swapChain = nullptr;
    // Comes from the swap chain but is owned separately. Both pipelines are built against it, so
    // it must outlive them.
    QRhiRenderPassDescriptor *renderPass = nullptr;
    bool initialized = false;
    // Set by resize, screen and pixel ratio changes and cleared by render(), so several changes
    // between two frames cost one rebuild.
    bool swapChainDirty = false;
    bool firstFrameLogged = false;
    QColor clearColor = kClearColor;

    // The quad, the uniforms and the sampler serve both pipelines; createNv12Pipeline() makes
    // them.
    QRhiBuffer *vertexBuffer = nullptr;
    QRhiBuffer *uniformBuffer = nullptr;
    QRhiSampler *sampler = nullptr;
    QRhiTexture *texY = nullptr;
    QRhiTexture *texUV = nullptr;
    QRhiShaderResourceBindings *srbNv12 = nullptr;
    QRhiGraphicsPipeline *pipelineNv12 = nullptr;
    // True once the pipeline, its bindings and textures exist and the quad's vertices have been
    // sent. A failed texture resize sets it back to false, which makes the next render build the
    // pipeline again.
    bool nv12Ready = false;
    QRhiTexture *texRgba = nullptr;
    QRhiShaderResourceBindings *srbRgba = nullptr;
    QRhiGraphicsPipeline *pipelineRgba = nullptr;
    bool rgbaReady = false;
    // Both texture sizes are empty while the 1x1 placeholders are bound, so that the first
    // picture, whatever its size, differs from them and gets a texture of its own.
    QSize rgbaTexSize;
    QSize nv12TexSize;

    // The picture and the view.
    PictureState picture;
    // The picture before the current one: the upload holds a picture until the next frame begins,
    // so the one before is the one whose pixels are free for a new picture.
    QImage spareRgba;
    // The picture as it came, held (shared, not copied) while it is shown smaller than it is, so
    // that a larger window or a zoom can show its detail again without waiting for a new one.
    QImage source;
    // The divisor the shown picture was made with: at 4, a 3840x2160 source is shown from a
    // 960x540 copy. It is 1 when the picture is whole, and then `source` is null.
    int reduction = 1;

    // Bookkeeping that is not part of the picture.
    qreal lastDpr = 0;
    // Keeps the texture format warning to one per window, even when the device is rebuilt.
    bool formatsChecked = false;
    QByteArray lastUniforms;
    QString backendName;

    // Test hooks.
    bool readBackEnabled = false;
    // Kept here and not in render(), because a backend may fill the result only in a later frame
    // and the address must still be good then.
    QRhiReadbackResult readBackResult;
    QImage readBack;
    bool deviceLostPending = false;
    QString shaderPaths[3];
    int updateRequests = 0;

    // A path left empty falls back to the built-in shader of the same index.
    QString shaderPath(int stage) const
    {
        return shaderPaths[stage].isEmpty() ? QString::fromLatin1(kDefaultShaders[stage]) : shaderPaths[stage];
    }

    // Mirroring, rotation, zoom and pan are kept, so the next picture appears in the same view.
    void dropPicture()
    {
        picture.hasFrame = false;
        picture.mode = ModeNone;
        picture.yPlane = QByteArray();
        picture.uvPlane = QByteArray();
        picture.rgbaImage = QImage();
        spareRgba = QImage();
        source = QImage();
        reduction = 1;
    }
};

void RhiVideoWindow::setBackend(Backend backend)
{
    g_backend = backend;
}

RhiVideoWindow::Backend RhiVideoWindow::backend()
{
    return g_backend;
}

RhiVideoWindow::RhiVideoWindow(QWindow *parent) : QWindow(parent), d(new RenderData)
{
#if defined(Q_OS_WIN) && defined(MAROVEL_PREVIEW_D3D11)
    // The surface type has to be settled before the native window is created, and it must suit the
    // device initRhi() will make.
    setSurfaceType(QSurface::Direct3DSurface);
#else
    // The Null backend needs no GL surface, and the offscreen platform the logic tests run on may
    // offer none.
    setSurfaceType(g_backend == Backend::Null ? QSurface::RasterSurface : QSurface::OpenGLSurface);
#endif
    connect(this, &QWindow::screenChanged, this, &RhiVideoWindow::onScreenChanged);
}

RhiVideoWindow::~RhiVideoWindow()
{
    // The Win32 subclass is never installed on this platform, so there is nothing to remove.
    releaseResources();
    // Must follow releaseResources(): the GL device may make this surface current while it is
    // being torn down.
    delete d->fallbackSurface;
}

// ---- Picture and view ----

void RhiVideoWindow::setNv12Frame(const uchar *y, int strideY, const uchar *uv, int strideUV, int width, int height,
                                  bool bt709, bool fullRange)
{
    // Bad input is ignored, and the picture shown so far stays.
    if (!y || !uv || width <= 0 || height <= 0 || strideY <= 0 || strideUV <= 0)
        return;
    // Widened before multiplying, so large strides and heights cannot overflow int. With a stride
    // of 2048 and 1080 rows the luma plane takes 2048 * 1080 = 2211840 bytes, and the chroma
    // plane, with 540 rows, half of that.
    const qint64 ySize = qint64(strideY) * height;
    const qint64 uvSize = qint64(strideUV) * (height / 2);
    // A height of 1 has no chroma row (1 / 2 = 0) and is refused here.
    if (ySize < 1 || uvSize < 1)
        return;

    PictureState &p = d->picture;
    // Frames of a steady size reuse the same buffers; only a change of size allocates anew.
    if (p.yPlane.size() != ySize)
        p.yPlane.resize(ySize);
    if (p.uvPlane.size() != uvSize)
        p.uvPlane.resize(uvSize);
    // The planes are copied with their strides as they are, so the caller may reuse its buffers as
    // soon as this returns. If an upload still shares the old bytes, data() detaches first and
    // leaves them alone.
    std::memcpy(p.yPlane.data(), y, size_t(ySize));
    std::memcpy(p.uvPlane.data(), uv, size_t(uvSize));
    p.frameWidth = width;
    p.frameHeight = height;
    p.strideY = strideY;
    p.strideUV = strideUV;

    const ColourConversion conversion = colourConversion(bt709, fullRange);
    p.yuvToRgb = conversion.yuvToRgb;
    p.yuvOffset = conversion.offset;

    p.mode = ModeNv12;
    // Only one kind of picture is held at a time. Without the images refreshReduction() has
    // nothing to act on either.
    p.rgbaImage = QImage();
    d->spareRgba = QImage();
    d->source = QImage();
    p.hasFrame = true;
    askForUpdate();
}

// A null image clears the window. Any other is reduced to what the window can show at the present
// size and zoom before it is stored.
void RhiVideoWindow::setImage(const QImage &image)
{
    if (image.isNull()) {
        d->dropPicture();
        askForUpdate();
        return;
    }
    showPicture(image, reductionFor(image.size(), pixelSize(), d->picture.zoom));
}

// The window's size in device pixels: 960x540 at a pixel ratio of 1.5 gives 1440x810.
QSize RhiVideoWindow::pixelSize() const
{
    return (QSizeF(size()) * devicePixelRatio()).toSize();
}

// Finds the whole number by which a picture can be divided and still have at least as many pixels
// as it is drawn with. A 3840x2160 picture in a 960x540 window is drawn at 0.25, so it is divided
// by 4; at zoom 2 it is drawn at 0.5, so by 2. A picture larger on screen than it is gets 1.
int RhiVideoWindow::reductionFor(const QSize &picture, const QSize &windowPixels, double zoom)
{
    // Without a size there is no scale to work from, so the picture is kept whole.
    if (picture.isEmpty() || windowPixels.isEmpty())
        return 1;
    // The size the picture is drawn at: fitted into the window with its aspect kept, then zoomed.
    const double fit = std::min(double(windowPixels.width()) / picture.width(),
                                double(windowPixels.height()) / picture.height());
    // A zoom below 1 counts as 1, as buildMvp() does not shrink the picture either.
    const double drawn = fit * std::max(1.0, zoom);
    // Never smaller than it is drawn: the screen still has a picture at least its own size to
    // take its pixels from.
    int reduction = drawn > 0 ? int(std::floor(1.0 / drawn)) : 1;
    // Steps down to a divisor of both sides, so the smaller picture has whole sides and the same
    // aspect. For 3840x2160 a 7 becomes 6, since 3840 / 7 leaves a remainder while 6 divides both.
    // It stops at 1 at the latest.
    while (reduction > 1 && (picture.width() % reduction != 0 || picture.height() % reduction != 0))
        --reduction;
    return std::max(1, reduction);
}

// Makes the shown picture again from the held source when a new window size or zoom calls for
// another divisor. A picture shown whole has no held source and needs nothing, as all its pixels
// are already there.
void RhiVideoWindow::refreshReduction()
{
    if (d->picture.mode != ModeRgba || d->source.isNull())
        return;
    const int reduction = reductionFor(d->source.size(), pixelSize(), d->picture.zoom);
    // Most resize and zoom steps leave the divisor as it was, and those must not pay for a
    // conversion.
    if (reduction != d->reduction)
        showPicture(d->source, reduction);
}

// Turns the image into an RGBA picture, divided by `reduction`, and makes it the current one. The
// picture it replaces becomes the spare whose pixels a later conversion can use, so a steady
// stream moves between the same few buffers.
void RhiVideoWindow::showPicture(const QImage &image, int reduction)
{
    PictureState &p = d->picture;
    // A 4K picture in a preview a quarter of its width would cost this thread a 33 MB conversion
    // and a 33 MB upload through the renderer for pixels the screen never shows.
    QImage rgba;
    // Already in the right format and size, so no conversion is needed; the detach() further down
    // makes the copy.
    if (image.format() == QImage::Format_RGBA8888 && reduction == 1) {
        rgba = image;
    } else {
        // The frame worker's BGR888 pictures go into the pixels of an earlier picture that
        // nothing holds any more: a fresh 33 MB picture a 4K frame cost the GUI thread more in
        // cleared pages than the conversion itself.
        QImage spare = std::move(d->spareRgba);
        // The spare is of use only if nothing else shares its pixels. When it is null or still
        // held, say by an upload, but the current picture is free, the two change places and the
        // conversion writes into the current picture's pixels.
        if (!spare.isDetached() && p.rgbaImage.isDetached())
            std::swap(spare, p.rgbaImage);
        rgba = ImageConverter::toRgba8888(image, std::move(spare), reduction);
    }
    if (rgba.isNull())
        return;
    // `image` may be the held picture itself.
    const bool whole = rgba.size() == image.size();
    // The size that came back decides, not the divisor asked for: a result as large as the image
    // counts as whole and needs no held source.
    d->reduction = whole ? 1 : reduction;
    d->source = whole ? QImage() : image;
    // Gives the picture pixels of its own, so the caller can go on writing to its image. A result
    // that nothing else shares is not copied.
    rgba.detach();
    // Has to come before the new picture is stored, or the old pixels would be freed instead of
    // kept for reuse.
    if (!p.rgbaImage.isNull())
        d->spareRgba = std::move(p.rgbaImage);
    p.rgbaImage = rgba;
    p.frameWidth = rgba.width();
    p.frameHeight = rgba.height();
    p.mode = ModeRgba;
    // An RGBA picture replaces the NV12 one, so the planes' memory is given back.
    p.yPlane = QByteArray();
    p.uvPlane = QByteArray();
    p.hasFrame = true;
    askForUpdate();
}

// Stores the view for the frames to come. For NV12 pictures render() applies all of it; for RGBA
// pictures it applies only zoom and pan.
void RhiVideoWindow::setTransform(bool mirrorH, bool mirrorV, int rotation, double zoom, double panX, double panY)
{
    PictureState &p = d->picture;
    p.mirrorH = mirrorH;
    p.mirrorV = mirrorV;
    p.rotation = rotation;
    p.zoom = zoom;
    p.panX = panX;
    p.panY = panY;
    // Runs after the new zoom is stored, because it reads it from there. Zooming in may call for a
    // finer picture made from the held source.
    refreshReduction();
    askForUpdate();
}

void RhiVideoWindow::clear()
{
    d->dropPicture();
    askForUpdate();
}

// Builds the matrix that places the quad, which spans -1 to 1 both ways, in the window. Only the
// window's proportions count, so logical and device pixels give the same result. If either size is
// empty the matrix is the identity.
QMatrix4x4 RhiVideoWindow::buildMvp(const QSize &windowSize, const QSize &pictureSize, bool mirrorH, bool mirrorV,
                                    int rotation, double zoom, double panX, double panY)
{
    QMatrix4x4 m;
    if (windowSize.isEmpty() || pictureSize.isEmpty())
        return m;
    // Brings any angle into 0 to 359, negative ones too: -90 becomes 270 and 450 becomes 90.
    const int r = ((rotation % 360) + 360) % 360;
    const bool quarterTurn = r == 90 || r == 270;
    // A quarter turn swaps the sides the picture takes up on screen, so the fit is worked out with
    // the swapped ones.
    const double ew = quarterTurn ? pictureSize.height() : pictureSize.width();
    const double eh = quarterTurn ? pictureSize.width() : pictureSize.height();
    const double W = windowSize.width();
    const double H = windowSize.height();
    // The smaller ratio makes the whole picture fit. For 1920x1080 in a 1000x1000 window it is
    // 1000 / 1920 = 0.521, which gives sx = 1 and sy = 0.5625, with bars above and below.
    const double s = std::min(W / ew, H / eh);
    const float sx = float(s * ew / W);
    const float sy = float(s * eh / H);

    // Zoom just above 1 counts as none, so that a slider resting near 1 leaves the picture still.
    if (zoom > 1.01) {
        // The pan is measured in the extra reach the zoom gives, so 1 brings an edge of the
        // picture exactly to where it lies unzoomed. With zoom 2, sx 1 and panX 1 the shift is 1,
        // and the picture spans -2 + 1 = -1 to 2 + 1 = 3: its left edge meets the window's.
        m.translate(float((zoom - 1) * sx * panX), float((zoom - 1) * sy * panY), 0.f);
        m.scale(float(zoom), float(zoom), 1.f);
    }
    m.scale(sx, sy, 1.f);
    // Rightmost acts first: the picture is mirrored and then turned, the order in which the
    // frame worker, photos, recordings and the virtual camera apply the same view, so the direct
    // preview shows what they show.
    if (r != 0)
        m.rotate(float(-r), 0.f, 0.f, 1.f);
    // Acts on the picture's own axes, as it comes before the turn.
    if (mirrorH)
        m.scale(-1.f, 1.f, 1.f);
    if (mirrorV)
        m.scale(1.f, -1.f, 1.f);
    return m;
}

RhiVideoWindow::ColourConversion RhiVideoWindow::colourConversion(bool bt709, bool fullRange)
{
    const float cr = bt709 ? 1.5748f : 1.402f;
    const float gu = bt709 ? -0.187324f : -0.344136f;
    const float gv = bt709 ? -0.468124f : -0.714136f;
    const float cb = bt709 ? 1.8556f : 1.772f;
    // Video range spreads luma over 16..235 and chroma over 16..240.
    const float ys = fullRange ? 1.f : 255.f / 219.f;
    const float cs = fullRange ? 1.f : 255.f / 224.f;
    ColourConversion c;
    // The constructor takes rows: red, green and blue, each from Y, U and V in that order.
    c.yuvToRgb = QMatrix4x4(ys, 0.f, cr * cs, 0.f,
                            ys, gu * cs, gv * cs, 0.f,
                            ys, cb * cs, 0.f, 0.f,
                            0.f, 0.f, 0.f, 1.f);
    // Chroma is centred on 0.5, so grey has none once the offset is off; luma starts at 16 in
    // video range and at 0 in full range.
    c.offset = QVector3D(fullRange ? 0.f : 16.f / 255.f, 0.5f, 0.5f);
    return c;
}

// Packs the uniforms at fixed places: three matrices at bytes 0, 64 and 128, then four floats at
// 192, up to byte 207. The shaders' uniform block must have the same layout, and UniformBlockSize
// must be no less than 208. QMatrix4x4 stores its values by column, the order such a block takes
// by default.
QByteArray RhiVideoWindow::uniformBlock(const QMatrix4x4 &mvp, const QMatrix4x4 &texMat, const QMatrix4x4 &yuvToRgb,
                                        const QVector4D &yuvOffset)
{
    QByteArray block(UniformBlockSize, Qt::Uninitialized);
    char *out = block.data();
    std::memcpy(out, mvp.constData(), 64);
    std::memcpy(out + 64, texMat.constData(), 64);
    std::memcpy(out + 128, yuvToRgb.constData(), 64);
    const float offset[4] = {yuvOffset.x(), yuvOffset.y(), yuvOffset.z(), yuvOffset.w()};
    std::memcpy(out + 192, offset, 16);
    return block;
}

// ---- Test hooks ----

RhiVideoWindow::PictureState RhiVideoWindow::pictureState() const
{
    // The copy shares its image and planes with the window. While a caller holds it, showPicture()
    // cannot reuse those pixels.
    return d->picture;
}

RhiVideoWindow::RenderState RhiVideoWindow::renderState() const
{
    RenderState s;
    s.initialized = d->initialized;
    s.nv12Ready = d->nv12Ready;
    s.rgbaReady = d->rgbaReady;
    s.firstFrameLogged = d->firstFrameLogged;
    s.swapChainDirty = d->swapChainDirty;
    s.nv12TexSize = d->nv12TexSize;
    // Read from the texture itself, so before the first NV12 picture it is the placeholder's 1x1.
    if (d->texUV)
        s.uvTexSize = d->texUV->pixelSize();
    s.rgbaTexSize = d->rgbaTexSize;
    if (d->swapChain)
        s.swapChainPixelSize = d->swapChain->currentPixelSize();
    s.backendName = d->backendName;
    s.lastUniforms = d->lastUniforms;
    return s;
}

// Takes effect with the next rendered frame. Turning it off leaves the last picture read in place.
void RhiVideoWindow::setReadBackEnabled(bool on)
{
    d->readBackEnabled = on;
}

QImage RhiVideoWindow::lastReadBack() const
{
    return d->readBack;
}

void RhiVideoWindow::simulateDeviceLostOnNextFrame()
{
    // Used up by the next render that gets as far as beginning a frame.
    d->deviceLostPending = true;
}

// Read when a pipeline is built, so one that is already in use keeps its shaders until it is
// rebuilt.
void RhiVideoWindow::setShaderPaths(const QString &vertex, const QString &nv12Fragment, const QString &rgbaFragment)
{
    d->shaderPaths[0] = vertex;
    d->shaderPaths[1] = nv12Fragment;
    d->shaderPaths[2] = rgbaFragment;
}

int RhiVideoWindow::updateRequests() const
{
    return d->updateRequests;
}

// ---- Events ----

void RhiVideoWindow::askForUpdate()
{
    // A hidden window draws nothing. The picture and view are stored all the same, and the next
    // expose renders them.
    if (!isExposed())
        return;
    // Counts the requests made, not the frames: Qt merges requests that come before the update
    // event is delivered.
    ++d->updateRequests;
    requestUpdate();
}

// Handles what concerns the swap chain and the drawing, then passes every event on to QWindow,
// which still has to dispatch it to handlers such as exposeEvent().
bool RhiVideoWindow::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Resize:
        d->swapChainDirty = true;
        refreshReduction();
        askForUpdate();
        break;
    case QEvent::UpdateRequest:
        render();
        break;
    case QEvent::ScreenChangeInternal:
        d->swapChainDirty = true;
        qInfo().noquote() << "[RHI-DIAG] ScreenChangeInternal";
        askForUpdate();
        break;
    case QEvent::PlatformSurface:
        // The swap chain is bound to the native window, so it must go while that window still
        // exists. A later expose sets everything up again.
        if (static_cast<QPlatformSurfaceEvent *>(e)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            releaseResources();
        break;
    default:
        break;
    }
    return QWindow::event(e);
}

// Also called when the window becomes hidden, which the first test filters out. A failed initRhi()
// leaves `initialized` false, so the next expose tries again.
void RhiVideoWindow::exposeEvent(QExposeEvent *)
{
    if (!isExposed())
        return;
    if (!d->initialized)
        initRhi();
    if (!m_subclassInstalled)
        installMouseSubclass();
    // Draws at once rather than through an update request, so a newly shown window has content
    // without delay.
    if (d->initialized)
        render();
}

// Mouse events leave as signals, with positions in logical pixels relative to this window.
void RhiVideoWindow::mousePressEvent(QMouseEvent *e)
{
    emit mousePressed(e->button(), e->position());
    e->accept();
}

void RhiVideoWindow::mouseReleaseEvent(QMouseEvent *e)
{
    emit mouseReleased(e->button(), e->position());
    e->accept();
}

void RhiVideoWindow::mouseMoveEvent(QMouseEvent *e)
{
    emit mouseMoved(e->position());
    e->accept();
}

// The screen can be null, for example when it has gone away; the log then shows zeros.
void RhiVideoWindow::onScreenChanged(QScreen *screen)
{
    d->swapChainDirty = true;
    qInfo().noquote() << QStringLiteral("[RHI-DIAG] screenChanged -> %1 dpr=%2 refresh=%3")
                             .arg(screenName(screen))
                             .arg(screen ? screen->devicePixelRatio() : 0.0)
                             .arg(screen ? screen->refreshRate() : 0.0);
    askForUpdate();
}

// Qt 6.4 sends no event when only the pixel ratio changes, so every render compares it with the
// last one seen.
void RhiVideoWindow::checkPixelRatio()
{
    const qreal dpr = devicePixelRatio();
    if (d->lastDpr == 0) {
        d->lastDpr = dpr;
        return;
    }
    if (qFuzzyCompare(dpr, d->lastDpr))
        return;
    d->lastDpr = dpr;
    d->swapChainDirty = true;
    qInfo().noquote() << QStringLiteral("[RHI-DIAG] DevicePixelRatioChange -> dpr=%1 size=%2").arg(dpr).arg(sizeText(size()));
    askForUpdate();
}

// The Win32 subclass gives mouse input where a parent marks the native window transparent; X11
// and Wayland deliver it through Qt's own events, so nothing is installed here.
void RhiVideoWindow::installMouseSubclass()
{
}

// ---- Graphics ----

void RhiVideoWindow::initRhi()
{
    if (d->initialized)
        return;

    QRhi *rhi = nullptr;
    switch (g_backend) {
    case Backend::Native: {
#if defined(Q_OS_WIN) && defined(MAROVEL_PREVIEW_D3D11)
        QRhiD3D11InitParams params;
        rhi = QRhi::create(QRhi::D3D11, &params, {});
#else
        // The fallback surface must be made on the GUI thread; QRhi uses it when the window
        // cannot be made current (before the first expose and after it is gone).
        if (!d->fallbackSurface)
            d->fallbackSurface = QRhiGles2InitParams::newFallbackSurface(requestedFormat());
        QRhiGles2InitParams params;
        params.format = requestedFormat();
        params.fallbackSurface = d->fallbackSurface;
        params.window = this;
        rhi = QRhi::create(QRhi::OpenGLES2, &params, {});
#endif
        break;
    }
    case Backend::Null: {
        QRhiNullInitParams params;
        rhi = QRhi::create(QRhi::Null, &params, {});
        break;
    }
    case Backend::Fail:
        break;
    }
    if (!rhi) {
        qWarning().noquote() << "[RHI-DIAG] QRhi::create failed; RhiVideoWindow will stay blank.";
        return;
    }
    d->rhi = rhi;
    // Copied into the window's state, so renderState() can still name the backend after the device
    // is gone.
    d->backendName = QString::fromLatin1(rhi->backendName());

    const QRhiDriverInfo info = rhi->driverInfo();
    const QScreen *scr = screen();
    qInfo().noquote() << QStringLiteral("[RHI-DIAG] QRhi ready backend=%1 device=%2 vendorId=0x%3 deviceId=0x%4 type=%5 "
                                        "screen=%6 dpr=%7 refresh=%8")
                             .arg(d->backendName, QString::fromUtf8(info.deviceName))
                             .arg(info.vendorId, 0, 16)
                             .arg(info.deviceId, 0, 16)
                             .arg(int(info.deviceType))
                             .arg(screenName(scr))
                             .arg(scr ? scr->devicePixelRatio() : 0.0)
                             .arg(scr ? scr->refreshRate() : 0.0);

    // The two NV12 planes need a one-byte and a two-byte texture format. A missing one is only
    // logged here; RGBA pictures use neither.
    if (!d->formatsChecked) {
        d->formatsChecked = true;
        const bool r8 = rhi->isTextureFormatSupported(QRhiTexture::R8);
        const bool rg8 = rhi->isTextureFormatSupported(QRhiTexture::RG8);
        if (!r8 || !rg8)
            qWarning().noquote() << QStringLiteral("[RHI-DIAG] texture formats missing: R8=%1 RG8=%2; NV12 frames will not draw")
                                        .arg(r8 ? "yes" : "no", rg8 ? "yes" : "no");
    }

    d->swapChain = rhi->newSwapChain();
    d->swapChain->setWindow(this);
    // The descriptor must be made and set before createOrResize(), which needs it.
    d->renderPass = d->swapChain->newCompatibleRenderPassDescriptor();
    d->swapChain->setRenderPassDescriptor(d->renderPass);
    if (!d->swapChain->createOrResize()) {
        qWarning().noquote() << "[RHI-DIAG] swap chain createOrResize failed.";
        // Whatever the device made has to be deleted before the device itself. Resetting the
        // pointers lets a later expose start from nothing.
        delete d->swapChain;
        d->swapChain = nullptr;
        delete d->renderPass;
        d->renderPass = nullptr;
        delete d->rhi;
        d->rhi = nullptr;
        return;
    }
    d->lastDpr = devicePixelRatio();
    d->initialized = true;
    qInfo().noquote() << "[RHI-DIAG] RHI initialized, swap chain pixelSize =" << d->swapChain->currentPixelSize();
}

namespace {

// A file that cannot be opened or read as a shader gives an invalid QShader; the callers test
// isValid().
QShader loadShader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[RHI-DIAG] failed to open shader" << path;
        return QShader();
    }
    return QShader::fromSerialized(file.readAll());
}

// Describes the pipeline but does not create it: the caller calls create() and owns the result.
// Both picture kinds use it and differ in the fragment shader and the bindings.
QRhiGraphicsPipeline *newQuadPipeline(QRhi *rhi, const QShader &vertex, const QShader &fragment,
                                      QRhiShaderResourceBindings *srb, QRhiRenderPassDescriptor *renderPass)
{
    QRhiGraphicsPipeline *pipeline = rhi->newGraphicsPipeline();
    pipeline->setShaderStages({{QRhiShaderStage::Vertex, vertex}, {QRhiShaderStage::Fragment, fragment}});
    QRhiVertexInputLayout layout;
    // A vertex is 16 bytes: the position at byte 0 and the texture coordinate at byte 8, as laid
    // out in kQuad.
    layout.setBindings({{4 * sizeof(float)}});
    layout.setAttributes({{0, 0, QRhiVertexInputAttribute::Float2, 0},
                          {0, 1, QRhiVertexInputAttribute::Float2, 2 * sizeof(float)}});
    pipeline->setVertexInputLayout(layout);
    pipeline->setShaderResourceBindings(srb);
    pipeline->setRenderPassDescriptor(renderPass);
    pipeline->setTopology(QRhiGraphicsPipeline::TriangleStrip);
    pipeline->setDepthTest(false);
    pipeline->setDepthWrite(false);
    return pipeline;
}

// Deleting null does nothing, so this can be called whether or not the object was made. The reset
// pointer is what later tests for a missing object rely on.
template <typename T>
void dropResource(T *&resource)
{
    delete resource;
    resource = nullptr;
}

// The binding numbers have to match those in the shaders. Binding 0 is visible to both stages
// because one block carries the placement matrix and the colour matrix. The caller still has to
// call create().
QRhiShaderResourceBindings *newNv12Bindings(QRhi *rhi, QRhiBuffer *ubuf, QRhiTexture *texY, QRhiTexture *texUV,
                                            QRhiSampler *sampler)
{
    QRhiShaderResourceBindings *srb = rhi->newShaderResourceBindings();
    srb->setBindings({
        QRhiShaderResourceBinding::uniformBuffer(
            0, QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage, ubuf),
        QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, texY, sampler),
        QRhiShaderResourceBinding::sampledTexture(2, QRhiShaderResourceBinding::FragmentStage, texUV, sampler),
    });
    return srb;
}

QRhiShaderResourceBindings *newRgbaBindings(QRhi *rhi, QRhiBuffer *ubuf, QRhiTexture *tex, QRhiSampler *sampler)
{
    QRhiShaderResourceBindings *srb = rhi->newShaderResourceBindings();
    srb->setBindings({
        QRhiShaderResourceBinding::uniformBuffer(
            0, QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage, ubuf),
        QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, tex, sampler),
    });
    return srb;
}

// Returns null if the texture cannot be created; otherwise the caller owns it.
QRhiTexture *newTexture(QRhi *rhi, QRhiTexture::Format format, const QSize &size)
{
    QRhiTexture *tex = rhi->newTexture(format, size, 1, QRhiTexture::UsedAsTransferSource);
    if (!tex->create()) {
        delete tex;
        return nullptr;
    }
    return tex;
}

// GL takes a row stride in texels, so a stride that is no whole number of texels (an odd stride
// of the two-byte chroma plane) cannot be passed on; such rows are packed tightly first.
QRhiTextureUploadDescription planeUpload(const QByteArray &plane, int stride, int width, int height, int texelBytes)
{
    QRhiTextureSubresourceUploadDescription upload;
    // One-byte luma rows always pass. A chroma stride of 7 with two-byte texels does not, as 7 % 2
    // = 1; for a width of 3 texels each row is then packed into 6 bytes.
    if (stride % texelBytes == 0) {
        upload.setData(plane);
        upload.setDataStride(quint32(stride));
    } else {
        const int rowBytes = width * texelBytes;
        QByteArray packed(qsizetype(rowBytes) * height, Qt::Uninitialized);
        for (int row = 0; row < height; ++row)
            std::memcpy(packed.data() + qsizetype(row) * rowBytes, plane.constData() + qsizetype(row) * stride,
                        size_t(rowBytes));
        // No stride is given, which tells QRhi that the rows follow each other without gaps.
        upload.setData(packed);
    }
    return QRhiTextureUploadDescription({0, 0, upload});
}

} // namespace

// Builds the NV12 pipeline and the objects both pipelines share. It runs an offscreen frame to
// send the vertices, so render() calls it before beginning its own frame. A failure leaves
// nv12Ready false, and the next render tries again.
void RhiVideoWindow::createNv12Pipeline()
{
    if (!d->initialized || d->nv12Ready)
        return;
    QRhi *rhi = d->rhi;
    auto fail = [](const char *message) { qWarning().noquote() << message; };

    // Objects left from an earlier attempt are rebuilt, so a retry starts clean.
    dropResource(d->pipelineNv12);
    // The bindings refer to the textures, so they go first.
    dropResource(d->srbNv12);
    dropResource(d->texY);
    dropResource(d->texUV);
    d->nv12TexSize = QSize();

    // The shared objects survive a retry: the RGBA bindings may already refer to the uniform
    // buffer and the sampler.
    if (!d->vertexBuffer) {
        d->vertexBuffer = rhi->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::VertexBuffer, sizeof(kQuad));
        if (!d->vertexBuffer->create()) {
            dropResource(d->vertexBuffer);
            return fail("[RHI-DIAG] vbuf create failed");
        }
    }
    if (!d->uniformBuffer) {
        // Dynamic, because its contents are written again for every picture drawn.
        d->uniformBuffer = rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, UniformBlockSize);
        if (!d->uniformBuffer->create()) {
            dropResource(d->uniformBuffer);
            return fail("[RHI-DIAG] ubuf create failed");
        }
    }
    if (!d->sampler) {
        d->sampler = rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                                     QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge);
        if (!d->sampler->create()) {
            dropResource(d->sampler);
            return fail("[RHI-DIAG] sampler create failed");
        }
    }
    // The picture's size is not known yet, but bindings need textures. These stand in until
    // render() makes ones of the right size.
    d->texY = newTexture(rhi, QRhiTexture::R8, QSize(1, 1));
    d->texUV = newTexture(rhi, QRhiTexture::RG8, QSize(1, 1));
    if (!d->texY || !d->texUV) {
        dropResource(d->texY);
        dropResource(d->texUV);
        return fail("[RHI-DIAG] placeholder texture create failed");
    }
    d->srbNv12 = newNv12Bindings(rhi, d->uniformBuffer, d->texY, d->texUV, d->sampler);
    if (!d->srbNv12->create()) {
        dropResource(d->srbNv12);
        return fail("[RHI-DIAG] srb create failed");
    }
    const QShader vertex = loadShader(d->shaderPath(0));
    const QShader fragment = loadShader(d->shaderPath(1));
    if (!vertex.isValid() || !fragment.isValid())
        return fail("[RHI-DIAG] shader load failed (.qsb missing or corrupt)");
    d->pipelineNv12 = newQuadPipeline(rhi, vertex, fragment, d->srbNv12, d->renderPass);
    if (!d->pipelineNv12->create()) {
        dropResource(d->pipelineNv12);
        return fail("[RHI-DIAG] pipeline create failed");
    }

    QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
    batch->uploadStaticBuffer(d->vertexBuffer, kQuad);
    QRhiCommandBuffer *cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) {
        qWarning().noquote() << "[RHI-DIAG] vbuf upload via offscreen frame failed, will retry next frame";
        // A batch that is not submitted must be released, or it stays taken from QRhi's limited
        // pool.
        batch->release();
        return;
    }
    cb->resourceUpdate(batch);
    rhi->endOffscreenFrame();
    d->nv12Ready = true;
    qInfo().noquote() << "[RHI-DIAG] NV12 pipeline ready";
}

// Builds the RGBA pipeline when the first such picture is drawn. Any failure leaves rgbaReady
// false, and a later render with an RGBA picture tries again.
void RhiVideoWindow::createRgbaPipeline()
{
    if (!d->initialized || d->rgbaReady)
        return;
    if (!d->vertexBuffer || !d->uniformBuffer || !d->sampler) {
        createNv12Pipeline();
        if (!d->vertexBuffer || !d->uniformBuffer || !d->sampler)
            return;
    }
    QRhi *rhi = d->rhi;
    dropResource(d->pipelineRgba);
    dropResource(d->srbRgba);
    dropResource(d->texRgba);
    d->rgbaTexSize = QSize();

    // A placeholder as for NV12; the size stays empty so that render() replaces it.
    d->texRgba = newTexture(rhi, QRhiTexture::RGBA8, QSize(1, 1));
    if (!d->texRgba) {
        qWarning().noquote() << "[RHI-DIAG] rgba placeholder texture create failed";
        return;
    }
    d->srbRgba = newRgbaBindings(rhi, d->uniformBuffer, d->texRgba, d->sampler);
    if (!d->srbRgba->create()) {
        dropResource(d->srbRgba);
        qWarning().noquote() << "[RHI-DIAG] rgba srb create failed";
        return;
    }
    const QShader vertex = loadShader(d->shaderPath(0));
    const QShader fragment = loadShader(d->shaderPath(2));
    if (!vertex.isValid() || !fragment.isValid()) {
        qWarning().noquote() << "[RHI-DIAG] rgba shader load failed (.qsb missing)";
        return;
    }
    d->pipelineRgba = newQuadPipeline(rhi, vertex, fragment, d->srbRgba, d->renderPass);
    if (!d->pipelineRgba->create()) {
        dropResource(d->pipelineRgba);
        qWarning().noquote() << "[RHI-DIAG] rgba pipeline create failed";
        return;
    }
    d->rgbaReady = true;
    qInfo().noquote() << "[RHI-DIAG] RGBA pipeline ready";
}

// Draws one frame: it brings the swap chain up to date, begins the frame, uploads the picture,
// draws the quad and presents. Once beginFrame() has succeeded each way out has to call
// endFrame(), and the update batch has to be either submitted or released.
void RhiVideoWindow::render()
{
    if (!d->initialized || !d->rhi || !d->swapChain || !isExposed())
        return;
    // Comes before the swap chain test below, so a new pixel ratio is taken up in this same frame.
    checkPixelRatio();
    QRhi *rhi = d->rhi;
    if (!d->nv12Ready)
        createNv12Pipeline();
    if (d->swapChainDirty) {
        d->swapChain->createOrResize();
        d->swapChainDirty = false;
    }

    QRhi::FrameOpResult begun;
    // The test hook stands in for beginFrame(), so no frame is open when the device is torn down.
    if (d->deviceLostPending) {
        d->deviceLostPending = false;
        begun = QRhi::FrameOpDeviceLost;
    } else {
        begun = rhi->beginFrame(d->swapChain);
    }
    if (begun == QRhi::FrameOpDeviceLost) {
        qWarning().noquote() << "[RHI-DIAG] FrameOpDeviceLost, rebuilding...";
        // This deletes the device that the local `rhi` points to and drops the picture, so the
        // function must return. The window shows the clear colour until a new picture is set.
        releaseResources();
        initRhi();
        if (d->initialized)
            askForUpdate();
        return;
    }
    // Nothing can be drawn to the old buffers; they are made again and the picture is drawn with
    // the next update.
    if (begun == QRhi::FrameOpSwapChainOutOfDate) {
        d->swapChain->createOrResize();
        askForUpdate();
        return;
    }
    if (begun != QRhi::FrameOpSuccess) {
        askForUpdate();
        return;
    }

    QRhiCommandBuffer *cb = d->swapChain->currentFrameCommandBuffer();
    QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
    const PictureState &p = d->picture;
    // Stays null when there is no picture that can be drawn; the pass below then only clears the
    // window.
    QRhiGraphicsPipeline *pipeline = nullptr;
    QRhiShaderResourceBindings *srb = nullptr;
    // Texture uploads are consumed when the frame ends; the image stays alive in `p` until then.
    if (p.mode == ModeNv12 && p.hasFrame && d->nv12Ready && p.frameWidth > 0 && p.frameHeight > 0) {
        const QSize frameSize(p.frameWidth, p.frameHeight);
        if (d->nv12TexSize != frameSize) {
            // Both new textures are made before the old ones are dropped, so the bindings in use
            // never refer to a deleted texture. Chroma has half the width and height: 960x540 for
            // 1920x1080.
            QRhiTexture *texY = newTexture(rhi, QRhiTexture::R8, frameSize);
            QRhiTexture *texUV = newTexture(rhi, QRhiTexture::RG8, QSize(p.frameWidth / 2, p.frameHeight / 2));
            if (!texY || !texUV) {
                delete texY;
                delete texUV;
                qWarning().noquote() << "[RHI-DIAG] resize textures failed for" << frameSize;
                // Makes the next render rebuild the pipeline with placeholders and then try this
                // size again.
                d->nv12Ready = false;
                batch->release();
                rhi->endFrame(d->swapChain);
                return;
            }
            dropResource(d->srbNv12);
            dropResource(d->texY);
            dropResource(d->texUV);
            d->texY = texY;
            d->texUV = texUV;
            d->srbNv12 = newNv12Bindings(rhi, d->uniformBuffer, d->texY, d->texUV, d->sampler);
            d->srbNv12->create();
            // The new bindings have the same layout as the old, so the pipeline need not be
            // created again. It only must not keep a pointer to the deleted ones.
            d->pipelineNv12->setShaderResourceBindings(d->srbNv12);
            d->nv12TexSize = frameSize;
            qInfo().noquote() << "[RHI-DIAG] NV12 texture recreated for" << frameSize;
        }
        // The planes are uploaded on every render, also when only the view has changed.
        batch->uploadTexture(d->texY, planeUpload(p.yPlane, p.strideY, p.frameWidth, p.frameHeight, 1));
        batch->uploadTexture(d->texUV, planeUpload(p.uvPlane, p.strideUV, p.frameWidth / 2, p.frameHeight / 2, 2));

        const QMatrix4x4 mvp = buildMvp(size(), d->nv12TexSize, p.mirrorH, p.mirrorV, p.rotation, p.zoom, p.panX, p.panY);
        d->lastUniforms = uniformBlock(mvp, QMatrix4x4(), p.yuvToRgb, QVector4D(p.yuvOffset, 0.f));
        batch->updateDynamicBuffer(d->uniformBuffer, 0, UniformBlockSize, d->lastUniforms.constData());
        pipeline = d->pipelineNv12;
        srb = d->srbNv12;
    } else if (p.mode == ModeRgba && p.hasFrame && !p.rgbaImage.isNull()) {
        if (!d->rgbaReady)
            createRgbaPipeline();
        if (d->rgbaReady) {
            const QSize imageSize = p.rgbaImage.size();
            if (d->rgbaTexSize != imageSize) {
                // As with NV12, the new texture has to exist before the old one and its bindings
                // are dropped.
                QRhiTexture *tex = newTexture(rhi, QRhiTexture::RGBA8, imageSize);
                if (!tex) {
                    qWarning().noquote() << "[RHI-DIAG] resize rgba texture failed for" << imageSize;
                    d->rgbaReady = false;
                    batch->release();
                    rhi->endFrame(d->swapChain);
                    return;
                }
                dropResource(d->srbRgba);
                dropResource(d->texRgba);
                d->texRgba = tex;
                d->srbRgba = newRgbaBindings(rhi, d->uniformBuffer, d->texRgba, d->sampler);
                d->srbRgba->create();
                d->pipelineRgba->setShaderResourceBindings(d->srbRgba);
                d->rgbaTexSize = imageSize;
                qInfo().noquote() << "[RHI-DIAG] RGBA texture recreated for" << imageSize;
            }
            // Handed over as the image, which the upload shares: as raw bytes it would be copied
            // first, 33 MB a frame at 4K on the GUI thread.
            QRhiTextureSubresourceUploadDescription upload(p.rgbaImage);
            batch->uploadTexture(d->texRgba, QRhiTextureUploadDescription({0, 0, upload}));

            // The frame worker has already mirrored and turned this picture.
            const QMatrix4x4 mvp = buildMvp(size(), d->rgbaTexSize, false, false, 0, p.zoom, p.panX, p.panY);
            // The picture is RGB already, so the colour part of the shared block layout is filled
            // with zeros.
            QMatrix4x4 zeros;
            zeros.fill(0.f);
            d->lastUniforms = uniformBlock(mvp, QMatrix4x4(), zeros, QVector4D());
            batch->updateDynamicBuffer(d->uniformBuffer, 0, UniformBlockSize, d->lastUniforms.constData());
            pipeline = d->pipelineRgba;
            srb = d->srbRgba;
        }
    }

    const QSize pixelSize = d->swapChain->currentPixelSize();
    // Submitting the batch here puts the uploads and the uniforms in place before the draw.
    cb->beginPass(d->swapChain->currentFrameRenderTarget(), d->clearColor, {1.0f, 0}, batch);
    if (pipeline) {
        cb->setGraphicsPipeline(pipeline);
        // The viewport is in device pixels, hence the swap chain's size and not size().
        cb->setViewport({0, 0, float(pixelSize.width()), float(pixelSize.height())});
        cb->setShaderResources(srb);
        const QRhiCommandBuffer::VertexInput input(d->vertexBuffer, 0);
        cb->setVertexInput(0, 1, &input);
        cb->draw(4);
    }
    QRhiResourceUpdateBatch *after = nullptr;
    if (d->readBackEnabled) {
        // Has to be recorded before endFrame(), which hands the back buffer over for presentation.
        after = rhi->nextResourceUpdateBatch();
        // An empty description reads the swap chain's current back buffer.
        after->readBackTexture(QRhiReadbackDescription(), &d->readBackResult);
    }
    cb->endPass(after);
    rhi->endFrame(d->swapChain);

    if (d->readBackEnabled) {
        const QRhiReadbackResult &r = d->readBackResult;
        // A backend may deliver the result later than this frame; until data has come, the last
        // picture read stays.
        if (!r.data.isEmpty() && !r.pixelSize.isEmpty()) {
            // This image only wraps the result's bytes, so what is kept must be a copy; mirrored()
            // and copy() each make one.
            QImage image(reinterpret_cast<const uchar *>(r.data.constData()), r.pixelSize.width(),
                         r.pixelSize.height(), r.pixelSize.width() * 4, QImage::Format_RGBA8888);
            // GL reads the bottom row first.
            d->readBack = rhi->isYUpInFramebuffer() ? image.mirrored(false, true) : image.copy();
        }
    }

    // The first frame counts even if it only cleared the window. releaseResources() resets the
    // flag, so the signal comes again after a rebuild.
    if (!d->firstFrameLogged) {
        d->firstFrameLogged = true;
        qInfo().noquote() << "[RHI-DIAG] first frame presented at" << size();
        emit firstFramePresented();
    }
    emit framePresented();
}

// Takes the graphics down in reverse order of need: pipelines, bindings, textures and buffers
// first, the device last, as QRhi requires. It may be called with nothing made. The fallback
// surface is kept for the next initRhi().
void RhiVideoWindow::releaseResources()
{
    dropResource(d->pipelineNv12);
    dropResource(d->srbNv12);
    dropResource(d->texY);
    dropResource(d->texUV);
    dropResource(d->pipelineRgba);
    dropResource(d->srbRgba);
    dropResource(d->texRgba);
    dropResource(d->sampler);
    dropResource(d->uniformBuffer);
    dropResource(d->vertexBuffer);
    d->nv12Ready = false;
    d->rgbaReady = false;
    d->nv12TexSize = QSize();
    d->rgbaTexSize = QSize();
    // The pictures go as well, so a later expose shows only the clear colour until a setter brings
    // a new one.
    d->dropPicture();
    dropResource(d->swapChain);
    dropResource(d->renderPass);
    dropResource(d->rhi);
    d->initialized = false;
    d->firstFrameLogged = false;
}
