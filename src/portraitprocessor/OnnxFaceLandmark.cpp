/*
 * Turns a frame into one followed face and its landmark points in frame pixels. detect() drives
 * everything: when the schedule allows, it asks one of the detector roads for a rectangle, keeps
 * it in lastFace, cuts a widened crop around it and hands that to the landmark network. That
 * network runs in ONNX Runtime or, if it cannot be loaded there, in OpenCV's DNN module, and both
 * end in decodePoints(). Between calls the held face, the time of the last detection and the miss
 * count carry over, so results depend on earlier frames. Without a loaded landmark model detect()
 * returns an invalid result at once.
 */
#include "portraitprocessor/OnnxFaceLandmark.h"

#include "portraitprocessor/OrtSupport.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Diagnostics that would otherwise repeat on every frame stop after their first five lines.
std::atomic<int> g_rectLines{0};
// These counters belong to the process, not to an object: several instances share the same five
// lines, and being atomic they may be counted from different threads.
std::atomic<int> g_parseLines{0};
std::atomic<int> g_eyeLines{0};

// The order matters: decodeYuNet2023() finds the outputs by position, three strides each of cls,
// obj, bbox and kps, at k, 3 + k, 6 + k and 9 + k.
const char *const kYuNetOutputs[12] = {"cls_8", "cls_16", "cls_32", "obj_8", "obj_16", "obj_32",
                                       "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};

// True only when all twelve names are among the network's final outputs. Their order there is
// irrelevant, because the decoder asks for them by name.
bool hasYuNet2023Outputs(cv::dnn::Net &net)
{
    const std::vector<std::string> names = net.getUnconnectedOutLayersNames();
    for (const char *wanted : kYuNetOutputs) {
        if (std::find(names.begin(), names.end(), wanted) == names.end())
            return false;
    }
    return true;
}

// Must come before pixelOffset(): std::clamp lets a NaN through, and converting a NaN to int is
// undefined.
float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// Truncates toward zero like a plain conversion; an offset no frame could hold (a broken model)
// is held far outside the frame instead of overflowing the conversion.
int pixelOffset(int extent, float fraction)
{
    // The limit of 1e9 fits an int and leaves room for the crop's origin to be added afterwards.
    // An extent of 200 with fraction 0.5 gives 100; a product of -0.8 gives 0, not -1.
    return int(std::clamp(float(extent) * fraction, -1.0e9f, 1.0e9f));
}

} // namespace

// Everything one ONNX Runtime landmark model needs. The environment is declared before the
// session, so it is built first and outlives it.
struct OnnxFaceLandmark::OrtModel {
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "OnnxFaceLandmark"};
    std::unique_ptr<Ort::Session> session;
    Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    ortsupport::TensorNames names;
    // Sized once at load to width x height x 3 floats and refilled for each crop; it has to match
    // lmInputWidth and lmInputHeight.
    std::vector<float> inputBuffer;
    // Plane order of the input: true for channels first (1, 3, H, W), false for channels last (1,
    // H, W, 3).
    bool nchw = true;
    // The crop at the model's input size, kept from frame to frame.
    cv::Mat resized;

    ~OrtModel()
    {
        // Release order: memory description, model, environment.
        memoryInfo = Ort::MemoryInfo(nullptr);
        // The environment needs no line here: as a member it is destroyed after this body has run,
        // when the session is already gone.
        session.reset();
    }
};

OnnxFaceLandmark::OnnxFaceLandmark()
{
    qDebug() << "[OnnxFaceLandmark] 使用 CPU";
}

OnnxFaceLandmark::~OnnxFaceLandmark()
{
    unload();
    lmOrt.reset();
    lmNet = cv::dnn::Net();
    detNet = cv::dnn::Net();
    faceDetector.release();
}

// An empty function makes now() fall back to the steady timer. lastDetectMs keeps the stamp of the
// former time base, so the clock belongs in place before the first detection.
void OnnxFaceLandmark::setClock(Clock c)
{
    clockOverride = std::move(c);
}

// The steady timer starts at the first call, which therefore returns about 0. That is a valid
// stamp, which is why "never detected" is written as -1 in lastDetectMs.
qint64 OnnxFaceLandmark::now()
{
    if (clockOverride)
        return clockOverride();
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Clears each ready flag along with the model behind it, so detect() cannot reach a released
// network. loadDetector() starts with this too; a failed reload therefore leaves nothing of the
// earlier models running.
void OnnxFaceLandmark::unload()
{
    qDebug() << "[OnnxFaceLandmark] 开始卸载...";
    qDebug() << "[OnnxFaceLandmark] 释放 FaceDetectorYN...";
    faceDetector.release();
    qDebug() << "[OnnxFaceLandmark] 释放 detNet...";
    detNet = cv::dnn::Net();
    qDebug() << "[OnnxFaceLandmark] 释放 lmNet...";
    lmNet = cv::dnn::Net();
    qDebug() << "[OnnxFaceLandmark] 释放 lmOrt...";
    lmOrt.reset();
    detectorLoaded = false;
    landmarkLoaded = false;
    useOrt = false;
    useYuNet = false;
    yunet2023 = false;
    qDebug() << "[OnnxFaceLandmark] 卸载完成";
}

// Loads both models and returns true only if both are ready. The detector is tried as
// FaceDetectorYN first and, when that throws, as a plain network. The landmark model is attempted
// whatever became of the detector, so after a false result isLoaded() and hasDetector() tell which
// half is there.
bool OnnxFaceLandmark::loadDetector(const QString &detectorPath, const QString &landmarkPath)
{
    unload();
    if (!QFileInfo::exists(detectorPath)) {
        qWarning() << "[OnnxFaceLandmark] 人脸检测模型不存在:" << detectorPath;
        loadLandmarkModel(landmarkPath);
        return false;
    }
    const std::string path = detectorPath.toUtf8().toStdString();
    try {
        // The 0.3 is the overlap limit for suppressing double boxes and 5000 the number of
        // candidates considered; decodeYuNet2023() uses the same two numbers, so change them
        // together. The 320 x 320 size must equal that of the blank picture below, and
        // detectFace() replaces it for each frame.
        faceDetector = cv::FaceDetectorYN::create(path, "", cv::Size(320, 320), scoreThreshold, 0.3f, 5000, 0, 0);
        if (faceDetector) {
            // A detector built for an older output layout is created without complaint and then
            // fails on every frame; one detection on a blank picture finds that out at load.
            cv::Mat faces;
            faceDetector->detect(cv::Mat::zeros(320, 320, CV_8UC3), faces);
            // Set only after the trial detection has returned; had it thrown, the flags would
            // still be false for the fallback.
            detectorLoaded = true;
            useYuNet = true;
            qDebug() << "[OnnxFaceLandmark] 人脸检测模型加载成功 (FaceDetectorYN)";
        }
    } catch (const std::exception &e) {
        // OpenCV's refusal of the layout, or anything else a damaged file makes it throw: the
        // plain network gets its own try.
        faceDetector.release();
        qDebug() << "[OnnxFaceLandmark] FaceDetectorYN 不兼容, 回退 dnn::Net:" << e.what();
        try {
            detNet = cv::dnn::readNetFromONNX(path);
            if (!detNet.empty()) {
                // The input size for detectFaceDnn() only, whose box decoding divides by the same
                // 128. decodeYuNet2023() takes its size from the picture instead.
                detInputSize = cv::Size(128, 128);
                detectorLoaded = true;
                useYuNet = false;
                // Decides how the plain network is read: with these outputs detect() goes through
                // detectFace() and decodeYuNet2023(), otherwise through detectFaceDnn().
                if (hasYuNet2023Outputs(detNet)) {
                    yunet2023 = true;
                    qInfo() << "[OnnxFaceLandmark] 本机 FaceDetectorYN 不支持 2023mar 输出布局 "
                               "(cls/obj/bbox/kps), 由本类按该布局解码";
                }
                qDebug() << "[OnnxFaceLandmark] 人脸检测模型加载成功 (dnn::Net)";
            }
        } catch (const std::exception &e2) {
            detNet = cv::dnn::Net();
            detectorLoaded = false;
            yunet2023 = false;
            qWarning() << "[OnnxFaceLandmark] 人脸检测模型全部加载失败:" << e2.what();
        }
    }
    const bool landmarks = loadLandmarkModel(landmarkPath);
    return detectorLoaded && landmarks;
}

// Tries ONNX Runtime first and OpenCV's DNN module second; landmarkLoaded turns true only at the
// end of a successful road. A missing file is turned away before the current model is touched, so
// that one stays in use.
bool OnnxFaceLandmark::loadLandmarkModel(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        qWarning() << "[OnnxFaceLandmark] 关键点模型不存在:" << path;
        return false;
    }
    // The old model goes whatever comes of this load: a failed load must not leave the ready flag
    // standing over a model that is gone, nor the old network running in its place.
    landmarkLoaded = false;
    useOrt = false;
    lmNet = cv::dnn::Net();
    try {
        // The assignment also frees the OrtModel of an earlier load.
        lmOrt = std::make_unique<OrtModel>();
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        const std::string file = ortsupport::modelPath(path);
        lmOrt->session = std::make_unique<Ort::Session>(lmOrt->env, file.c_str(), options);
        if (lmOrt->session) {
            lmOrt->names.read(*lmOrt->session);
            // A model declaring fewer than four input sides keeps the sizes currently set, which
            // are 192 x 192 unless an earlier load changed them.
            int width = lmInputWidth;
            int height = lmInputHeight;
            bool nchw = true;
            const auto shape = ortsupport::inputShape(*lmOrt->session, 0);
            // A declared side of 0 is a fixed size no picture has, not a dynamic one.
            if (shape.size() >= 4
                && !ortsupport::sidesUsable("[OnnxFaceLandmark]", path, "input", shape,
                                            shape[1] == 3 ? std::initializer_list<size_t>{2, 3}
                                                          : std::initializer_list<size_t>{1, 2})) {
                // A refused shape ends the load here, without the OpenCV attempt. landmarkLoaded
                // is already false, so detect() stays idle.
                lmOrt.reset();
                return false;
            }
            if (shape.size() >= 4) {
                // A dynamic side is reported as a negative number and becomes 192: (1, 3, -1, -1)
                // is run at 192 x 192, while (1, 256, 256, 3) is read as channels last at 256 x
                // 256.
                const auto dim = [](int64_t d) { return d <= 0 ? 192 : int(d); };
                if (shape[1] == 3) {
                    height = dim(shape[2]);
                    width = dim(shape[3]);
                } else {
                    nchw = false;
                    height = dim(shape[1]);
                    width = dim(shape[2]);
                }
            }
            // These members steer the resize, the filling of inputBuffer and the division in
            // decodePoints(). They change together with the buffer below; a larger size without a
            // new buffer would be written past its end.
            lmInputWidth = width;
            lmInputHeight = height;
            lmOrt->nchw = nchw;
            lmOrt->inputBuffer.assign(size_t(width) * size_t(height) * 3, 0.0f);
            useOrt = true;
            landmarkLoaded = true;
            failCount = 0;
            qDebug() << "[OnnxFaceLandmark] 关键点模型加载成功 (ONNX Runtime)"
                     << "layout=" << (nchw ? "NCHW" : "NHWC") << "input=" << width << "x" << height;
            return true;
        }
    } catch (const std::exception &e) {
        // The runtime's own errors, and a failed allocation for a damaged file.
        qWarning() << "[OnnxFaceLandmark] ORT 关键点模型加载失败，回退 OpenCV DNN:" << e.what();
    }
    // Reached when the runtime threw. The half-built model is dropped before OpenCV gets the same
    // file.
    lmOrt.reset();
    try {
        lmNet = cv::dnn::readNetFromONNX(path.toUtf8().toStdString());
        if (!lmNet.empty()) {
            // This road does not read the model's input shape, so the size is fixed here, which
            // also undoes a size left behind by an earlier ONNX Runtime model.
            lmInputWidth = 192;
            lmInputHeight = 192;
            useOrt = false;
            landmarkLoaded = true;
            // A fresh model starts with a clean record; old failures belong to the old one.
            failCount = 0;
            qDebug() << "[OnnxFaceLandmark] 关键点模型加载成功 (OpenCV DNN)";
            return true;
        }
    } catch (const std::exception &e) {
        lmNet = cv::dnn::Net();
        qWarning() << "[OnnxFaceLandmark] 关键点模型加载失败:" << e.what();
    }
    return false;
}

// The face has to overlap the frame, or the width or height could come out negative; detect()
// clips it beforehand. In a 640 x 480 frame, a 100 x 200 face at (50, 100) gives left 25, top 20,
// right 175 and bottom 350, a crop of 150 x 330.
cv::Rect OnnxFaceLandmark::cropForFace(const cv::Rect &f, const cv::Size &frame)
{
    const int dx = int(0.25 * f.width);
    const int left = std::max(0, f.x - dx);
    const int top = std::max(0, f.y - int(0.4 * f.height));
    const int right = std::min(frame.width, f.x + f.width + dx);
    const int bottom = std::min(frame.height, f.y + f.height + int(0.25 * f.height));
    return cv::Rect(left, top, right - left, bottom - top);
}

// Per call: run the detector if it is due, otherwise or on a miss fall back on the held face, clip
// that to this frame, then infer the points on the crop. Every early return hands back a default
// result with valid false.
FaceLandmarkResult OnnxFaceLandmark::detect(const cv::Mat &frame)
{
    FaceLandmarkResult result;
    if (frame.empty() || !landmarkLoaded)
        return result;

    const qint64 t = now();
    // Without a held face the detector runs on each call; with one, at most every 200 ms. After a
    // detection at 1000, a call at 1199 reuses the rectangle and one at 1200 detects again.
    const bool due = lastDetectMs < 0 || lastFace.width <= 0 || t - lastDetectMs >= 200;
    bool found = false;
    if (detectorLoaded && due) {
        // The condition groups as (useYuNet && faceDetector) || yunet2023: both YuNet roads share
        // detectFace(), and any other network goes to detectFaceDnn().
        const cv::Rect hit = (useYuNet && faceDetector) || yunet2023 ? detectFace(frame) : detectFaceDnn(frame);
        // Stamped for misses as well, so a held face that was not found again waits another 200 ms
        // for the next try.
        lastDetectMs = t;
        if (hit.width > 0 && hit.height > 0) {
            lastFace = hit;
            missCount = 0;
            found = true;
        }
    }
    if (!found) {
        if (lastFace.width <= 0) {
            missCount = 0;
            lastFace = cv::Rect();
            return result;
        }
        // A frame between two scheduled detections is no miss and costs nothing. A miss is counted
        // when the detector ran and found nothing, or when no detector is loaded.
        if (!(detectorLoaded && !due)) {
            // Ten misses in a row keep the old rectangle, the eleventh drops it. At one detection
            // per 200 ms a vanished face is thus followed for about two seconds.
            if (missCount >= 10) {
                missCount = 0;
                lastFace = cv::Rect();
                return result;
            }
            ++missCount;
        }
    }

    // A face held from a larger frame may lie partly or wholly outside this one.
    const cv::Rect face = lastFace & cv::Rect(0, 0, frame.cols, frame.rows);
    // Forgetting the face makes the next call detect at once, since an empty lastFace counts as
    // due.
    if (face.width <= 0 || face.height <= 0) {
        lastFace = cv::Rect();
        missCount = 0;
        return result;
    }
    const cv::Rect crop = cropForFace(face, frame.size());
    // frame(crop) is a view of the frame's pixels, not a copy. The crop's origin goes along so
    // that the points can be moved back into frame coordinates.
    result.landmarks = inferLandmarks(frame(crop), crop.x, crop.y, frame.cols, frame.rows);
    // The face reported is the one the points were found in: this frame's pixels only.
    result.faceRect = face;
    // A constant, not the detector's score. If inference gives no points, faceRect and confidence
    // are still filled in, so callers must go by valid.
    result.confidence = 1.0f;
    result.valid = !result.landmarks.isEmpty();
    return result;
}

// Shrinks a large frame, gets candidate rows from FaceDetectorYN or decodeYuNet2023(), takes the
// best one and scales it back to frame pixels. Both sources use the same 15 columns, which lets
// the rest of the method ignore where the rows came from. An empty rectangle means no face.
cv::Rect OnnxFaceLandmark::detectFace(const cv::Mat &frame)
{
    const int m = std::max(frame.cols, frame.rows);
    double s = 1.0;
    cv::Mat image = frame;
    // The longer side is limited to 640: a 1920 x 1080 frame gives s = 1/3 and a 640 x 360
    // picture, and boxes are later multiplied by 3. Smaller frames pass through unscaled and are
    // not copied.
    if (m > 640) {
        s = 640.0 / m;
        cv::resize(frame, m_detectorImage,
                   cv::Size(int(std::lround(frame.cols * s)), int(std::lround(frame.rows * s))), 0, 0,
                   cv::INTER_LINEAR);
        image = m_detectorImage;
    }
    cv::Mat faces;
    if (faceDetector) {
        // Must precede detect(), which refuses a picture whose size differs from the one set.
        faceDetector->setInputSize(image.size());
        faceDetector->detect(image, faces);
    } else {
        faces = decodeYuNet2023(image);
    }
    if (faces.empty() || faces.rows < 1)
        return {};
    // The score stands last, after four box values and five x/y pairs.
    const int scoreCol = faces.cols - 1;
    int best = 0;
    // One face is followed at a time, the one with the highest score; on a tie the earlier row
    // stays.
    for (int r = 1; r < faces.rows; ++r) {
        if (faces.at<float>(r, scoreCol) > faces.at<float>(best, scoreCol))
            best = r;
    }
    const float score = faces.at<float>(best, scoreCol);
    if (score < scoreThreshold)
        return {};
    const double f = 1.0 / s;
    // The corner is settled first because the size is cut against it: in a 1920 wide frame a box
    // at x 1800 with width 300 ends up 120 wide.
    const int x = std::max(0, int(f * faces.at<float>(best, 0)));
    const int y = std::max(0, int(f * faces.at<float>(best, 1)));
    const int w = std::min(frame.cols - x, int(f * faces.at<float>(best, 2)));
    const int h = std::min(frame.rows - y, int(f * faces.at<float>(best, 3)));
    if (w <= 0 || h <= 0)
        return {};
    if (g_rectLines.fetch_add(1) < 5)
        qDebug() << "[detectFace] YuNet rect:" << x << y << w << h << "score:" << score;
    return cv::Rect(x, y, w, h);
}

// Does by hand what FaceDetectorYN does for layouts it knows: pads the picture, runs detNet, turns
// each grid cell into a scored box with five points, suppresses overlaps and returns rows in
// FaceDetectorYN's column order. An exception is logged and gives an empty result, which
// detectFace() reads as no face.
cv::Mat OnnxFaceLandmark::decodeYuNet2023(const cv::Mat &image)
{
    // The 2023mar network wants sizes that are multiples of its largest stride; the padding is
    // black and lies right and below, so coordinates need no shift.
    try {
        // Rounds up to the next multiple of 32: 360 becomes 384, while 640 stays 640.
        const int padW = ((image.cols + 31) / 32) * 32;
        const int padH = ((image.rows + 31) / 32) * 32;
        if (image.type() == CV_8UC3) {
            // The blob of the padded picture, written plane by plane into a blob kept between
            // detections; its padding stays 0 from when it was made.
            const int blobSize[] = {1, 3, padH, padW};
            if (m_detectorBlob.dims != 4 || m_detectorBlob.size[2] != padH || m_detectorBlob.size[3] != padW) {
                m_detectorBlob.create(4, blobSize, CV_32F);
                m_detectorBlob.setTo(0.0f);
            }
            // Bytes go in unscaled, 0 to 255, with their channel order unchanged, matching the
            // blobFromImage call of the other branch. Rows in the blob are padW apart, not
            // image.cols.
            for (int c = 0; c < 3; ++c) {
                float *plane = m_detectorBlob.ptr<float>(0, c);
                for (int y = 0; y < image.rows; ++y) {
                    const uchar *px = image.ptr<uchar>(y) + c;
                    float *out = plane + size_t(y) * size_t(padW);
                    for (int x = 0; x < image.cols; ++x)
                        out[x] = float(px[3 * x]);
                }
            }
            detNet.setInput(m_detectorBlob);
        } else {
            cv::Mat padded;
            cv::copyMakeBorder(image, padded, 0, padH - image.rows, 0, padW - image.cols, cv::BORDER_CONSTANT,
                               cv::Scalar::all(0));
            detNet.setInput(cv::dnn::blobFromImage(padded, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F));
        }
        std::vector<cv::Mat> outs;
        const std::vector<std::string> names(std::begin(kYuNetOutputs), std::end(kYuNetOutputs));
        // Results come back in the order of the names asked for, which the index arithmetic below
        // relies on.
        detNet.forward(outs, names);

        // Boxes, scores and points grow together, one entry each per accepted cell, because the
        // suppression returns indices that are used in all three.
        std::vector<cv::Rect2d> boxes;
        std::vector<float> scores;
        std::vector<std::array<float, 10>> points;
        const int strides[3] = {8, 16, 32};
        // Each stride lays its own grid over the padded picture: at 640 x 384 that is 80 x 48
        // cells for stride 8, 40 x 24 for 16 and 20 x 12 for 32.
        for (int k = 0; k < 3; ++k) {
            const int s = strides[k];
            const int cols = padW / s;
            const int rows = padH / s;
            const size_t cells = size_t(cols) * size_t(rows);
            const cv::Mat &cls = outs[k];
            const cv::Mat &obj = outs[3 + k];
            const cv::Mat &bbox = outs[6 + k];
            const cv::Mat &kps = outs[9 + k];
            // An output with fewer values than its grid needs would be read past its end, so that
            // stride is left out and the others still count.
            if (cls.total() < cells || obj.total() < cells || bbox.total() < cells * 4 || kps.total() < cells * 10)
                continue;
            const float *c = cls.ptr<float>();
            const float *o = obj.ptr<float>();
            const float *b = bbox.ptr<float>();
            const float *p = kps.ptr<float>();
            for (int r = 0; r < rows; ++r) {
                for (int col = 0; col < cols; ++col) {
                    const size_t i = size_t(r) * cols + col;
                    // Clamping keeps the product from going negative under the square root. The
                    // score is the geometric mean of both values: 0.9 and 0.4 give 0.6.
                    const float cs = std::clamp(c[i], 0.0f, 1.0f);
                    const float os = std::clamp(o[i], 0.0f, 1.0f);
                    const float score = std::sqrt(cs * os);
                    // Written as a negated comparison so that a NaN score is dropped as well.
                    if (!(score >= scoreThreshold))
                        continue;
                    // The centre is an offset from the cell in units of the stride, the size a
                    // logarithm: stride 16, column 10 and offset 0.5 put the centre at x 168, and
                    // a size value of 0 means 16 pixels.
                    const float cx = (col + b[i * 4]) * s;
                    const float cy = (r + b[i * 4 + 1]) * s;
                    const float w = std::exp(b[i * 4 + 2]) * s;
                    const float h = std::exp(b[i * 4 + 3]) * s;
                    boxes.emplace_back(cx - w / 2, cy - h / 2, w, h);
                    scores.push_back(score);
                    std::array<float, 10> pts{};
                    // The five points are offsets from the cell too, scaled by the stride like the
                    // centre.
                    for (int n = 0; n < 5; ++n) {
                        pts[n * 2] = (p[i * 10 + n * 2] + col) * s;
                        pts[n * 2 + 1] = (p[i * 10 + n * 2 + 1] + r) * s;
                    }
                    points.push_back(pts);
                }
            }
        }
        std::vector<int> keep;
        // Of two boxes overlapping by more than 0.3 the lower score goes. An eta of 1 keeps that
        // limit constant throughout.
        cv::dnn::NMSBoxes(boxes, scores, scoreThreshold, 0.3f, keep, 1.0f, 5000);
        // Columns 0 to 3 hold the box, 4 to 13 the points and 14 the score. With nothing kept the
        // matrix has no rows, and detectFace() treats it as empty.
        cv::Mat faces(int(keep.size()), 15, CV_32FC1);
        for (int row = 0; row < int(keep.size()); ++row) {
            const int i = keep[row];
            float *dst = faces.ptr<float>(row);
            dst[0] = float(boxes[i].x);
            dst[1] = float(boxes[i].y);
            dst[2] = float(boxes[i].width);
            dst[3] = float(boxes[i].height);
            std::copy(points[i].begin(), points[i].end(), dst + 4);
            dst[14] = scores[i];
        }
        return faces;
    } catch (const std::exception &e) {
        qWarning() << "[OnnxFaceLandmark] dnn 检测失败:" << e.what();
    }
    return {};
}

// Reads a detector with some other layout: finds the score and box outputs by their shape, takes
// the one best candidate and converts its box to frame pixels. No overlap suppression is needed,
// as only a single box is used.
cv::Rect OnnxFaceLandmark::detectFaceDnn(const cv::Mat &frame)
{
    if (detNet.empty())
        return {};
    try {
        // Maps bytes from 0..255 to -1..1 and swaps red and blue. The frame is stretched to the
        // input size without keeping its proportions, hence the separate x and y scales further
        // down.
        cv::Mat blob = cv::dnn::blobFromImage(frame, 1.0 / 127.5, detInputSize, cv::Scalar(127.5, 127.5, 127.5),
                                              true, false, CV_32F);
        detNet.setInput(blob);
        std::vector<cv::Mat> outs;
        detNet.forward(outs, detNet.getUnconnectedOutLayersNames());
        if (outs.size() < 2)
            return {};
        const cv::Mat *scoreOut = nullptr;
        const cv::Mat *boxOut = nullptr;
        for (const cv::Mat &o : outs) {
            if (o.dims < 1)
                continue;
            // The last side tells the outputs apart: 1 x 896 x 1 would be taken as scores and 1 x
            // 896 x 16 as boxes. The first match of each kind wins.
            const int last = o.size[o.dims - 1];
            if (!scoreOut && last == 1)
                scoreOut = &o;
            else if (!boxOut && last >= 4)
                boxOut = &o;
        }
        if (!scoreOut || !boxOut || scoreOut->dims < 2)
            return {};
        const int n = scoreOut->size[1];
        const int stride = boxOut->size[boxOut->dims - 1];
        const float *sc = scoreOut->ptr<float>();
        const float *bx = boxOut->ptr<float>();
        // Ensures that each candidate's row lies within the box output before one is addressed by
        // index.
        if (boxOut->total() < size_t(n) * size_t(stride))
            return {};
        int best = -1;
        float bestScore = scoreThreshold;
        for (int i = 0; i < n; ++i) {
            // Raw scores pass through a sigmoid: 0 becomes 0.5, and the 0.3 threshold corresponds
            // to about -0.85. Only a strictly higher value replaces the best, so best stays -1
            // when no candidate exceeds the threshold.
            const float s = 1.0f / (1.0f + std::exp(-sc[i]));
            if (s > bestScore) {
                bestScore = s;
                best = i;
            }
        }
        if (best < 0)
            return {};
        const float *r = bx + size_t(best) * stride;
        const float maxAbs = std::max({std::fabs(r[0]), std::fabs(r[1]), std::fabs(r[2]), std::fabs(r[3])});
        const int fw = frame.cols;
        const int fh = frame.rows;
        int x, y, w, h;
        // Small values are read as fractions ordered top, left, bottom, right: 0.25, 0.125, 0.75,
        // 0.5 in a 1280 x 720 frame give x 160, y 180, width 480 and height 360.
        if (maxAbs <= 1.5f) {
            x = int(fw * r[1]);
            y = int(fh * r[0]);
            w = int((r[3] - r[1]) * fw);
            h = int((r[2] - r[0]) * fh);
        } else {
            // Larger values are read as centre x, centre y, width and height in the 128 x 128
            // input: 64, 64, 32, 32 in a 1280 x 720 frame give x 480, y 270, width 320 and height
            // 180.
            const double sx = fw / 128.0;
            const double sy = fh / 128.0;
            x = int((r[0] - r[2] / 2) * sx);
            y = int((r[1] - r[3] / 2) * sy);
            w = int(sx * r[2]);
            h = int(sy * r[3]);
        }
        x = std::max(0, x);
        y = std::max(0, y);
        w = std::min(w, fw - x);
        h = std::min(h, fh - y);
        if (w < 1 || h < 1)
            return {};
        return cv::Rect(x, y, w, h);
    } catch (const std::exception &e) {
        qWarning() << "[OnnxFaceLandmark] dnn 检测失败:" << e.what();
    }
    return {};
}

// Converts the flat output, three values per point, into frame coordinates. 1404 values make 468
// points; one or two left over at the end are ignored. Callers have already made sure that the
// frame is not empty, as its sides are divisors here.
QList<beauty::FaceLandmark> OnnxFaceLandmark::decodePoints(const float *values, size_t count, const cv::Size &crop,
                                                           int cropX, int cropY, int frameWidth,
                                                           int frameHeight) const
{
    QList<beauty::FaceLandmark> out;
    const size_t n = count / 3;
    out.reserve(qsizetype(n));
    for (size_t i = 0; i < n; ++i) {
        float u = finiteOrZero(values[3 * i]);
        float v = finiteOrZero(values[3 * i + 1]);
        const float w = finiteOrZero(values[3 * i + 2]);
        // Judged point by point: values from -0.5 to 1.5 on both axes count as fractions of the
        // crop, others as pixels of the model's input. With a 192 wide input, 96 becomes 0.5; in a
        // 300 wide crop starting at x 100 that is pixel 250.
        if (!(u >= -0.5f && u <= 1.5f && v >= -0.5f && v <= 1.5f)) {
            u /= float(lmInputWidth);
            v /= float(lmInputHeight);
        }
        beauty::FaceLandmark p;
        p.px = cropX + pixelOffset(crop.width, u);
        p.py = cropY + pixelOffset(crop.height, v);
        // Derived from the whole-pixel position and not clamped, so a point outside the frame has
        // a value below 0 or above 1.
        p.x = float(p.px) / float(frameWidth);
        p.y = float(p.py) / float(frameHeight);
        // Depth is passed on in the model's own unit, without scaling to crop or frame.
        p.z = w;
        out.append(p);
    }
    return out;
}

// Runs the crop through ONNX Runtime, or passes it to inferLandmarksDnn() when that model is not
// the one loaded. An exception here costs only this frame: it is logged, but neither counted in
// failCount nor retried through OpenCV.
QList<beauty::FaceLandmark> OnnxFaceLandmark::inferLandmarks(const cv::Mat &crop, int cropX, int cropY,
                                                             int frameWidth, int frameHeight)
{
    if (crop.empty())
        return {};
    if (!(useOrt && lmOrt && lmOrt->session))
        return inferLandmarksDnn(crop, cropX, cropY, frameWidth, frameHeight);
    OrtModel &m = *lmOrt;
    try {
        cv::resize(crop, m.resized, cv::Size(lmInputWidth, lmInputHeight), 0, 0, cv::INTER_LINEAR);
        const float toUnit = 1.0f / 255.0f;
        ortsupport::fillRgbInput(m.resized, m.inputBuffer.data(), m.nchw, {toUnit, toUnit, toUnit});
        auto outputs =
            ortsupport::runImage(*m.session, m.names, m.memoryInfo, m.inputBuffer, m.nchw, lmInputHeight, lmInputWidth);
        if (outputs.empty())
            return {};
        // A model may have outputs beside the points, so the one with the most values is taken: 1
        // x 1404 wins over 1 x 1.
        size_t best = 0;
        size_t bestCount = 0;
        for (size_t i = 0; i < outputs.size(); ++i) {
            size_t count = 1;
            for (int64_t d : outputs[i].GetTensorTypeAndShapeInfo().GetShape())
                count *= size_t(std::max<int64_t>(1, d));
            if (count > bestCount) {
                bestCount = count;
                best = i;
            }
        }
        const float *data = outputs[best].GetTensorData<float>();
        const size_t elements = outputs[best].GetTensorTypeAndShapeInfo().GetElementCount();
        // Fewer than six values would not even make two points.
        if (!data || elements < 6)
            return {};
        // The size of the original crop is passed, not that of the resized picture, because
        // fractions have to become frame pixels.
        return decodePoints(data, elements, crop.size(), cropX, cropY, frameWidth, frameHeight);
    } catch (const std::exception &e) {
        qWarning() << "[OnnxFaceLandmark] ORT 关键点推理失败:" << e.what();
    }
    return {};
}

// Tries the channels-first layout and, if the network throws, channels last. Only when both fail
// is it a failure; three of those in a row switch the landmark model off.
QList<beauty::FaceLandmark> OnnxFaceLandmark::inferLandmarksDnn(const cv::Mat &crop, int cropX, int cropY,
                                                                int frameWidth, int frameHeight)
{
    if (lmNet.empty())
        return {};
    std::vector<cv::Mat> outs;
    try {
        cv::Mat blob = cv::dnn::blobFromImage(crop, 1.0 / 255.0, cv::Size(lmInputWidth, lmInputHeight), cv::Scalar(),
                                              true, false, CV_32F);
        lmNet.setInput(blob);
        lmNet.forward(outs, lmNet.getUnconnectedOutLayersNames());
    } catch (const std::exception &) {
        try {
            // Channel-last retry, built by hand: this OpenCV has no parameterised blob maker.
            cv::Mat resized;
            cv::resize(crop, resized, cv::Size(lmInputWidth, lmInputHeight), 0, 0, cv::INTER_LINEAR);
            const int dims[4] = {1, lmInputHeight, lmInputWidth, 3};
            cv::Mat nhwc(4, dims, CV_32F);
            const float toUnit = 1.0f / 255.0f;
            ortsupport::fillRgbInput(resized, nhwc.ptr<float>(), false, {toUnit, toUnit, toUnit});
            // The failed first attempt may have left entries behind.
            outs.clear();
            lmNet.setInput(nhwc);
            lmNet.forward(outs, lmNet.getUnconnectedOutLayersNames());
        } catch (const std::exception &e) {
            ++failCount;
            if (failCount <= 3)
                qWarning() << "[OnnxFaceLandmark] 关键点推理失败:" << e.what();
            // With landmarkLoaded false, detect() returns at its first check until a model is
            // loaded again.
            if (failCount >= 3) {
                qWarning() << "[OnnxFaceLandmark] 连续失败" << 3 << "次, 暂停关键点推理";
                landmarkLoaded = false;
            }
            return {};
        }
    }
    // Any run that did not throw ends the series, so only consecutive failures add up to three.
    failCount = 0;
    if (outs.empty())
        return {};
    size_t best = 0;
    for (size_t i = 1; i < outs.size(); ++i)
        if (outs[i].total() > outs[best].total())
            best = i;
    // decodePoints() walks a single pointer through all values, which needs them without gaps in
    // memory.
    cv::Mat values = outs[best].isContinuous() ? outs[best] : outs[best].clone();
    if (values.empty() || values.total() < 6)
        return {};
    const size_t n = values.total() / 3;
    if (g_parseLines.fetch_add(1) < 5)
        qDebug() << "[OnnxFaceLandmark] 关键点解析:" << int(n) << "个点" << "roi=" << crop.cols << "x" << crop.rows;
    QList<beauty::FaceLandmark> pts =
        decodePoints(values.ptr<float>(), values.total(), crop.size(), cropX, cropY, frameWidth, frameHeight);
    // The size test comes first so that smaller models do not use up the five lines; it also
    // guarantees that the indices below, up to 386, exist.
    if (pts.size() >= 468 && g_eyeLines.fetch_add(1) < 5) {
        const auto mean = [&pts](std::initializer_list<int> idx, bool xAxis) {
            float s = 0;
            for (int i : idx)
                s += xAxis ? float(pts[i].px) : float(pts[i].py);
            return s / float(idx.size());
        };
        qDebug() << "[OnnxFaceLandmark] 眼睛中心:" << "L(" << mean({33, 133, 145, 159}, true) << ","
                 << mean({33, 133, 145, 159}, false) << ")" << "R(" << mean({263, 362, 374, 386}, true) << ","
                 << mean({263, 362, 374, 386}, false) << ")";
    }
    return pts;
}
