#pragma once

#include <QVideoFrameFormat>

// The one place that says which YUV matrix and range a camera frame was encoded with. The
// preview's shader, the worker's conversions and the photo's conversion of a raw frame all ask
// here, so a picture keeps its colours whichever road it takes.
class FrameColour {
public:
    FrameColour() = delete;

    enum Matrix { Bt601, Bt709 };

    struct Coding {
        Matrix matrix = Bt601;
        bool fullRange = false;

        bool operator==(const Coding &other) const
        {
            return matrix == other.matrix && fullRange == other.fullRange;
        }
        bool operator!=(const Coding &other) const { return !(*this == other); }
    };

    // BT.601 frames are BT.601; BT.709 and BT.2020 frames use BT.709; a frame that declares no
    // colour space (or one without a YUV matrix of its own) uses BT.601 when
    // `assumeBt601WhenUnknown`, else BT.709. Only a declared full range is full range.
    static Coding decide(const QVideoFrameFormat &format, bool assumeBt601WhenUnknown);
    // The same, with the choice for undeclared frames that the camera path published last.
    static Coding decide(const QVideoFrameFormat &format);

    // The camera path publishes the user's choice for undeclared frames here once it has read its
    // settings; conversions that cannot be handed the setting read it back. True until then,
    // which is also the setting's default.
    static void setAssumeBt601WhenUnknown(bool on);
    static bool assumeBt601WhenUnknown();
};
