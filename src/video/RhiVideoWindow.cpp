#include "video/RhiVideoWindow.h"

#include <QEvent>
#include <QExposeEvent>
#include <QMouseEvent>

#include <cstring>

namespace {
RhiVideoWindow::Backend g_backend = RhiVideoWindow::Backend::Native;
}

struct RhiVideoWindow::RenderData {
    PictureState picture;
    RenderState render;
    QImage readBack;
    bool readBackEnabled = false;
    bool deviceLostPending = false;
    QString shaderPaths[3];
    int updateRequests = 0;
};

void RhiVideoWindow::setBackend(Backend backend) { g_backend = backend; }
RhiVideoWindow::Backend RhiVideoWindow::backend() { return g_backend; }

RhiVideoWindow::RhiVideoWindow(QWindow *parent) : QWindow(parent), d(new RenderData)
{
    setSurfaceType(QSurface::OpenGLSurface);
}

RhiVideoWindow::~RhiVideoWindow() = default;

void RhiVideoWindow::setNv12Frame(const uchar *, int, const uchar *, int, int, int, bool, bool) {}
void RhiVideoWindow::setImage(const QImage &) {}
void RhiVideoWindow::setTransform(bool mirrorH, bool mirrorV, int rotation, double zoom, double panX, double panY)
{
    d->picture.mirrorH = mirrorH;
    d->picture.mirrorV = mirrorV;
    d->picture.rotation = rotation;
    d->picture.zoom = zoom;
    d->picture.panX = panX;
    d->picture.panY = panY;
}
void RhiVideoWindow::clear() {}

QMatrix4x4 RhiVideoWindow::buildMvp(const QSize &, const QSize &, bool, bool, int, double, double, double)
{
    return QMatrix4x4();
}

RhiVideoWindow::ColourConversion RhiVideoWindow::colourConversion(bool, bool) { return {}; }

QByteArray RhiVideoWindow::uniformBlock(const QMatrix4x4 &, const QMatrix4x4 &, const QMatrix4x4 &, const QVector4D &)
{
    return QByteArray(UniformBlockSize, 0);
}

RhiVideoWindow::PictureState RhiVideoWindow::pictureState() const { return d->picture; }
RhiVideoWindow::RenderState RhiVideoWindow::renderState() const { return d->render; }
void RhiVideoWindow::setReadBackEnabled(bool on) { d->readBackEnabled = on; }
QImage RhiVideoWindow::lastReadBack() const { return d->readBack; }
void RhiVideoWindow::simulateDeviceLostOnNextFrame() { d->deviceLostPending = true; }
void RhiVideoWindow::setShaderPaths(const QString &vertex, const QString &nv12Fragment, const QString &rgbaFragment)
{
    d->shaderPaths[0] = vertex;
    d->shaderPaths[1] = nv12Fragment;
    d->shaderPaths[2] = rgbaFragment;
}
int RhiVideoWindow::updateRequests() const { return d->updateRequests; }

bool RhiVideoWindow::event(QEvent *e) { return QWindow::event(e); }
void RhiVideoWindow::exposeEvent(QExposeEvent *) {}
void RhiVideoWindow::mousePressEvent(QMouseEvent *e) { emit mousePressed(e->button(), e->position()); e->accept(); }
void RhiVideoWindow::mouseReleaseEvent(QMouseEvent *e) { emit mouseReleased(e->button(), e->position()); e->accept(); }
void RhiVideoWindow::mouseMoveEvent(QMouseEvent *e) { emit mouseMoved(e->position()); e->accept(); }

void RhiVideoWindow::initRhi() {}
void RhiVideoWindow::createNv12Pipeline() {}
void RhiVideoWindow::createRgbaPipeline() {}
void RhiVideoWindow::render() {}
void RhiVideoWindow::releaseResources() {}
void RhiVideoWindow::installMouseSubclass() {}
void RhiVideoWindow::onScreenChanged(QScreen *) {}
void RhiVideoWindow::checkPixelRatio() {}
void RhiVideoWindow::askForUpdate() {}
