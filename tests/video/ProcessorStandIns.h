#pragma once

#include "portraitprocessor/IGpuFilterProcessor.h"
#include "portraitprocessor/IPortraitProcessor.h"

#include <QImage>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>

#include <array>
#include <functional>
#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace standin {

// One call a stand-in saw, on the thread it saw it.
struct Call {
    QString name;
    QVariantList args;
    Qt::HANDLE thread = nullptr;
    // For applyEffect: a copy of the matrix it got.
    cv::Mat frame;
    // For the GPU filter: the table pointer was set, and its first value.
    bool lut = false;
};

// The ordered log both stand-ins write to, and what the test reads back. Shared, so that it
// outlives the stand-ins the worker deletes.
class CallLog {
public:
    void add(Call call);
    std::vector<Call> calls() const;
    // Calls whose name is in `names`, in order.
    std::vector<Call> only(const QStringList &names) const;
    int count(const QString &name) const;
    // "name(arg, arg)" lines of the calls named in `names`.
    QStringList lines(const QStringList &names) const;
    void clear();

private:
    mutable QMutex m_mutex;
    std::vector<Call> m_calls;
};

// What the portrait stand-in answers; the test sets it, the stand-in reads it on any thread.
struct PortraitScript {
    std::atomic<bool> needsProcessing{false};
    std::atomic<bool> colorFilterActive{false};
    // The ten strengths in the order of the needs check: smooth, whitening, slim face, big eye,
    // lipstick, blusher, blemish, under-eye, teeth, eye brighten.
    std::array<std::atomic<float>, 10> strengths{};
    std::atomic<bool> gpuParamsAvailable{false};
    std::atomic<int> lutSize{0};
    std::atomic<int> lutVersionValue{0};
    std::atomic<bool> loadModelsResult{true};
    std::atomic<bool> resizeOptimization{true};
    std::atomic<int> maxWidth{0};
    std::atomic<int> maxHeight{0};
    std::atomic<bool> lowLatency{false};
    std::atomic<int> effect{IPortraitProcessor::None};
    // applyEffect: hands back an empty matrix instead of the inverted frame.
    std::atomic<bool> applyFails{false};
    // applyEffect waits on `gate` while set, after releasing `entered`.
    std::atomic<bool> blockApply{false};
    QSemaphore entered;
    QSemaphore gate;
    // applyEffect sleeps this long, after `entered`.
    std::atomic<int> applyDelayMs{0};
    // applyEffect hands back a copy of the frame instead of the inverted one.
    std::atomic<bool> passThrough{false};
    // Runs inside every call the stand-in logs, on the caller's thread, with the call's name; set
    // it before the worker runs. A test moves its clock here to stand for processing time.
    std::function<void(const QString &)> onCall;
};

// A portrait processor that records every call and inverts the frame.
class RecordingProcessor : public IPortraitProcessor {
public:
    RecordingProcessor(std::shared_ptr<CallLog> log, std::shared_ptr<PortraitScript> script);
    ~RecordingProcessor() override;

    bool needsProcessing() const override;
    bool isColorFilterActive() const override;
    float beautySmooth() const override;
    float beautyWhitening() const override;
    float beautySlimFace() const override;
    float beautyBigEye() const override;
    float beautyLipstickStrength() const override;
    float beautyBlusherStrength() const override;
    float beautyBlemish() const override;
    float beautyUnderEye() const override;
    float beautyTeethWhite() const override;
    float beautyEyeBrighten() const override;
    void setBeautifyMode(int mode) override;

    cv::Mat applyEffect(const cv::Mat &frame) override;
    Effect effect() const override;
    void setEffect(Effect newEffect) override;
    bool gpuFilterParams(GpuFilterParams &out) const override;
    void copyLutData(std::vector<cv::Vec3f> &out) const override;
    bool isResizeOptimizationEnabled() const override;
    int maxProcessingWidth() const override;
    int maxProcessingHeight() const override;
    bool isLowLatencyMode() const override;
    bool loadModels(const QString &modelFolder) override;
    bool runStartupSelfTest() override;
    bool loadLut(const QString &path) override;
    void clearLut() override;

    void setBackgroundImage(const QImage &image) override;
    void setBlurIntensity(int size) override;
    void setChromaKeyPresetColor(int preset) override;
    void setChromaKeyTolerance(int tolerance) override;
    void setChromaKeyFeatherRadius(int radius) override;
    void setChromaKeySpillSuppression(float v) override;
    void setFilterPreset(int preset) override;
    void setFilterPresetIntensity(float v) override;
    void setFilterLutIntensity(float v) override;
    void setBeautySmooth(float v) override;
    void setBeautyWhitening(float v) override;
    void setBeautySlimFace(float v) override;
    void setBeautyBigEye(float v) override;
    void setBeautyBlemish(float v) override;
    void setBeautyUnderEye(float v) override;
    void setBeautyTeethWhite(float v) override;
    void setBeautyEyeBrighten(float v) override;
    void setBeautyLipstickStrength(float v) override;
    void setBeautyBlusherStrength(float v) override;
    void setBeautyLipstickColor(int r, int g, int b) override;
    void setBeautyBlusherColor(int r, int g, int b) override;
    void setLowLatencyMode(bool on) override;
    void setFastBackgroundMode(bool on) override;
    void setFeatherDownscale(int factor) override;
    void setMaxProcessingSize(int width, int height) override;
    void setResizeOptimizationEnabled(bool on) override;

private:
    void record(const char *name, QVariantList args = {}) const;
    float strength(int index, const char *name) const;

    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<PortraitScript> m_script;
};

// What the GPU stand-in answers.
struct GpuScript {
    std::atomic<bool> applyFrameSucceeds{true};
    std::atomic<bool> applySucceeds{true};
};

// A GPU filter whose two entries succeed or fail by script; on success the picture is painted
// `kFilled`.
class ScriptedGpuFilter : public IGpuFilterProcessor {
public:
    static constexpr QRgb kFilled = 0xff3060c0;

    ScriptedGpuFilter(std::shared_ptr<CallLog> log, std::shared_ptr<GpuScript> script);

    bool apply(QImage &image, const GpuFilterParams &params, const float *lutData) override;
    bool applyFrame(const QVideoFrame &frame, const GpuFilterParams &params, const float *lutData,
                    QImage &out) override;

private:
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<GpuScript> m_script;
};

// Puts both stand-ins behind the factories for as long as it lives; every worker made meanwhile
// gets a pair sharing `log` and the scripts.
class StandInScope {
public:
    StandInScope();
    ~StandInScope();
    StandInScope(const StandInScope &) = delete;
    StandInScope &operator=(const StandInScope &) = delete;

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<PortraitScript> portrait = std::make_shared<PortraitScript>();
    std::shared_ptr<GpuScript> gpu = std::make_shared<GpuScript>();
};

// The inverted picture applyEffect hands back, as a BGR matrix.
cv::Mat inverted(const cv::Mat &bgr);

} // namespace standin
